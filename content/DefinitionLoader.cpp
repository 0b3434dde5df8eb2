/*
 * Turns XML definition trees into registered fonts, frames, window classes, settings and other
 * resources. loadRulesetFile opens and parses a file, while loadRulesetDocument takes a parsed
 * tree; both make an include key, record the file and go on to dispatchDocument. That keeps the
 * key on gIncludeStack while loadRulesetElements hands the named children to dispatchElement. An
 * includefile element leads back into loadRulesetFile, so nested files load depth first, at the
 * place of their include. A false result travels up through the levels and ends the load; refused
 * names and include cycles give true and are passed over.
 */
#include "content/DefinitionLoader.h"

#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Util.h"
#include "content/AssetManager.h"
#include "content/ContentLoadHost.h"
#include "content/DieShape.h"
#include "content/DistanceSettings.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "content/Template.h"
#include "controls/CategorySelectionSettings.h"
#include "io/ArchiveFile.h"
#include "io/DataFile.h"
#include "platform/Dialog.h"
#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "windows/DesktopPanel.h"
#include "windows/HotKeyBar.h"
#include "windows/MouseTarget.h"
#include "windows/WindowClass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::vector<CDataNodePtr> gDefinitionDocuments;
std::string gDesktopFrameName;
std::set<std::string> gAcceptedRulesets;
CDistanceSettings gDistanceSettings;

