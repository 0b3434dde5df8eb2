// The script package "Interface": the desktop's script face through which ruleset and extension scripts
// open, find and toggle windows, show the file and message dialogs, use the clipboard, read string
// resources and resource names, set the lighting and distance settings and learn the versions.
#include "windows/WindowStack.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/UserChosenFiles.h"
#include "base/Util.h"
#include "base/Version.h"
#include "database/DBPackageArgs.h"
#include "database/DataBaseNode.h"
#include "io/FileUtil.h"
#include "platform/Clipboard.h"
#include "platform/Dialog.h"
#include "platform/FileDialog.h"
#include "platform/TextCodec.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/Clipboard.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <sys/stat.h>

#include <cstdlib>

namespace
{
// The version the program reports to scripts (major, minor, point): the compatibility version that
// rulesets test, not the product's.
constexpr int kProgramVersion[3] = {kCompatibilityMajor, kCompatibilityMinor, kCompatibilityPoint};
// The longest selection the open dialog hands back, as the system's file-name buffer holds it.
constexpr size_t kFileNameBufferSize = 1024;

// Asks the seam anew on each call and keeps no pointer. The result can be null, so each use below
// tests it and falls back to an empty list, a default or doing nothing.
IDesktopHost* host()
{
    return desktopHostSeam().get();
}

// A number is not accepted as a class name here, unlike in isText: anything but a real string
// counts as the empty name.
std::string className(lua_State* L)
{
    return lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
}

bool isText(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER;
}

// Works on a pushed copy because lua_tostring turns a number into a string in place, which would
// change the type of the caller's own argument. Anything that is neither string nor number gives
// an empty text.
std::string textOf(lua_State* L, int index)
{
    if (!isText(L, index))
        return {};
    lua_pushvalue(L, index);
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
}

// Pushes one value in both cases, nil for a null window, and returns the result count so that a
// script function can return this call directly.
int pushWindow(lua_State* L, CWindowInstance* window)
{
    if (window)
        window->pushScriptObject();
    else
        lua_pushnil(L);
    return 1;
}

// Lua arrays start at 1, so names[0] lands at index 1. An empty list gives an empty table, not
// nil, and scripts can loop over it without a test.
int pushNames(lua_State* L, const std::vector<std::string>& names)
{
    lua_createtable(L, int(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i)
    {
        lua_pushstring(L, names[i].c_str());
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

// Leaves the new table on the stack for the caller to return or store. The release packs both
// numbers as major * 1000 + minor: 4012 gives major 4 (4012 / 1000 in whole numbers) and minor 12.
void pushRulesetTable(lua_State* L, const std::string& name, int release)
{
    lua_createtable(L, 0, 3);
    lua_pushstring(L, name.c_str());
    lua_setfield(L, -2, "name");
    lua_pushnumber(L, release / 1000);
    lua_setfield(L, -2, "major");
    lua_pushnumber(L, release % 1000);
    lua_setfield(L, -2, "minor");
}

// A node path argument (made a valid node name) or a node's full path; false for anything else.
bool readNodePath(lua_State* L, int index, std::string& path, CDataBaseNode*& node, bool& isNode)
{
    // Both are reset before the argument is looked at, so they hold null and false when the
    // function fails; path is then left as the caller had it.
    node = nullptr;
    isNode = false;
    if (isText(L, index))
    {
        path = scriptArgToXmlName(L, index);
        return true;
    }
    if (isDataBaseNodeObject(L, index))
    {
        isNode = true;
        node = toDataBaseNode(L, index);
        // A node object whose node is null still counts as a node, with an empty path. Callers
        // must therefore tell the two forms apart by isNode, not by testing the pointer.
        path = node ? node->getFullPath(true) : std::string();
        return true;
    }
    return false;
}

// Copies an image into the first image folder, below the campaign folder, and returns whether that
// worked. Wrong role, argument, folder or file type are script errors raised before anything is
// written; a refused destination or a failed copy gives false instead.
int ifAddImageFile(lua_State* L)
{
    if (!gSession.isHosting())
        return failScriptAt("addImageFile: Only available on host.");
    if (lua_type(L, 1) != LUA_TSTRING || lua_objlen(L, 1) == 0)
        return failScriptAt("addImageFile: Invalid argument");
    const std::string source = lua_tostring(L, 1);
    const std::string folder = host() ? host()->firstImageFolderName() : std::string();
    if (folder.empty())
        return failScriptAt("addImageFile: No image folder defined for ruleset");
    if (!canLoadImageFile(source))
        return failScriptAt("addImageFile: Unsupported image file type specified");
    // The copy keeps the file's name and extension.
    std::string name;
    splitFilePath(source, nullptr, &name, nullptr, nullptr);
    std::string destination;
    bool copied = false;
    // The folder name comes from the ruleset and the file name from the script: both stay inside the
    // campaign folder.
    if (joinSafePath(gSession.getCampaignFolder(), folder + "/" + name, destination, kLogScript))
        copied = copyFileTo(source, destination);
    // The host looks at its image folders again only after a copy succeeded, so that the new file
    // is found without a reload.
    if (copied && host())
        host()->updateImageFolders();
    lua_pushboolean(L, copied);
    return 1;
}

int ifClipboardGetText(lua_State* L)
{
    // The host's ruleset runs on every client: a client's clipboard is not handed to it.
    std::string text;
    // The role is tested first, so on a client the clipboard is not even read. A script sees the
    // same nil there as when no text could be got.
    if (gSession.isClientMode() || !getClipboardText(text))
    {
        lua_pushnil(L);
        return 1;
    }
    // Pushed with its length, so a zero byte inside the text does not cut it short.
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int ifClipboardSetText(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return failScriptAt("clipboardSetText: Invalid argument");
    // The length is taken along with the pointer, so zero bytes within the script's string reach
    // the clipboard too.
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    // An empty text is put too: a script may clear what it copied before.
    lua_pushboolean(L, qmplat::setClipboardText(std::string(text, length)));
    return 1;
}

// Stands behind createPanel and findPanel: a script that calls them gets no result instead of an
// error for calling a missing function.
int ifNothing(lua_State*)
{
    return 0;
}

// The filter entries of a filters table: (extension, description) pairs of non-empty strings, then
// "All Files"; the XML entry stands in when the table yields none.
void buildFilters(lua_State* L, int index, qmplat::SFileDialogRequest& request, std::string& defaultExtension)
{
    if (lua_istable(L, index))
    {
        // The nil is the starting key lua_next expects. In each round the key is at -2 and the
        // value at -1.
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            // The type tests must come before lua_objlen and lua_tostring: those may turn a
            // numeric key into a string in place, and lua_next would then lose its way through the
            // table.
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING && lua_objlen(L, -2) > 0 &&
                lua_objlen(L, -1) > 0)
            {
                const std::string key = lua_tostring(L, -2);
                // The table maps extension to description, while the request wants the description
                // first: {txt = "Text files"} becomes "Text files" with the pattern "*.txt".
                request.filters.push_back({lua_tostring(L, -1), "*." + key});
                // The first accepted pair sets the default extension. Lua tables have no fixed
                // traversal order, so with several entries a script cannot choose which one that
                // is.
                if (defaultExtension.empty())
                    defaultExtension = key;
            }
            // Drops only the value; the key stays on the stack because lua_next needs it to find
            // the following entry.
            lua_pop(L, 1);
        }
    }
    // Filters and default extension are filled together, so an empty list also means that no
    // extension was set. This covers a missing table, an empty one and one without a usable pair.
    if (request.filters.empty())
    {
        request.filters.push_back({"XML Files (*.xml)", "*.xml"});
        defaultExtension = "xml";
    }
    // Added last and after the emptiness test, so it neither hides the XML fallback nor affects
    // the default extension.
    request.filters.push_back({"All Files (*.*)", "*.*"});
}

// The folder argument, inside the data directory: the dialog then opens there showing matching files.
void setInitialFolder(lua_State* L, int index, qmplat::SFileDialogRequest& request,
                      const std::string& defaultExtension)
{
    // Each early return in this function leaves initialName unset; an unusable folder is not a
    // script error, and the dialog is still shown.
    if (lua_type(L, index) != LUA_TSTRING)
        return;
    const std::string relative = lua_tostring(L, index);
    std::string folder = gDataDir;
    // An empty string stands for the data directory itself and skips the resolving. Any other path
    // is taken relative to that directory and given up when it leads outside.
    if (!relative.empty() && !resolvePathInsideFolder(gDataDir, relative, folder, kLogScript))
        return;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    request.initialName = folder + "*." + defaultExtension;
}

// The file dialogs and dialogMessage count the arguments written, a nil included: a nil filters table is
// not a table, and a nil buttons argument is not a text.
int ifDialogFileOpen(lua_State* L)
{
    const int count = scriptArgumentsWritten(L);
    if (count >= 2 && !lua_istable(L, 2))
        return failScriptAt("dialogFileOpen: Invalid parameter 2");
    if (count >= 3 && lua_type(L, 3) != LUA_TSTRING)
        return failScriptAt("dialogFileOpen: Invalid parameter 3");
    qmplat::SFileDialogRequest request;
    // Lua truth applies: only nil, false or a missing argument ask for a single file, and even 0
    // allows several.
    request.multiple = lua_toboolean(L, 1) != 0;
    std::string extension;
    // The filters must be built first, because this call yields the extension that
    // setInitialFolder puts into its pattern.
    buildFilters(L, 2, request, extension);
    setInitialFolder(L, 3, request, extension);
    std::vector<std::string> paths;
    int error = 0;
    const qmplat::EFileDialogResult result = qmplat::showFileDialog(request, paths, error);
    if (result == qmplat::EFileDialogResult::kFailed)
        return failScriptAt("dialogFileOpen: Dialog error = %d", error);
    // Cancelling is not an error: the script gets no result at all.
    if (result == qmplat::EFileDialogResult::kCancelled || paths.empty())
        return 0;
    for (const std::string& path : paths)
        rememberUserChosenFile(path);
    // Each path counts with one extra byte as a separator: paths of 10 and 20 bytes make 11 + 21 =
    // 32. The sum must stay below 1024, so a single path may have at most 1022 bytes.
    size_t total = 0;
    for (const std::string& path : paths)
        total += path.size() + 1;
    if (total >= kFileNameBufferSize)
        return failScriptAt("dialogFileOpen: Too many files selected");
    // The form of the result follows the request, not the number of files: a multiple selection
    // returns a table even when one file was picked.
    if (!request.multiple)
    {
        lua_pushstring(L, paths.front().c_str());
        return 1;
    }
    // All paths are checked before the table is built, so a script gets either the complete list
    // or an error.
    for (const std::string& path : paths)
    {
        if (path.empty())
            return failScriptAt("dialogFileOpen: Missing file(s) in multi-file select");
    }
    return pushNames(L, paths);
}

// Works like the open dialog, but without the leading flag: the filters are argument 1 and the
// folder argument 2. One path comes back as a string, or nothing after a cancel.
int ifDialogFileSave(lua_State* L)
{
    const int count = scriptArgumentsWritten(L);
    if (count >= 1 && !lua_istable(L, 1))
        return failScriptAt("dialogFileSave: Invalid parameter 1");
    if (count >= 2 && lua_type(L, 2) != LUA_TSTRING)
        return failScriptAt("dialogFileSave: Invalid parameter 2");
    qmplat::SFileDialogRequest request;
    request.save = true;
    std::string extension;
    buildFilters(L, 1, request, extension);
    setInitialFolder(L, 2, request, extension);
    std::vector<std::string> paths;
    int error = 0;
    const qmplat::EFileDialogResult result = qmplat::showFileDialog(request, paths, error);
    if (result == qmplat::EFileDialogResult::kFailed)
        return failScriptAt("dialogFileSave: Dialog error = %d", error);
    if (result == qmplat::EFileDialogResult::kCancelled || paths.empty())
        return 0;
    rememberUserChosenFile(paths.front());
    lua_pushstring(L, paths.front().c_str());
    return 1;
}

int ifDialogMessage(lua_State* L)
{
    const int count = scriptArgumentsWritten(L);
    if (lua_type(L, 1) != LUA_TSTRING)
        return failScriptAt("dialogMessage: Invalid argument 1");
    // A nil caption is accepted as a placeholder, so that a script can pass buttons and still get
    // the default caption.
    if (count >= 2 && !lua_isnil(L, 2) && lua_type(L, 2) != LUA_TSTRING)
        return failScriptAt("dialogMessage: Invalid argument 2");
    if (count >= 3 && lua_type(L, 3) != LUA_TSTRING)
        return failScriptAt("dialogMessage: Invalid argument 3");
    const std::string text = lua_tostring(L, 1);
    const std::string caption = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "Quillmoor";
    const std::string buttons = count >= 3 ? lua_tostring(L, 3) : "";
    // The OK button alone is the default and also the answer to a buttons text that matches none
    // of the names below; such a text is not reported.
    unsigned flags = qmplat::kMbOk;
    if (buttons == "okcancel")
        flags = qmplat::kMbOkCancel;
    else if (buttons == "yesno")
        flags = qmplat::kMbYesNo;
    else if (buttons == "yesnocancel")
        flags = qmplat::kMbYesNoCancel;
    const int answer = qmplat::showMessageBox(nullptr, text, caption, flags);
    // An answer outside these four becomes an empty string, so the script can compare the result
    // without testing for nil.
    const char* result = answer == qmplat::kIdOk       ? "ok"
                         : answer == qmplat::kIdCancel ? "cancel"
                         : answer == qmplat::kIdYes    ? "yes"
                         : answer == qmplat::kIdNo     ? "no"
                                                       : "";
    lua_pushstring(L, result);
    return 1;
}

// A node object is looked up by the node itself, a text by the path made from it. The result is
// nil when no window matches.
int ifFindWindow(lua_State* L)
{
    std::string path;
    CDataBaseNode* node = nullptr;
    bool isNode = false;
    if (!readNodePath(L, 2, path, node, isNode))
        return failScriptAt("findWindow: Invalid parameter 2");
    const std::string name = className(L);
    return pushWindow(L, isNode ? gWindowStack.findWindowByNode(name, node, true)
                                : gWindowStack.findWindow(name, path, true));
}

int ifGetDice(lua_State* L)
{
    return pushNames(L, host() ? host()->dieShapeNames() : std::vector<std::string>());
}

// The initial values are what scripts read while there is no host: a unit of 1, a multiplier of 1
// and no suffix.
struct SDistance
{
    float baseUnit = 1.0f;
    float diagonal = 1.0f;
    std::string suffix;
};

SDistance readDistance()
{
    SDistance distance;
    if (host())
        host()->getDistanceSettings(distance.baseUnit, distance.diagonal, distance.suffix);
    return distance;
}

// All three settings are written together. A setter must therefore start from readDistance and
// change one field; starting from a fresh SDistance would reset the other two.
void writeDistance(const SDistance& distance)
{
    if (host())
        host()->setDistanceSettings(distance.baseUnit, distance.diagonal, distance.suffix);
    hostInvalidateAll();
}

int ifGetDistanceBaseUnit(lua_State* L)
{
    lua_pushnumber(L, readDistance().baseUnit);
    return 1;
}

int ifGetDistanceDiagMult(lua_State* L)
{
    lua_pushnumber(L, readDistance().diagonal);
    return 1;
}

int ifGetDistanceSuffix(lua_State* L)
{
    // lua_pushstring makes its own copy, so it does not matter that the temporary distance is gone
    // after this statement.
    lua_pushstring(L, readDistance().suffix.c_str());
    return 1;
}

int ifGetFonts(lua_State* L)
{
    return pushNames(L, gResourceTable.fontNames());
}

int ifGetFrames(lua_State* L)
{
    return pushNames(L, gResourceTable.frameNames());
}

int ifGetIcons(lua_State* L)
{
    return pushNames(L, gResourceTable.iconNames());
}

int ifGetRuleset(lua_State* L)
{
    lua_pushstring(L, gSession.getRulesetName().c_str());
    return 1;
}

// Returns two values: the table of the current ruleset and an array with the same kind of table
// for the others. Without a host the first has major and minor 0 and the array is empty.
int ifGetRulesetInfo(lua_State* L)
{
    pushRulesetTable(L, gSession.getRulesetName(), host() ? host()->currentRulesetRelease() : 0);
    const std::map<std::string, int> others =
        host() ? host()->otherRulesetReleases() : std::map<std::string, int>();
    lua_createtable(L, int(others.size()), 0);
    int index = 0;
    // The map is walked in key order, so the array is sorted by ruleset name. The index is raised
    // before use, which makes the first entry number 1.
    for (const auto& [name, release] : others)
    {
        pushRulesetTable(L, name, release);
        lua_rawseti(L, -2, ++index);
    }
    return 2;
}

int ifGetString(lua_State* L)
{
    // A missing or nil argument passes and is looked up as the empty name; a number passes and is
    // looked up as its text. Only other types, such as a table or a boolean, are errors.
    if (scriptArgumentGiven(L, 1) && !lua_isnil(L, 1) && !isText(L, 1))
        return failScriptAt("getString: Invalid argument 1");
    const std::string text = host() ? host()->getStringResource(textOf(L, 1)) : std::string();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int ifGetVersion(lua_State* L)
{
    for (int part : kProgramVersion)
        lua_pushnumber(L, part);
    // Must equal the number of parts pushed by the loop; Lua hands them over in push order, major
    // first.
    return 3;
}

int ifGetWindows(lua_State* L)
{
    // The argument may be left out, and the class name is then empty. When one is written it has
    // to be a string, so a mistaken value is reported instead of being treated as no name.
    if (scriptArgumentCount(L) >= 1 && lua_type(L, 1) != LUA_TSTRING)
        return failScriptAt("getWindows: Invalid parameter");
    std::vector<CWindowInstance*> windows;
    gWindowStack.collectWindows(className(L), windows);
    lua_createtable(L, int(windows.size()), 0);
    for (size_t i = 0; i < windows.size(); ++i)
    {
        windows[i]->pushScriptObject();
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

// Serves the isFont, isFrame, isIcon and isToken tests: a wrong type is not an error but becomes
// an empty name, which is looked up like any other.
std::string nameArgument(lua_State* L)
{
    return lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
}

int ifIsFont(lua_State* L)
{
    lua_pushboolean(L, gResourceTable.findFont(nameArgument(L)) != nullptr);
    return 1;
}

int ifIsFrame(lua_State* L)
{
    lua_pushboolean(L, gResourceTable.findFrame(nameArgument(L)) != nullptr);
    return 1;
}

int ifIsIcon(lua_State* L)
{
    lua_pushboolean(L, gResourceTable.findIcon(nameArgument(L)) != nullptr);
    return 1;
}

int ifIsFullScreen(lua_State* L)
{
    lua_pushboolean(L, gWindowStack.isMaximized());
    return 1;
}

int ifIsToken(lua_State* L)
{
    lua_pushboolean(L, host() && host()->isTokenImage(nameArgument(L)));
    return 1;
}

// A folder as the user is shown it: the home folder as "~", so that a script (the host's, on a client)
// learns no user's name from it. Both are the file system's bytes; only the result becomes text.
std::string folderForDisplay(const std::string& folder)
{
    const char* home = std::getenv("HOME");
    std::string prefix = home ? std::string(home) : std::string();
    // Trailing slashes go so that the comparison below can look for the separator itself. A home
    // of "/" becomes empty and shortens nothing.
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    // The slash after the prefix keeps a sibling folder from matching: with the home "/home/u",
    // "/home/u/maps" is shown as "~/maps", while "/home/user2/maps" stays whole.
    if (!prefix.empty() && folder.size() > prefix.size() && folder.compare(0, prefix.size(), prefix) == 0 &&
        folder[prefix.size()] == '/')
        return qmplat::pathForDisplay("~" + folder.substr(prefix.size()));
    return qmplat::pathForDisplay(folder);
}

// The base folder plus the optional sub-folder, created when missing and shown in the file browser; a
// sub-folder that would lead outside the base is refused. The script gets whether a file browser was
// started and the folder, so that it can name the folder to open by hand; nothing when there is none.
int openFolderBelow(lua_State* L, const std::string& base)
{
    // Stays the base folder itself when the argument is missing, empty or not a string.
    std::string folder = base;
    if (lua_type(L, 1) == LUA_TSTRING && lua_objlen(L, 1) > 0)
    {
        if (!resolvePathInsideFolder(base, lua_tostring(L, 1), folder, kLogScript))
            return 0;
    }
    bool opened = false;
    // Success and the opened flag are separate: the folder may be there although no file browser
    // started, and the script then still gets its name along with false.
    if (!createFolder(folder, &opened))
        return 0;
    const std::string shown = folderForDisplay(folder);
    lua_pushboolean(L, opened);
    lua_pushlstring(L, shown.data(), shown.size());
    return 2;
}

int ifOpenCampaignFolder(lua_State* L)
{
    // The campaign folder is offered only while hosting; openDataFolder has no such condition.
    if (!gSession.isHosting())
        return failScriptAt("openCampaignFolder: Only available on host.");
    return openFolderBelow(L, gSession.getCampaignFolder());
}

int ifOpenDataFolder(lua_State* L)
{
    return openFolderBelow(L, gDataDir);
}

int ifOpenRadialMenu(lua_State*)
{
    if (host())
        host()->openRadialMenuAtCursor();
    return 0;
}

int ifOpenWindow(lua_State* L)
{
    std::string path;
    CDataBaseNode* node = nullptr;
    bool isNode = false;
    if (!readNodePath(L, 2, path, node, isNode))
        return failScriptAt("openWindow: Invalid parameter 2");
    const std::string name = className(L);
    CWindowInstance* window = nullptr;
    if (isNode)
        window = gWindowStack.openWindowByNode(name, node);
    else if (name == "url")
    {
        // Takes the argument's text as written, because the path above was turned into a valid
        // node name and would no longer be the address. The script gets nil, not a window. With a
        // node argument this branch is not reached, even for the name "url".
        gWindowStack.openWindowByPath(name, textOf(L, 2), true);
        lua_pushnil(L);
        return 1;
    }
    else
        window = gWindowStack.openWindowByPath(name, path, true);
    if (window && lua_toboolean(L, 3))
    {
        // The reference is taken before the window is made modal, since it may be gone when that
        // call returns. It then reads null, and the script gets nil instead of an object for a
        // destroyed window.
        const CMouseTargetRef alive = window->ref();
        gWindowStack.setModalWindow(window);
        if (!alive.get())
            window = nullptr;
    }
    return pushWindow(L, window);
}

// Only sends the request to the host, so nothing is returned; a window does not exist yet when the
// script continues.
int ifRequestNewClientWindow(lua_State* L)
{
    if (!gSession.isClientMode())
        return failScriptAt("requestNewClientWindow: Only available on client");
    const char* name = nullptr;
    const char* parent = nullptr;
    if (!checkScriptString(L, 1, name) || !checkScriptString(L, 2, parent))
        return kScriptFault;
    // The name is written before the parent, and the receiver has to read them in that order.
    CNetMessage message("WINCQ");
    message.writeString(name);
    message.writeString(parent);
    CNetManager::send(message, nullptr);
    return 0;
}

int ifSetDistanceBaseUnit(lua_State* L)
{
    SDistance distance = readDistance();
    const float value = float(lua_tonumber(L, 1));
    // Values below 1 are ignored without an error, and so is an argument that is no number, which
    // lua_tonumber reads as 0. An unchanged value causes neither a write nor a redraw.
    if (value >= 1.0f && value != distance.baseUnit)
    {
        distance.baseUnit = value;
        writeDistance(distance);
    }
    return 0;
}

int ifSetDistanceDiagMult(lua_State* L)
{
    SDistance distance = readDistance();
    // Converted to float before the comparison: a value like 1.1 differs between float and double,
    // and would otherwise look changed on each call. Unlike the base unit, fractions below 1 are
    // accepted, but zero and negative values are ignored.
    const float value = float(lua_tonumber(L, 1));
    if (value > 0.0f && value != distance.diagonal)
    {
        distance.diagonal = value;
        writeDistance(distance);
    }
    return 0;
}

int ifSetDistanceSuffix(lua_State* L)
{
    SDistance distance = readDistance();
    // Anything but a string counts as an empty suffix, so calling with nil or no argument clears
    // it.
    const std::string suffix = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
    if (suffix != distance.suffix)
    {
        distance.suffix = suffix;
        writeDistance(distance);
    }
    return 0;
}

int ifSetLighting(lua_State* L)
{
    uint32_t colours[4];
    // All four colours are read before the host is given any, so a bad argument, even the last,
    // leaves the lighting as it was.
    for (int i = 0; i < 4; ++i)
    {
        const char* text = nullptr;
        if (!checkScriptString(L, i + 1, text))
            return kScriptFault;
        colours[i] = parseColor(text, true);
    }
    if (host())
        host()->setLightingColours(colours);
    return 0;
}

int ifSetString(lua_State* L)
{
    // Stricter than getString: both arguments must be real strings, and a number is refused.
    if (lua_type(L, 1) != LUA_TSTRING)
        return failScriptAt("setString: Invalid argument 1");
    if (lua_type(L, 2) != LUA_TSTRING)
        return failScriptAt("setString: Invalid argument 2");
    if (host())
        host()->setStringResource(lua_tostring(L, 1), lua_tostring(L, 2));
    return 0;
}

int ifToggleWindow(lua_State* L)
{
    const std::string name = className(L);
    // Tested before the second argument is read, so an address is never made into a node name. A
    // window of this kind is opened each time and not toggled.
    if (name == "url")
    {
        gWindowStack.openWindowByPath(name, textOf(L, 2), true);
        lua_pushnil(L);
        return 1;
    }
    std::string path;
    CDataBaseNode* node = nullptr;
    bool isNode = false;
    readNodePath(L, 2, path, node, isNode);
    // Toggling goes by path alone: for a node object this is the node's full path, and with no
    // usable second argument it is empty.
    return pushWindow(L, gWindowStack.toggleWindowByPath(name, path, true));
}

// The left column is the name scripts call, the right one the function above wrapped by
// scriptEntry. A new function needs only a row here, as the count is taken from the array.
const SScriptMethod kInterfaceFunctions[] = {
    {"addImageFile", scriptEntry<ifAddImageFile>},
    {"clipboardGetText", scriptEntry<ifClipboardGetText>},
    {"clipboardSetText", scriptEntry<ifClipboardSetText>},
    {"createPanel", scriptEntry<ifNothing>},
    {"dialogFileOpen", scriptEntry<ifDialogFileOpen>},
    {"dialogFileSave", scriptEntry<ifDialogFileSave>},
    {"dialogMessage", scriptEntry<ifDialogMessage>},
    {"findPanel", scriptEntry<ifNothing>},
    {"findWindow", scriptEntry<ifFindWindow>},
    {"getDice", scriptEntry<ifGetDice>},
    {"getDistanceBaseUnit", scriptEntry<ifGetDistanceBaseUnit>},
    {"getDistanceDiagMult", scriptEntry<ifGetDistanceDiagMult>},
    {"getDistanceSuffix", scriptEntry<ifGetDistanceSuffix>},
    {"getFonts", scriptEntry<ifGetFonts>},
    {"getFrames", scriptEntry<ifGetFrames>},
    {"getIcons", scriptEntry<ifGetIcons>},
    {"getRuleset", scriptEntry<ifGetRuleset>},
    {"getRulesetInfo", scriptEntry<ifGetRulesetInfo>},
    {"getString", scriptEntry<ifGetString>},
    {"getVersion", scriptEntry<ifGetVersion>},
    {"getWindows", scriptEntry<ifGetWindows>},
    {"isFont", scriptEntry<ifIsFont>},
    {"isFrame", scriptEntry<ifIsFrame>},
    {"isFullScreen", scriptEntry<ifIsFullScreen>},
    {"isIcon", scriptEntry<ifIsIcon>},
    {"isToken", scriptEntry<ifIsToken>},
    {"openCampaignFolder", scriptEntry<ifOpenCampaignFolder>},
    {"openDataFolder", scriptEntry<ifOpenDataFolder>},
    {"openRadialMenu", scriptEntry<ifOpenRadialMenu>},
    {"openWindow", scriptEntry<ifOpenWindow>},
    {"requestNewClientWindow", scriptEntry<ifRequestNewClientWindow>},
    {"setDistanceBaseUnit", scriptEntry<ifSetDistanceBaseUnit>},
    {"setDistanceDiagMult", scriptEntry<ifSetDistanceDiagMult>},
    {"setDistanceSuffix", scriptEntry<ifSetDistanceSuffix>},
    {"setLighting", scriptEntry<ifSetLighting>},
    {"setString", scriptEntry<ifSetString>},
    {"toggleWindow", scriptEntry<ifToggleWindow>},
};
constexpr int kInterfaceFunctionCount = int(sizeof(kInterfaceFunctions) / sizeof(kInterfaceFunctions[0]));
} // namespace

// Registering and unregistering both take their list from here, so they cover the same names. The
// array is static and must not be freed by the caller.
const SScriptMethod* CWindowStack::scriptMethods(int& count)
{
    count = kInterfaceFunctionCount;
    return kInterfaceFunctions;
}

void CWindowStack::registerScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = scriptMethods(count);
    // The closures are given this object, so they have to be unregistered before it goes away.
    registerMethodClosures(L, this, methods, count);
}

void CWindowStack::unregisterScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = scriptMethods(count);
    unregisterMethodClosures(L, methods, count);
}

void CWindowStack::declareScriptEvents()
{
    for (const char* event : {"onDesktopInit", "onDesktopClose", "onWindowOpened", "onWindowClosed",
                              "onWindowMaximized", "onHotkeyActivated", "onHotkeyDrop"})
        declareEvent(event);
}

void CWindowStack::publishScriptPackage()
{
    // Without a script state there is nothing to publish to, and no object is created.
    lua_State* L = gScriptState;
    if (!L)
        return;
    createScriptObject();
    registerScriptPackage("Interface");
    // Removes the script object that is still on the stack after registering, so the stack is left
    // as it was found.
    lua_pop(L, 1);
}

void CWindowStack::shutdownScript()
{
    destroyScriptObject();
}
