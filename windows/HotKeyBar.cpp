/*
 * Holds the hot keys in one array of slots, each owning drag data or null, draws one bank of them
 * as a bar, and lets the mouse, the keyboard and dropped data run or change them. Modifier keys
 * choose the bank at the moment of use, and a slot's index is bank * kKeys + key throughout.
 * Changes stay in memory until saveHotKeys, which works only after loadHotKeys has run.
 * m_savedSlots remembers the slots as last loaded or saved, so that a save can merge with a file
 * another program has written meanwhile.
 */
#include "windows/HotKeyBar.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"
#include "io/SharedFile.h"
#include "platform/Messages.h"
#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/HotKeyActionSeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/RadialMenu.h"
#include "windows/WindowStack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

CHotKeyBar gHotKeyBar;

namespace
{
// openRadialMenu puts these ids on its items and onMenuCommand gets them back.
constexpr int kMenuClear = 1;
constexpr int kMenuEdit = 2;

// Part of a client's file name; empty while no identity is chosen.
std::string gIdentityId;

int readInt(const char* text)
{
    return text ? std::atoi(text) : 0;
}

// Sets out only when both numbers are read, so a missing or half-written pair leaves the earlier
// value.
void readPair(const char* text, UiPoint& out)
{
    int x = 0, y = 0;
    if (text && std::sscanf(text, "%d,%d", &x, &y) == 2)
        out = UiPoint{x, y};
}

void readRect(const char* text, RECT& out)
{
    int l = 0, t = 0, r = 0, b = 0;
    if (text && std::sscanf(text, "%d,%d,%d,%d", &l, &t, &r, &b) == 4)
        out = RECT{l, t, r, b};
}

// A bank or key number: digits only, within [0, limit).
bool readIndex(const char* text, int limit, int& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text after the number is refused as well: with a limit of 8, "7" passes while "8" and "7x"
    // do not. The range is tested on the long, before it is narrowed to int.
    if (*end || value < 0 || value >= limit)
        return false;
    out = int(value);
    return true;
}
// The ruleset's string resource of that key, else the built-in text.
std::string menuLabel(const std::string& key, const char* fallback)
{
    std::string text = desktopHostSeam().get() ? desktopHostSeam()->getStringResource(key) : std::string();
    return text.empty() ? fallback : text;
}

// The first registered icon of the two names, else the last.
std::string pickIcon(const char* preferred, const char* fallback)
{
    return findRadialMenuIcon(preferred) ? preferred : fallback;
}

// The picture scaled to fit the area and centred in it.
void drawFitted(CGraphics& graphics, const CBitmap* picture, const RECT& area)
{
    if (!picture || picture->getWidth() <= 0 || picture->getHeight() <= 0 || rectWidth(area) <= 0 ||
        rectHeight(area) <= 0)
        return;
    // The smaller ratio makes both sides fit. A 64x32 picture in a 32x32 area gets min(0.5, 1) =
    // 0.5, becomes 32x16 and sits 8 below the top.
    const float scale = std::min(float(rectWidth(area)) / float(picture->getWidth()),
                                 float(rectHeight(area)) / float(picture->getHeight()));
    const int w = int(float(picture->getWidth()) * scale);
    const int h = int(float(picture->getHeight()) * scale);
    graphics.drawBitmapScaled(picture, area.left + (rectWidth(area) - w) / 2,
                              area.top + (rectHeight(area) - h) / 2, scale, 0xffffffff);
}
} // namespace

// Only records the id. Slots already loaded stay, and the next save goes to the file of the new
// id; switchIdentity is the call that saves and loads around the change.
void setHotKeyIdentity(const std::string& identityId)
{
    gIdentityId = identityId;
}

// The path is relative to the data folder. A host's keys belong to the campaign, a local session's
// to the ruleset, and a client's to the campaign and identity. An empty result means that this
// mode has no file, and callers then neither load nor save one.
std::string hotKeyFileName(ENetMode mode, const std::string& campaign, const std::string& identityId,
                           const std::string& rulesetName)
{
    switch (mode)
    {
    case kNetModeHost:
        return "campaigns/" + encodeFileName(campaign) + "/usersettings/hotkeys_host.xml";
    case kNetModeLocal:
        return "characters/" + encodeFileName(rulesetName) + "/hotkeys_local.xml";
    case kNetModeClient:
    case kNetModeClientJoin:
        if (!identityId.empty())
            return "cache/" + encodeFileName(campaign) + "/usersettings/hotkeys_" +
                   encodeFileName(identityId) + ".xml";
        return "cache/" + encodeFileName(campaign) + "/usersettings/hotkeys.xml";
    default:
        return std::string();
    }
}

CHotKeyBar::CHotKeyBar() = default;
CHotKeyBar::~CHotKeyBar() = default;