namespace
{
// The files being loaded, outermost first, as written and as compared (letter case and "\\" do not count):
// an include of one of them would never end.
std::vector<std::pair<std::string, std::string>> gIncludeStack;

const char* const kRetryQuestion = "\n\nDo you want to try reloading the data?";

bool askRetry(bool isExtension, const std::string& ownerName, const std::string& error)
{
    std::string text = std::string(isExtension ? "Extension: " : "Ruleset: ") + ownerName +
                       "\nError: " + error + kRetryQuestion;
    // Without a host the answer is No, which ends the loading loop instead of repeating it for
    // ever.
    if (!contentLoadHostSeam().get())
        return false;
    return contentLoadHostSeam()->showMessageBox(text, "Error loading data",
                                                 qmplat::kMbYesNo | qmplat::kMbIconError) == qmplat::kIdYes;
}

std::string childText(CDataNode& element, const char* name)
{
    // A missing child becomes an empty string, since a std::string must not be built from a null
    // pointer.
    const char* text = element.getChildText(name);
    return text ? text : "";
}

bool parsePositiveFloat(const char* text, float& out)
{
    if (text == nullptr)
        return false;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // When strtod reads no number, end stays at text. Writing the test as !(value > 0) turns down
    // NaN along with zero and negatives. Text after the number is ignored: "1.5x" gives 1.5, while
    // "abc", "0" and "-2" are refused.
    if (end == text || !(value > 0))
        return false;
    // Written on success only, so a caller can pass a settings field directly and keep its earlier
    // value when the text is missing or bad.
    out = float(value);
    return true;
}

void recordLoadedFile(const std::string& path)
{
    recordLoadedContentFile(path);
}

void loadIcon(CDataNode& element)
{
    const char* file = element.getTextOrAttribute("file");
    const char* name = element.getAttribute("name");
    // Both the file and the name are required; an element without either is dropped silently.
    if (file == nullptr || *file == '\0' || name == nullptr || *name == '\0')
        return;
    auto bitmap = std::make_shared<CBitmap>();
    if (CDataFilePtr data = openRulesetDataFile(file))
    {
        // The file name is passed along with the bytes, and only a file that did open is recorded
        // for the loading content.
        bitmap->loadFromMemory(data->getBuffer(), data->getSize(), false, file);
        recordLoadedFile(file);
    }
    else
        logMessage(std::string("Could not load icon resource (") + name + ")", kLogRuleset, kLogWarning);
    // Reached whether or not the file opened; after a failure the name is registered with the
    // bitmap as it was constructed.
    gAssetManager.registerIcon(name, bitmap);
}

void loadImageUpdateFolder(CDataNode& element)
{
    const char* rootNode = element.getChildText("rootnode");
    const char* folder = element.getChildText("folder");
    const char* field = element.getChildText("field");
    // These three are required, while namefield is optional and becomes empty when absent.
    if (rootNode == nullptr || folder == nullptr || field == nullptr)
        return;
    SImageUpdateFolder record;
    record.rootNode = rootNode;
    // Separators and colons are trimmed, so "/portraits" is stored as "portraits".
    record.folder = trimChars(folder, "/\\:", true, true);
    record.field = field;
    record.nameField = childText(element, "namefield");
    gAssetManager.addImageUpdateFolder(record);
}

void loadDistance(CDataNode& element)
{
    // Each setting is replaced only if its element gives a usable value, so several distance
    // elements add up, with the later value winning.
    parsePositiveFloat(element.getChildText("base"), gDistanceSettings.m_baseUnit);
    parsePositiveFloat(element.getChildText("diagmult"), gDistanceSettings.m_diagonalMultiplier);
    if (const char* suffix = element.getChildText("suffix"))
        gDistanceSettings.m_suffix = suffix;
    if (const char* font = element.getChildText("font"))
        gDistanceSettings.m_font = font;
    // element holds the position of this named search, so the loop body reads from pointer and
    // leaves element alone.
    for (CDataNodePtr pointer = element.getChild("pointer"); pointer; pointer = element.nextNamedChild())
    {
        const char* type = pointer->getChildTextOrAttribute("type");
        float multiplier = 0;
        // A pointer without a type or a positive multiplier is skipped. A type that appears twice
        // keeps its last multiplier.
        if (type != nullptr && parsePositiveFloat(pointer->getChildTextOrAttribute("mult"), multiplier))
            gDistanceSettings.m_pointerMultipliers[type] = multiplier;
    }
}

void loadTextSettings(CDataNode& element)
{
    if (CDataNodePtr colour = element.getChild("selectioncolor"))
    {
        if (const char* value = colour->getTextOrAttribute("value"))
            gAssetManager.m_selectionColor = parseColor(value, true);
    }
    if (CDataNodePtr fonts = element.getChild("font"))
    {
        // The order is the index into m_formattedTextFonts: "simple" fills slot 0 and "title" slot
        // 5. A new name needs the loop bound and the target array extended with it.
        const char* names[] = {"simple", "normal", "bold", "italic", "bolditalic", "title"};
        for (int i = 0; i < 6; ++i)
        {
            if (const char* font = fonts->getChildTextOrAttribute(names[i]))
                gAssetManager.m_formattedTextFonts[i] = font;
        }
    }
    if (CDataNodePtr icons = element.getChild("icon"))
    {
        // As with the fonts, the position decides the slot in m_linkIcons: "link" is 0 and "chat"
        // is 3.
        const char* names[] = {"link", "linkshare", "emptylink", "chat"};
        for (int i = 0; i < 4; ++i)
        {
            if (const char* icon = icons->getChildTextOrAttribute(names[i]))
                gAssetManager.m_linkIcons[i] = icon;
        }
    }
}

void loadImageSettings(CDataNode& element)
{
    if (CDataNodePtr shortcut = element.getChild("shortcut"))
    {
        if (const char* icon = shortcut->getChildTextOrAttribute("icon"))
            gAssetManager.m_shortcutIcon = icon;
        if (const char* icon = shortcut->getChildTextOrAttribute("iconpublic"))
            gAssetManager.m_shortcutIconPublic = icon;
        // sscanf stores what it can match: "16,8" sets X to 16 and Y to 8, "16" changes X alone,
        // and text without a leading number changes neither.
        if (const char* hotspot = shortcut->getChildTextOrAttribute("hotspot"))
            std::sscanf(hotspot, "%d,%d", &gAssetManager.m_shortcutHotSpotX,
                        &gAssetManager.m_shortcutHotSpotY);
    }
    if (CDataNodePtr pointer = element.getChild("pointer"))
    {
        // The angle is kept as text here, unlike the multipliers in loadDistance, which are parsed
        // at once.
        if (const char* angle = pointer->getChildTextOrAttribute("defaultconeangle"))
            gDistanceSettings.m_defaultConeAngle = angle;
    }
}

void loadImportInfo(CDataNode& element)
{
    for (CDataNodePtr accept = element.getChild("acceptfrom"); accept; accept = element.nextNamedChild())
    {
        if (const char* name = accept->getTextOrAttribute("ruleset"))
            gAcceptedRulesets.insert(name);
    }
}

// Runs the handler of one element; false only when an included file failed.
bool dispatchElement(const CDataNodePtr& element, const char* name, const std::string& ownerName,
                     int definingVersion, const std::string& path, bool isExtension)
{
    CDataNode& node = *element;
    // Element names are compared exactly, letter case included.
    auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
    // A definition that cannot be read leaves an earlier one of the same name in place.
    if (is("font"))
    {
        if (std::shared_ptr<CTextState> font = parseFontElement(node, path))
            gAssetManager.registerFont(font->getName(), font);
    }
    else if (is("framedef"))
    {
        if (std::shared_ptr<CBitmapFrame> frame = parseFramedefElement(node, path))
            gAssetManager.registerFrame(frame->getName(), frame);
    }
    else if (is("desktopframe"))
    {
        // Empty text is ignored, so a later empty element does not remove a frame name set
        // earlier.
        if (const char* text = node.getText(); text != nullptr && *text != '\0')
            gDesktopFrameName = text;
    }
    else if (is("categoryselectionsettings"))
        parseCategorySelectionSettings(node);
    else if (is("windowclass"))
        CWindowClass::parseDefinition(element, definingVersion, path);
    else if (is("panel"))
        CDesktopPanel::parseDefinition(element, definingVersion, path);
    else if (is("tooltip"))
        parseTooltipDefinition(node);
    else if (is("hotkeybar"))
        gHotKeyBar.parseDefinition(element);
    else if (is("template"))
        parseTemplateDefinition(node, definingVersion, path);
    else if (is("portraitset"))
    {
        // Missing parts are passed as empty strings. For createtoken the presence of the child is
        // what counts, not its content.
        const char* setName = node.getAttribute("name");
        const char* base = node.getChildText("base");
        const char* mask = node.getChildText("mask");
        gAssetManager.registerPortraitSet(setName ? setName : "", base ? base : "", mask ? mask : "",
                                          node.getChild("createtoken") != nullptr);
    }
    else if (is("icon"))
        loadIcon(node);
    else if (is("die") || is("customdie"))
        CDieShape::parseDieDefinition(node, path, is("customdie"));
    else if (is("includefile"))
    {
        // The included file inherits the owner, the defining version and the extension flag. This
        // is the one branch whose failure is passed on to the caller.
        const char* source = node.getTextOrAttribute("source");
        return loadRulesetFile(ownerName, definingVersion, source ? source : "", isExtension);
    }
    else if (is("importinfo"))
    {
        // Accepted rulesets, like the two root settings below, belong to the ruleset itself, so an
        // extension cannot change them.
        if (!isExtension)
            loadImportInfo(node);
    }
    else if (is("characterdbroot"))
    {
        const char* text = node.getText();
        if (!isExtension && text != nullptr && *text != '\0')
            CRulesetManager::setCharacterDbRoot(ownerName, text);
    }
    else if (is("tokenroot"))
    {
        const char* source = node.getChildTextOrAttribute("source");
        if (!isExtension && source != nullptr)
            CRulesetManager::setTokenRoot(ownerName, source);
    }
    else if (is("imageupdatefolder"))
        loadImageUpdateFolder(node);
    else if (is("script"))
        loadScriptPackage(element.get());
    else if (is("distance"))
        loadDistance(node);
    else if (is("textsettings"))
        loadTextSettings(node);
    else if (is("imagesettings"))
        loadImageSettings(node);
    else if (is("string"))
    {
        const char* stringName = node.getAttribute("name");
        const char* text = node.getText();
        // A string with no name or no text is skipped and leaves any earlier resource of that name
        // as it was.
        if (stringName != nullptr && text != nullptr && *text != '\0')
            gAssetManager.setStringResource(stringName, text);
    }
    else if (contentLoadHostSeam().get())
        contentLoadHostSeam()->parseUpperElement(name, node);
    // Elements that no handler knows also end here, so an unfamiliar name does not stop the file
    // from loading.
    return true;
}

std::string describeIncludeChain(const std::string& last)
{
    // The stack runs from the outermost file inwards. With a.xml and b.xml open for owner X and
    // a.xml refused, the text reads "X:a.xml -> X:b.xml -> X:a.xml".
    std::string chain;
    for (const auto& entry : gIncludeStack)
        chain += entry.first + " -> ";
    return chain + last;
}
} // namespace

