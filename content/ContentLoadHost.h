// What loading rulesets and extensions needs from the application shell: keeping the window responsive
// between definition elements, the retry and error message boxes on the main window, and the chat that
// shows announcements. app/ installs the implementation; without one nothing is pumped or shown and
// every question is answered No.
#pragma once

#include "base/Seam.h"

#include <string>

class CDataNode;

class IContentLoadHost
{
public:
    virtual ~IContentLoadHost() = default;
    // Runs the waiting window messages (input is dropped while the content loads).
    virtual void pumpWindowMessages() = 0;
    // A message box on the main window; flags and the answer as in platform/Dialog.h.
    virtual int showMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // One announcement: shown in the local chat (user empty) or sent to that user alone.
    virtual void deliverAnnouncement(const std::string& user, const std::string& text,
                                     const std::string& font, const std::string& icon) = 0;
    // The definition elements of the subsystems above the content layer ("diebox", "pollbox"); false
    // for an element none of them reads.
    virtual bool parseUpperElement(const std::string& name, CDataNode& element)
    {
        (void)name;
        (void)element;
        return false;
    }
};

CSeam<IContentLoadHost>& contentLoadHostSeam();