// A part missing from the element leaves its fields as they are, so a later definition can change
// just some of them.
void CHotKeyBar::parseDefinition(const CDataNodePtr& element)
{
    if (!element)
        return;
    if (CDataNodePtr location = element->getChild("location"))
    {
        // Within a given "location" a missing offset or height counts as 0, and a height of 0
        // makes barRect empty, which hides the bar.
        m_offset = readInt(location->getChildTextOrAttribute("offset"));
        m_height = std::max(0, readInt(location->getChildTextOrAttribute("height")));
    }
    if (CDataNodePtr frame = element->getChild("frame"))
    {
        const char* name = frame->getTextOrAttribute("name");
        m_keyFrameName = name ? name : "";
    }
    if (CDataNodePtr title = element->getChild("title"))
    {
        readPair(title->getChildText("margin"), m_titleMargin);
        if (const char* font = title->getChildText("font"))
            m_titleFontName = font;
        if (const char* frame = title->getChildText("frame"))
            m_titleFrameName = frame;
        readRect(title->getChildText("frameoffset"), m_titleFrameOffset);
    }
    if (CDataNodePtr label = element->getChild("label"))
    {
        readPair(label->getChildText("margin"), m_labelMargin);
        if (const char* font = label->getChildText("font"))
            m_labelFontName = font;
    }
    CDataNodePtr margins = element->getChild("iconmargins");
    // "tokenmargins" is accepted as a second name for the same margins.
    if (!margins)
        margins = element->getChild("tokenmargins");
    if (margins)
    {
        const char* rect = margins->getTextOrAttribute("rect");
        readRect(rect ? rect : margins->getText(), m_iconMargins);
    }
    // The font names may have changed, so the cached pointers are dropped and lookUpFonts searches
    // again.
    m_titleFont = nullptr;
    m_labelFont = nullptr;
}

// Leaves m_slots filled but clears m_loaded, which turns saveHotKeys into a no-op until the next
// load. Keys that are to be kept must be saved before this call.
void CHotKeyBar::resetDefinition()
{
    stopEditing();
    m_loaded = false;
    m_keyFrameName.clear();
    m_titleFrameName.clear();
    m_titleFrameOffset = RECT{};
    m_titleFont = nullptr;
    m_labelFont = nullptr;
    m_offset = 0;
    m_height = 0;
    m_titleMargin = UiPoint{};
    m_labelMargin = UiPoint{};
    m_titleFontName.clear();
    m_labelFontName.clear();
    m_iconMargins = RECT{};
}

// A font not found stays null and is looked for again at the next draw, so one registered later is
// still picked up.
void CHotKeyBar::lookUpFonts()
{
    if (!m_titleFont && !m_titleFontName.empty())
        m_titleFont = findRenderFont(m_titleFontName);
    if (!m_labelFont && !m_labelFontName.empty())
        m_labelFont = findRenderFont(m_labelFontName);
}

// Hands visit the slot index and element of each key whose bank and key numbers are in range, and
// passes over the others. False means that the text as a whole could not be read; a readable file
// without keys gives true.
bool CHotKeyBar::readKeyElements(const char* text, const std::string& fileName,
                                 const std::function<void(size_t slot, CDataNode& key)>& visit)
{
    std::string error;
    // The file is the program's own: the texts of its slots come back as they were written.
    CDataNodePtr root = text ? parseXmlText(text, fileName, &error, EXmlParseFlags::KeepWhiteSpace) : nullptr;
    if (!root)
    {
        logMessage("desktop: Could not read hot keys (" + fileName + ")", kLogRuntime, kLogWarning);
        return false;
    }
    for (CDataNodePtr bank = root->getChild("bank"); bank; bank = root->nextNamedChild())
    {
        int bankIndex = 0;
        if (!readIndex(bank->getAttribute("number"), kBanks, bankIndex))
            continue;
        // The bank and root nodes hold the position of their own loops, so visit should search
        // only inside the key it is given.
        for (CDataNodePtr key = bank->getChild("key"); key; key = bank->nextNamedChild())
        {
            int keyIndex = 0;
            if (readIndex(key->getAttribute("number"), kKeys, keyIndex))
                visit(size_t(bankIndex * kKeys + keyIndex), *key);
        }
    }
    return true;
}

bool CHotKeyBar::parseSlots(const char* text, const std::string& fileName, Slots& slots)
{
    return readKeyElements(text, fileName,
                           [&](size_t slot, CDataNode& key)
                           {
                               // Without an installed maker there is no data to fill and the slot
                               // stays empty, though the read still counts as successful. A key
                               // whose content is refused likewise leaves its slot alone.
                               std::unique_ptr<IDragDropData> data = makeDragData();
                               if (data && data->readXml(key))
                                   slots[slot] = std::move(data);
                           });
}