CSeam<IContentLoadHost>& contentLoadHostSeam()
{
    // A function-local static is built on the first call, so the seam can be used during static
    // initialisation of other units.
    static CSeam<IContentLoadHost> seam;
    return seam;
}

void resetDistanceSettings()
{
    // Assigning a fresh object also empties the pointer multipliers, which would otherwise stay on
    // for the next ruleset.
    gDistanceSettings = CDistanceSettings();
}

namespace
{
// The key under which a file is on the include stack; false for a name that leaves its storage.
bool includeKey(const std::string& ownerName, const std::string& path, std::string& key)
{
    std::string normalised;
    if (!normaliseRelativePath(path, normalised))
    {
        logMessage("Refused unsafe path (" + path + ")", kLogRuleset, kLogError);
        return false;
    }
    // The owner is part of the key, so files of the same name in a ruleset and in an extension
    // with another name do not count as one. Within an owner, "XML\A.xml" and "xml/a.xml" give the
    // same key.
    key = ownerName + ":" + archiveLookupKey(normalised);
    return true;
}

// A file that includes itself, directly or through others, is refused; the including file goes on.
bool isIncludeCycle(const std::string& shown, const std::string& key)
{
    for (const auto& entry : gIncludeStack)
    {
        // Only files still open are compared. A file included twice in a row is no cycle, because
        // its entry is gone before the second include; it loads again.
        if (entry.second == key)
        {
            logMessage("Include cycle refused (" + describeIncludeChain(shown) + ")", kLogRuleset, kLogError);
            return true;
        }
    }
    return false;
}

bool dispatchDocument(const CDataNodePtr& root, const std::string& ownerName, int definingVersion,
                      const std::string& path, bool isExtension, const std::string& key)
{
    // The entry must be in place before the children are dispatched, since their includes are
    // checked against it.
    gIncludeStack.emplace_back(ownerName + ":" + path, key);
    bool loaded = loadRulesetElements(root, ownerName, definingVersion, path, isExtension);
    // Popped before the result is examined, so a failed load leaves the stack as balanced as a
    // successful one.
    gIncludeStack.pop_back();
    if (!loaded)
        return false;
    // Reached after the children have loaded, so an included file's root stands in the list before
    // the root of the file that includes it. A file that failed is not added.
    gDefinitionDocuments.push_back(root);
    return true;
}
} // namespace

