// What the chat's application slash commands ask of the program shell: reloads, the console, the
// interface scale, the image folder updates and the campaign password. app/ installs it.
#pragma once

#include "base/Seam.h"

#include <string>

class IChatApp
{
public:
    virtual ~IChatApp() = default;
    // Saves the hot keys and script registries, then asks for the reload.
    virtual void reload(bool ruleset, bool data) = 0;
    virtual void showConsole(bool alwaysShow) = 0;
    virtual void resetDevice() = 0;
    // 50 to 200 percent: the scale, its setting and the resize of the next idle pass.
    virtual void setUiScale(int percent) = 0;
    virtual bool getImageFolderUpdates() = 0;
    virtual void setImageFolderUpdates(bool on) = 0;
    // False outside a live campaign; else the password is set and the campaign file written.
    virtual bool setCampaignPassword(const std::string& password) = 0;
};

inline CSeam<IChatApp>& chatAppSeam()
{
    static CSeam<IChatApp> seam;
    return seam;
}