// The slots are emptied first, so a text that cannot be read leaves no keys at all.
bool CHotKeyBar::readHotKeys(const char* text, const std::string& fileName)
{
    clearSlots();
    return parseSlots(text, fileName, m_slots);
}

// An empty slot yields no record, so a key cleared here shows up in a merge as a record that is
// missing.
SharedRecords CHotKeyBar::slotRecords(const Slots& slots)
{
    SharedRecords records;
    for (size_t slot = 0; slot < slots.size(); ++slot)
    {
        if (!slots[slot])
            continue;
        SSharedRecord record{std::to_string(slot), std::string()};
        // Depth 3 is the inside of a key element: hotkeys stands at 0, bank at 1 and key at 2.
        slots[slot]->writeXml(record.text, 3);
        records.push_back(std::move(record));
    }
    return records;
}

// Writes the bank elements even when they are empty, but a key only when it has a record. The
// record texts go in unchanged, so they must already be XML at depth 3.
std::string CHotKeyBar::textOfRecords(const SharedRecords& records)
{
    // The map points into records instead of copying the texts; records outlives it.
    std::map<std::string, const std::string*> texts;
    for (const SSharedRecord& record : records)
        texts[record.key] = &record.text;
    std::string out = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<hotkeys version=\"3.3\">\n";
    for (int bank = 0; bank < kBanks; ++bank)
    {
        out += "\t<bank number=\"" + std::to_string(bank) + "\">\n";
        for (int key = 0; key < kKeys; ++key)
        {
            auto found = texts.find(std::to_string(bank * kKeys + key));
            if (found == texts.end())
                continue;
            out += "\t\t<key number=\"" + std::to_string(key) + "\">\n";
            out += *found->second;
            out += "\t\t</key>\n";
        }
        out += "\t</bank>\n";
    }
    out += "</hotkeys>\n";
    return out;
}

// Merges three states: the slots as last loaded or saved, the file's present keys, and the slots
// as they are now.
std::string CHotKeyBar::mergedHotKeysText(const std::string& theirs, const std::string& fileName)
{
    stopEditing();
    // The other program's keys go back as it wrote them: read as drag data here, they would lose an icon
    // or a token of content that only it has loaded.
    std::map<size_t, std::string> theirTexts;
    // A file that no longer reads keeps nothing to merge with: this program's keys replace it.
    if (!readKeyElements(theirs.c_str(), fileName,
                         [&](size_t slot, CDataNode& key) { theirTexts[slot] = xmlTextOfChildren(key, 3); }))
        return hotKeysText();
    // The map is ordered by slot number, so these records rise in the same order as those of
    // slotRecords.
    SharedRecords theirRecords;
    for (auto& [slot, text] : theirTexts)
        theirRecords.push_back({std::to_string(slot), std::move(text)});
    return textOfRecords(mergeSharedRecords(m_savedSlots, theirRecords, slotRecords(m_slots)));
}

// Fills the slots from this session's file, or for a client without one from the host's copy, then
// records them as the base for later merges.
void CHotKeyBar::loadHotKeys()
{
    clearSlots();
    // Set even when no file is found, so that a first save can create it.
    m_loaded = true;
    const ENetMode mode = gSession.getNetMode();
    const std::string name =
        hotKeyFileName(mode, gSession.getCampaignName(), gIdentityId, gSession.getRulesetName());
    std::string path;
    bool found = false;
    if (!name.empty() && joinSafePath(gDataDir, name, path, kLogRuntime))
    {
        std::string text;
        if (CDataFilePtr file = openDiskDataFile(path, true))
        {
            found = true;
            // The text is remembered as it was read, even if it does not parse below.
            text.assign(file->getText(), file->getSize());
            // The next save writes the file again: one that cannot be read is kept aside first.
            if (!readHotKeys(file->getText(), name))
                keepUnreadableFile(path);
        }
        // What this program knows of the file: a missing one is known empty, so that one another program
        // writes meanwhile is merged with, not replaced.
        CSharedFile::remember(path, std::move(text));
    }
    // A client new to an identity starts with the keys the host keeps for it in the campaign.
    if (!found && !gIdentityId.empty() && (mode == kNetModeClient || mode == kNetModeClientJoin))
    {
        // Reached only when no file was opened on disk. An unreadable one counts as found, so the
        // host's keys do not take its place.
        const std::string campaignName = "usersettings/hotkeys_" + encodeFileName(gIdentityId) + ".xml";
        if (CDataFilePtr file = openCampaignDataFile(campaignName))
            readHotKeys(file->getText(), campaignName);
    }
    // Taken after whichever source filled the slots, so only what changes from here on counts as
    // this program's own change.
    m_savedSlots = slotRecords(m_slots);
    lookUpFonts();
    // A ruleset without a "hotkeybar" definition has no bar, and names no fonts to miss.
    if (!m_titleFont && !m_titleFontName.empty())
        logMessage("desktop: Could not find hot key title font (" + m_titleFontName + ")", kLogRuleset,
                   kLogError);
    if (!m_labelFont && !m_labelFontName.empty())
        logMessage("desktop: Could not find hot key label font (" + m_labelFontName + ")", kLogRuleset,
                   kLogError);
    invalidate();
}