namespace
{
void addToLoadingContent(const std::string& path)
{
    // The session's extension name decides the owner, so it must be set while an extension loads
    // and empty while a ruleset does; otherwise files land in the wrong set.
    if (!gSession.getLoadingExtensionName().empty())
        CExtensionManager::addLoadingExtensionFile(path);
    else
        CRulesetManager::addLoadingRulesetFile(path);
}
} // namespace

void recordLoadedContentFile(const std::string& path)
{
    // The session keeps its own list of loaded files besides the set of the ruleset or extension.
    gSession.addLoadedFile(path);
    addToLoadingContent(path);
}

void installLoadedFileRecorder()
{
    gSession.setLoadedFileHook(addToLoadingContent);
}

bool loadRulesetFile(const std::string& ownerName, int definingVersion, const std::string& path,
                     bool isExtension)
{
    // Names come from the content: one that leaves its storage is refused, and the rest loads.
    std::string key;
    if (!includeKey(ownerName, path, key))
        return true;
    recordLoadedFile(path);
    // A refused cycle counts as success, so the including file continues with its next element.
    if (isIncludeCycle(ownerName + ":" + path, key))
        return true;
    CDataNodePtr root;
    for (;;)
    {
        // The file is opened afresh on each round, so a file corrected on disk while the question
        // is showing is picked up after Yes.
        CDataFilePtr file = openRulesetDataFile(path);
        if (!file)
        {
            if (!askRetry(isExtension, ownerName, "Unable to load ruleset file (" + path + ")"))
                return false;
            continue;
        }
        std::string error;
        // The loop leaves with a root or returns false; there is no limit on the number of
        // retries.
        root = parseXmlText(file->getText(), path, &error);
        if (root)
            break;
        if (!askRetry(isExtension, ownerName, error))
            return false;
    }
    // By now the file is open no longer as far as this function is concerned: only the parsed tree
    // is passed on.
    return dispatchDocument(root, ownerName, definingVersion, path, isExtension, key);
}

bool loadRulesetDocument(const CDataNodePtr& root, const std::string& ownerName, int definingVersion,
                         const std::string& path)
{
    std::string key;
    if (!includeKey(ownerName, path, key))
        return true;
    recordLoadedFile(path);
    // No cycle check is made for this document, but its key goes on the stack, so an include that
    // leads back to it is refused. The tree is treated as a ruleset's, never as an extension's.
    return dispatchDocument(root, ownerName, definingVersion, path, false, key);
}

bool loadRulesetElements(const CDataNodePtr& root, const std::string& ownerName, int definingVersion,
                         const std::string& path, bool isExtension)
{
    if (!root)
        return false;
    // The children are taken first: a handler may walk the root's children itself.
    std::vector<CDataNodePtr> children;
    for (CDataNodePtr child = root->firstChild(); child; child = root->nextChild())
        children.push_back(child);
    for (const CDataNodePtr& child : children)
    {
        const char* name = child->getName();
        // Children without a name or without an element behind them carry no definition and are
        // passed over.
        if (name == nullptr || *name == '\0' || child->getElement() == nullptr)
            continue;
        // The remaining children are not dispatched after a failure, and what the earlier ones
        // registered is not undone here.
        if (!dispatchElement(child, name, ownerName, definingVersion, path, isExtension))
            return false;
        // Done after each element rather than each file, so that one long definition file does not
        // block the window until its end.
        if (contentLoadHostSeam().get())
            contentLoadHostSeam()->pumpWindowMessages();
    }
    return true;
}

void resetDefinitionSettings()
{
    // Gives up this unit's hold on the parsed trees; whatever relies on this list to keep a tree
    // alive must be finished with it by now.
    gDefinitionDocuments.clear();
    gDesktopFrameName.clear();
    resetDistanceSettings();
    clearCategorySelectionSettings();
    // loadImageUpdateFolder only adds records, so without this the folders of the old ruleset
    // would remain beside those of the next.
    gAssetManager.setImageUpdateFolders({});
}
