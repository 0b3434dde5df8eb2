// The system's open and save dialogs, shown by zenity or kdialog started with an argument vector. Like
// message boxes they go through one replaceable handler, so tests and scripted runs answer them.
#pragma once

#include <string>
#include <vector>

namespace qmplat
{
struct SFileFilter
{
    std::string description;
    // "*.png"; "*.*" for every file.
    std::string pattern;
};

struct SFileDialogRequest
{
    bool save = false;
    bool multiple = false;
    std::vector<SFileFilter> filters;
    // A folder with a trailing "/" and a pattern ("/data/maps/*.png"), or empty.
    std::string initialName;
};

// The dialog's outcome: a choice, a cancel, or a failure with its error number.
enum class EFileDialogResult
{
    kChosen,
    kCancelled,
    kFailed,
};

// Chosen paths go to paths (8-bit text); errorCode is set on failure.
using FileDialogHandler = EFileDialogResult (*)(const SFileDialogRequest& request,
                                                std::vector<std::string>& paths, int& errorCode);
// Installs a handler (null restores zenity and kdialog); returns the previous one.
FileDialogHandler setFileDialogHandler(FileDialogHandler handler);
EFileDialogResult showFileDialog(const SFileDialogRequest& request, std::vector<std::string>& paths,
                                 int& errorCode);
} // namespace qmplat