// Compares file names, not ids: a host's or local session's file does not depend on the identity,
// so for those only the id changes and the slots stay.
void CHotKeyBar::switchIdentity(const std::string& identityId)
{
    auto fileFor = [](const std::string& id) {
        return hotKeyFileName(gSession.getNetMode(), gSession.getCampaignName(), id,
                              gSession.getRulesetName());
    };
    const bool otherFile = fileFor(gIdentityId) != fileFor(identityId);
    if (m_loaded && otherFile)
        saveHotKeys();
    // saveHotKeys and loadHotKeys build the file name from this variable, so it must change
    // between them. Changed earlier, the old identity's keys would land in the new one's file.
    gIdentityId = identityId;
    if (m_loaded && otherFile)
        loadHotKeys();
}

std::string CHotKeyBar::hotKeysText()
{
    stopEditing();
    return textOfRecords(slotRecords(m_slots));
}

// Does nothing unless the slots were loaded, as an empty bar would otherwise be written over a
// good file.
void CHotKeyBar::saveHotKeys()
{
    stopEditing();
    if (!m_loaded)
        return;
    const std::string name = hotKeyFileName(gSession.getNetMode(), gSession.getCampaignName(), gIdentityId,
                                            gSession.getRulesetName());
    std::string path;
    if (name.empty() || !joinSafePath(gDataDir, name, path, kLogRuntime))
        return;
    // Another program on this data folder may have saved the same file (a local session's keys) since
    // these were loaded: what it saved stays, but for the slots changed here.
    bool merged = false;
    const bool saved = CSharedFile::save(
        path,
        [&](const std::string* theirs)
        {
            // A null pointer means that there is nothing to merge with, and the file gets this
            // program's keys alone.
            merged = theirs != nullptr;
            return merged ? mergedHotKeysText(*theirs, name) : hotKeysText();
        },
        [&](const std::string& text)
        { return readKeyElements(text.c_str(), name, [](size_t, CDataNode&) {}); });
    if (!saved)
    {
        logMessage("desktop: Could not save hot keys (" + name + ")", kLogRuntime, kLogWarning);
        return;
    }
    // A merge puts the other program's keys into the file but not into m_slots. Remembering this
    // program's own text instead of the merged one lets the next save still see the file as
    // different and merge again, where it would otherwise drop those keys.
    if (merged)
        CSharedFile::remember(path, hotKeysText());
    // Reached only after a successful save. After a failed one the old base stays, so the unsaved
    // changes still count as changes next time.
    m_savedSlots = slotRecords(m_slots);
}

// The save must come before the slots are emptied, and clearing m_loaded keeps a later save from
// writing the empty bar to the file.
void CHotKeyBar::leaveSession()
{
    saveHotKeys();
    clearSlots();
    m_loaded = false;
    invalidate();
}

// Editing ends first, so that m_editedSlot does not point at a slot without data. The caller asks
// for the redraw.
void CHotKeyBar::clearSlots()
{
    stopEditing();
    for (auto& data : m_slots)
        data.reset();
}

void CHotKeyBar::clearSlot(int bank, int key)
{
    stopEditing();
    if (bank < 0 || bank >= kBanks || key < 0 || key >= kKeys)
        return;
    auto& data = m_slots[size_t(bank * kKeys + key)];
    if (data)
    {
        data.reset();
        invalidate();
    }
}

// Takes ownership in any case: data for a bank or key out of range is destroyed on return. Null
// data leaves the slot empty.
void CHotKeyBar::setSlot(int bank, int key, std::unique_ptr<IDragDropData> data)
{
    clearSlot(bank, key);
    if (bank >= 0 && bank < kBanks && key >= 0 && key < kKeys)
        m_slots[size_t(bank * kKeys + key)] = std::move(data);
    invalidate();
}

// The slot keeps ownership, and the pointer lasts until that slot is cleared or set. A key of -1
// gives null, so the result of keyAt can be passed without a test.
IDragDropData* CHotKeyBar::slot(int bank, int key) const
{
    if (bank < 0 || bank >= kBanks || key < 0 || key >= kKeys)
        return nullptr;
    return m_slots[size_t(bank * kKeys + key)].get();
}

// While a label is edited its bank stays in view; otherwise typing a capital with Shift would
// switch to another bank.
int CHotKeyBar::currentBank() const
{
    if (m_editedSlot >= 0)
        return m_editedSlot / kKeys;
    // Shift counts 1, Control 2 and Alt 4, so Shift with Alt is bank 5. The highest value is 7,
    // and draw indexes m_slots with it unchecked, so kBanks must be at least 8.
    return (hostKeyDown(qmplat::kVkShift) ? 1 : 0) | (hostKeyDown(qmplat::kVkControl) ? 2 : 0) |
           (hostKeyDown(qmplat::kVkMenu) ? 4 : 0);
}

// Offers the key's data to the scripts first. If no handler takes it, the first type found in the
// order shortcut, string, number, dice decides what is run.
void CHotKeyBar::activateKey(int key)
{
    // Read before stopEditing, because the bank of an edited label is known only while
    // m_editedSlot is set.
    const int bank = currentBank();
    stopEditing();
    IDragDropData* data = slot(bank, key);
    if (!data)
        return;
    // Works on a copy, since selectType moves the current part, throwDice takes the data over, and
    // a script may change the slot while it runs.
    std::unique_ptr<IDragDropData> run = data->copy();
    if (!run)
        return;
    // Control may be held merely to choose the bank, and must not negate the number.
    run->setRawNumber(true);
    lua_State* L = gScriptState;
    if (L && run->pushScriptObject(L) == 1 && gWindowStack.fireHotkeyEvent("onHotkeyActivated"))
        return;
    // Null without the chat subsystem: a shortcut still opens its window, while text, numbers and
    // dice do nothing.
    IHotKeyActions* actions = hotKeyActionSeam().get();
    std::string className, recordPath;
    // Each type is looked for along the data's chain; the part found becomes the current one.
    if (run->selectType("shortcut"))
    {
        if (run->getShortcut(className, recordPath))
            gWindowStack.openWindowByPath(className, recordPath);
    }
    else if (run->selectType("string"))
    {
        if (actions)
            actions->runText(run->getString());
    }
    else if (run->selectType("number"))
    {
        if (actions)
            actions->sayNumber(run->getDescription(), run->getRawNumber());
    }
    else if (run->hasDice() && actions)
        actions->throwDice(std::move(run));
}

// Only a filled slot can be edited, as the label is stored in its data. The caret starts behind
// the last character.
void CHotKeyBar::startEditing(int bank, int key)
{
    IDragDropData* data = slot(bank, key);
    if (!data)
        return;
    m_editedSlot = bank * kKeys + key;
    m_caret = int(data->getDescription().size());
    takeFocus();
    invalidate();
}

// There is nothing to commit here, since onKey writes each change into the data at once.
void CHotKeyBar::stopEditing()
{
    if (m_editedSlot < 0)
        return;
    // Cleared before the focus is handed over, so an onFocusLost caused by that returns at once.
    m_editedSlot = -1;
    // The bar gives the keyboard back to the chat entry box it came from.
    if (hasFocus())
        focusChatEntryBox();
    invalidate();
}

// Unlike stopEditing, leaves the focus alone: it has already gone elsewhere and must not be pulled
// to the chat entry box.
void CHotKeyBar::onFocusLost()
{
    if (m_editedSlot < 0)
        return;
    m_editedSlot = -1;
    invalidate();
}

// Edits the label in place, one byte per character. Return and Escape both end the editing and
// keep what was typed. The result is 1 on every path.
int CHotKeyBar::onKey(uint32_t message, uint32_t key, uint32_t)
{
    if (m_editedSlot < 0)
        return 1;
    IDragDropData* data = m_slots[size_t(m_editedSlot)].get();
    if (!data)
    {
        stopEditing();
        return 1;
    }
    if (message == qmplat::kWmKeyDown || message == qmplat::kWmSysKeyDown)
    {
        if (key == qmplat::kVkReturn)
            stopEditing();
    }
    else if (message == qmplat::kWmChar)
    {
        // The text is fetched anew for each character, and the caret is clamped to it in case the
        // description has become shorter.
        std::string text = data->getDescription();
        m_caret = std::clamp(m_caret, 0, int(text.size()));
        if (key == qmplat::kVkBack)
        {
            if (m_caret > 0)
            {
                // The caret stands between characters: with "abc" and the caret at 3, index 2 is
                // erased, leaving "ab" and the caret at 2.
                text.erase(size_t(m_caret - 1), 1);
                --m_caret;
                data->setDescription(text);
            }
        }
        else if (key == qmplat::kVkEscape)
            stopEditing();
        else if (key >= 32 && key < 256)
        {
            text.insert(size_t(m_caret), 1, char(key));
            ++m_caret;
            data->setDescription(text);
        }
    }
    invalidate();
    return 1;
}

RECT CHotKeyBar::barRect(int desktopWidth, int desktopHeight) const
{
    if (m_height <= 0 || desktopWidth <= 0)
        return RECT{};
    // The offset is counted up from the lower edge. On an 800x600 desktop, offset 10 and height 50
    // give top 540 and bottom 590.
    return RECT{0, desktopHeight - m_offset - m_height, desktopWidth, desktopHeight - m_offset};
}

int CHotKeyBar::keyIndexAt(int x, int desktopWidth)
{
    if (desktopWidth <= 0 || x < 0)
        return -1;
    // The product is formed in 64 bits so that it cannot overflow, and a point beyond the right
    // end counts as the last key. If kKeys is 12 and the width 1200, x = 250 gives 2.
    return std::min(kKeys - 1, int(int64_t(x) * kKeys / desktopWidth));
}

// Both edges come from the same formula, so neighbours share an edge and the rounding leaves no
// gaps. With 12 keys on a width of 100, the first three span 0 to 8, 8 to 16 and 16 to 25.
RECT CHotKeyBar::keyRect(const RECT& bar, int key)
{
    const int width = rectWidth(bar);
    return RECT{bar.left + key * width / kKeys, bar.top, bar.left + (key + 1) * width / kKeys, bar.bottom};
}

// Key numbers are shown from 1: bank 5 with key 0 reads "SA-1", and bank 0 with key 3 reads "4".
std::string CHotKeyBar::caption(int bank, int key)
{
    std::string text;
    if (bank & 1)
        text += 'S';
    if (bank & 2)
        text += 'C';
    if (bank & 4)
        text += 'A';
    if (!text.empty())
        text += '-';
    return text + std::to_string(key + 1);
}

// Uses the rectangle of the last draw; before the first one it is empty and nothing is requested.
void CHotKeyBar::invalidate()
{
    if (rectWidth(m_rect) > 0)
        hostInvalidateRect(m_rect);
}

void CHotKeyBar::draw(CGraphics& graphics, int desktopWidth, int desktopHeight)
{
    // Stored before the visibility test, because mouse hits and redraw requests rely on m_rect
    // even when this pass paints nothing.
    m_rect = barRect(desktopWidth, desktopHeight);
    RECT shown;
    if (rectWidth(m_rect) <= 0 || !intersectRect(shown, m_rect, graphics.getClipRect()))
        return;
    lookUpFonts();
    // Paired with popFont at the end, so nothing in between may return early.
    graphics.pushFont();
    CBitmapFrame* keyFrame = m_keyFrameName.empty() ? nullptr : findRenderFrame(m_keyFrameName);
    CBitmapFrame* titleFrame = m_titleFrameName.empty() ? nullptr : findRenderFrame(m_titleFrameName);
    const int bank = currentBank();
    IWindowStackHost* host = windowStackHostSeam().get();
    const uint32_t tint = host ? host->desktopTint() : 0xffffffff;
    for (int key = 0; key < kKeys; ++key)
    {
        const RECT keyArea = keyRect(m_rect, key);
        if (keyFrame)
            keyFrame->draw(graphics, keyArea, tint);
        if (m_titleFont)
        {
            const std::string text = caption(bank, key);
            graphics.setFont(m_titleFont);
            int w = 0, h = 0;
            graphics.measureText(text, w, h);
            const int x = keyArea.left + m_titleMargin.x;
            const int y = m_rect.top + m_titleMargin.y;
            if (titleFrame)
                titleFrame->draw(graphics,
                                 RECT{x - m_titleFrameOffset.left, y - m_titleFrameOffset.top,
                                      x + w + m_titleFrameOffset.right, y + h + m_titleFrameOffset.bottom},
                                 0xffffffff);
            graphics.drawTextFontColor(x, y, text);
        }
        const int index = bank * kKeys + key;
        IDragDropData* data = m_slots[size_t(index)].get();
        if (!data)
            continue;
        // Without a label font the label is drawn in whatever font is set, which is the title font
        // if there is one.
        if (m_labelFont)
            graphics.setFont(m_labelFont);
        const RECT textArea{keyArea.left + m_labelMargin.x, keyArea.top + m_labelMargin.y,
                            keyArea.right - m_labelMargin.x, keyArea.bottom};
        // Margins wider than the key would make the width negative, so it is held at 0.
        const int areaWidth = std::max(0, rectWidth(textArea));
        const int fontHeight = graphics.getFontHeight();
        if (index == m_editedSlot)
        {
            const std::string text = data->getDescription();
            int w = 0, h = 0;
            if (!text.empty())
                graphics.measureText(text, w, h);
            // A text that fits is centred; a longer one is aligned right, so that its end stays
            // visible while typing. In an area 100 wide, a text of 60 starts 20 in, and one of 130
            // starts 30 before the left edge.
            const int x = w <= areaWidth ? textArea.left + (areaWidth - w) / 2 : textArea.right - w;
            const uint32_t colour = m_labelFont ? m_labelFont->getColor() : 0xffffffff;
            if (!text.empty())
                graphics.drawTextFontColor(x, textArea.top, text, &textArea);
            // The caret is drawn behind the text, but never past the last pixel column of the
            // area.
            const int caretX = std::min(x + w, textArea.right - 1);
            // The caret takes the label's colour; drawRectangle reads the colour's red and blue swapped.
            const uint32_t abgr =
                (colour & 0xff00ff00u) | ((colour & 0xffu) << 16) | ((colour >> 16) & 0xffu);
            // As an example of the swap, 0xffff8000 becomes 0xff0080ff: alpha and green stay in
            // place.
            graphics.drawRectangle(caretX, textArea.top, caretX + 1, textArea.top + fontHeight, abgr, true);
            continue;
        }
        // Another part or slot of the data may be current, so both are set back before the picture
        // and label are read.
        data->resetType();
        data->setCurrentSlot(0);
        const RECT picture{keyArea.left + m_iconMargins.left, keyArea.top + m_iconMargins.top,
                           keyArea.right - m_iconMargins.right, keyArea.bottom - m_iconMargins.bottom};
        drawPicture(graphics, *data, picture);
        const bool hasPicture =
            data->hasDice() || data->getIconBitmap() != nullptr || data->getTokenPicture() != nullptr;
        // Data with a picture gets a label only if it carries a description or string of its own;
        // data without one is labelled by its display text.
        if (!hasPicture || !data->getDescription().empty() || !data->getString().empty())
        {
            const std::string label = data->getDisplayText();
            int w = 0, h = 0;
            if (!label.empty())
                graphics.measureText(label, w, h);
            if (!label.empty())
                graphics.drawTextFontColor(textArea.left + std::max(0, (areaWidth - w) / 2), textArea.top,
                                           label, &textArea);
        }
    }
    graphics.popFont();
}

// Dice come first, then the icon, then the token picture; with none of them nothing is drawn.
void CHotKeyBar::drawPicture(CGraphics& graphics, IDragDropData& data, const RECT& area) const
{
    if (data.hasDice())
    {
        const std::vector<const CBitmap*> icons = data.getDieIcons();
        // The list is empty when none of the dice has a registered shape.
        if (icons.empty() || !icons.front())
            return;
        // Every die at the first one's size, side by side and centred; overlapping evenly when they do not
        // fit.
        const int width = icons.front()->getWidth();
        const int height = icons.front()->getHeight();
        const int count = int(icons.size());
        const int areaWidth = rectWidth(area);
        int step = width;
        int first = (areaWidth - count * width) / 2;
        if (count * width > areaWidth)
        {
            // Four dice 40 wide need 160. In an area of 100 the step is (100 - 40) / 4 = 15 and
            // the first starts at (100 - 45 - 40) / 2 = 7, so the last ends at 92.
            step = (areaWidth - width) / count;
            first = (areaWidth - (count - 1) * step - width) / 2;
        }
        const int top = area.top + (rectHeight(area) - height) / 2;
        for (int i = 0; i < count; ++i)
        {
            const CBitmap* icon = icons[size_t(i)];
            if (!icon || icon->getWidth() <= 0 || icon->getHeight() <= 0)
                continue;
            // Each icon is scaled to the width of the first: one 80 wide beside a first of 40 is
            // drawn at 0.5.
            graphics.drawBitmapScaled(icon, area.left + first + i * step, top,
                                      float(width) / float(icon->getWidth()), 0xffffffff);
        }
        return;
    }
    if (const CBitmap* icon = data.getIconBitmap())
        drawFitted(graphics, icon, area);
    else
        drawFitted(graphics, data.getTokenPicture(), area);
}

bool CHotKeyBar::getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment)
{
    const UiPoint mouse = mouseCursor().getPosition();
    // Away from the keys keyAt gives -1 and slot null, so no tooltip is offered there.
    const IDragDropData* data = slot(currentBank(), keyAt(mouse));
    if (!data)
        return false;
    text = data->getDescription();
    if (text.empty())
        text = data->getString();
    anchorMode = 0;
    offset = UiPoint{};
    alignment = 18;
    return true;
}

EMouseResult CHotKeyBar::onMouseButton(int code, uint32_t, UiPoint point)
{
    // A left release runs the key the press went down on, when it comes over that key; the right button
    // passes on so that the radial menu opens.
    constexpr int kLeftDown = 0x0201, kLeftUp = 0x0202, kRightDown = 0x0204, kRightUp = 0x0205;
    if (code == kLeftDown)
    {
        m_pressedKey = keyAt(point);
        return EMouseResult::Handled;
    }
    if (code == kLeftUp)
    {
        // The pressed key is forgotten before it runs, so each press runs a key at most once. The
        // bank is the one chosen by the modifiers at the release.
        const int key = std::exchange(m_pressedKey, -1);
        if (key >= 0 && key == keyAt(point))
            activateKey(key);
        return EMouseResult::Handled;
    }
    if (code == kRightDown || code == kRightUp)
    {
        // openRadialMenu and onMenuCommand find their key from this point, as the mouse will have
        // moved on by the time an item is chosen.
        m_menuPoint = point;
        return EMouseResult::NoHandler;
    }
    return EMouseResult::Handled;
}

// The release belonging to the press may not come any more, and a later one must not run the old
// key.
void CHotKeyBar::onCaptureCancelled(uint32_t)
{
    m_pressedKey = -1;
}

// Each path returns Handled, even when the drop is refused. The dragged data stays the caller's,
// and the bar keeps only a copy.
EMouseResult CHotKeyBar::onDrop(int, uint32_t, UiPoint point, IDragDropData* data)
{
    if (!data || data->isHotKeyDisabled() || data->hasCustomData())
        return EMouseResult::Handled;
    lua_State* L = gScriptState;
    // Scripts are asked before the key is worked out, so a handler can take a drop wherever it
    // lands on the bar.
    if (L && data->pushScriptObject(L) == 1 && gWindowStack.fireHotkeyEvent("onHotkeyDrop"))
        return EMouseResult::Handled;
    const int key = keyAt(point);
    if (key < 0)
        return EMouseResult::Handled;
    const int bank = currentBank();
    IDragDropData* held = slot(bank, key);
    // Dice dropped on dice join those already there; any other pairing replaces what the key held.
    // Data that cannot be copied leaves the key as it was.
    if (held && held->isType("dice") && data->isType("dice"))
    {
        held->addDiceFrom(*data);
        invalidate();
    }
    else if (std::unique_ptr<IDragDropData> copy = data->copy())
        setSlot(bank, key, std::move(copy));
    return EMouseResult::Handled;
}

EMouseResult CHotKeyBar::onDragStart(int, uint32_t, UiPoint press, UiPoint)
{
    // Uses the point of the press, as the mouse may already be over another key when the drag
    // begins.
    const IDragDropData* data = slot(currentBank(), keyAt(press));
    if (!data)
        return EMouseResult::Handled;
    // The key keeps its data; the cursor carries a copy.
    if (std::unique_ptr<IDragDropData> copy = data->copy())
    {
        copy->setRawNumber(true);
        mouseCursor().setDragData(std::move(copy));
    }
    return EMouseResult::Handled;
}

void CHotKeyBar::onHover(bool entered, UiPoint)
{
    if (!entered)
    {
        // With both at -1, the next key entered differs from the remembered one and is treated as
        // new.
        m_hoveredKey = -1;
        m_hoveredBank = -1;
    }
}

void CHotKeyBar::onHoverUpdate(UiPoint point)
{
    if (getHoverTarget() != this)
        return;
    const int key = keyAt(point);
    const int bank = currentBank();
    // The bank is compared too, because a modifier key changes what lies under a mouse that has
    // not moved.
    if (key == m_hoveredKey && bank == m_hoveredBank)
        return;
    m_hoveredKey = key;
    m_hoveredBank = bank;
    if (!isTooltipShown())
        showTooltip();
}

// Relies on the rectangle of the last draw, so no key is found before the bar has been drawn.
int CHotKeyBar::keyAt(UiPoint point) const
{
    // The bar holds the mouse from a press to its release: a release beyond the bar (above it, over the
    // desktop) is over no key.
    if (!rectContains(m_rect, point.x, point.y))
        return -1;
    return keyIndexAt(point.x - m_rect.left, rectWidth(m_rect));
}

// An empty key has no menu. The bar keeps no pointer to the new menu, so it belongs to whoever
// receives it.
CRadialMenu* CHotKeyBar::openRadialMenu()
{
    const int key = keyAt(m_menuPoint);
    if (!slot(currentBank(), key))
        return nullptr;
    auto* menu = new CRadialMenu;
    menu->setItem(0, pickIcon("hotkeyclear", "delete"), kMenuClear, menuLabel("hotkeyclear", "Clear Slot"), 0,
                  true);
    menu->setItem(1, pickIcon("hotkeyedit", "edit"), kMenuEdit, menuLabel("hotkeyedit", "Edit Label"), 0,
                  true);
    return menu;
}

void CHotKeyBar::onMenuCommand(int itemId)
{
    // The key is worked out again from the stored point. Both commands ignore a key of -1 or an
    // empty slot.
    const int key = keyAt(m_menuPoint);
    const int bank = currentBank();
    if (itemId == kMenuClear)
        clearSlot(bank, key);
    else if (itemId == kMenuEdit)
        startEditing(bank, key);
}
