// The strip of twelve keys along the bottom of the desktop, bound to F1 to F12; Shift, Control and Alt
// select one of eight banks. Each key holds a copy of dropped drag data; the keys are kept per campaign
// and identity in the hot-key files.
#pragma once

#include "base/Session.h"
#include "io/DataNode.h"
#include "io/SharedFile.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTarget.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

class CBitmapFrame;
class CGraphics;
class CTextState;
class IDragDropData;

class CHotKeyBar : public IMouseTarget, public IKeyboardFocusTarget
{
public:
    static constexpr int kKeys = 12;
    static constexpr int kBanks = 8;
    static constexpr int kSlots = kKeys * kBanks;

    CHotKeyBar();
    ~CHotKeyBar() override;

    // The ruleset's "hotkeybar" element; resetDefinition forgets it (run before a ruleset loads).
    void parseDefinition(const CDataNodePtr& element);
    void resetDefinition();

    // The file of the session's role (nothing in the launcher); a damaged file loads what it can. Only
    // keys loaded in this session are saved, so a session that never loaded its keys keeps its file.
    void loadHotKeys();
    void saveHotKeys();
    // The session is left: its keys are saved and the slots emptied.
    void leaveSession();
    // The user now speaks as another identity (empty id: none): once the keys of this session are loaded,
    // they are saved to the file of the identity left and those of the new one are loaded.
    void switchIdentity(const std::string& identityId);
    // The file's text and its reading, apart from the disk (false when the text cannot be read).
    std::string hotKeysText();
    bool readHotKeys(const char* text, const std::string& fileName);
    // The text to save when another program wrote the file (theirs) since this one loaded or saved its
    // keys: the slots this program filled, changed or cleared since then, over the slots of theirs.
    std::string mergedHotKeysText(const std::string& theirs, const std::string& fileName);

    void clearSlots();
    void clearSlot(int bank, int key);
    void setSlot(int bank, int key, std::unique_ptr<IDragDropData> data);
    IDragDropData* slot(int bank, int key) const;
    void activateKey(int key);

    // Label editing of a filled slot: the bar takes the keyboard focus, and hands it back to the chat
    // entry box when editing stops.
    void startEditing(int bank, int key);
    void stopEditing();
    int editedSlot() const { return m_editedSlot; }
    int caret() const { return m_caret; }

    void draw(CGraphics& graphics, int desktopWidth, int desktopHeight);
    RECT barRect(int desktopWidth, int desktopHeight) const;
    int height() const { return m_height; }

    // The key under x on a desktop of that width (-1 for no width); keys are twelve equal parts.
    static int keyIndexAt(int x, int desktopWidth);
    static RECT keyRect(const RECT& bar, int key);
    // "SC-5", "A-12", "7".
    static std::string caption(int bank, int key);
    // From the modifier keys held now, or the edited slot's bank while a label is edited.
    int currentBank() const;

    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override;
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onHover(bool entered, UiPoint point) override;
    void onHoverUpdate(UiPoint point) override;
    void onMenuCommand(int itemId) override;
    CRadialMenu* openRadialMenu() override;
    void onFocusLost() override;
    int onKey(uint32_t message, uint32_t key, uint32_t scanCode) override;

private:
    using Slots = std::array<std::unique_ptr<IDragDropData>, kSlots>;
    // Calls back with each key element of a file's text and its slot; false (and a warning) when the text
    // does not parse.
    static bool readKeyElements(const char* text, const std::string& fileName,
                                const std::function<void(size_t slot, CDataNode& key)>& visit);
    // The slots of a file's text; false (and a warning) when it does not parse.
    static bool parseSlots(const char* text, const std::string& fileName, Slots& slots);
    // The filled slots as records: the slot's number, and its drag data's XML form.
    static SharedRecords slotRecords(const Slots& slots);
    static std::string textOfRecords(const SharedRecords& records);
    void invalidate();
    void lookUpFonts();
    void drawPicture(CGraphics& graphics, IDragDropData& data, const RECT& area) const;
    // The key under the point, or -1.
    int keyAt(UiPoint point) const;

    int m_offset = 0;
    int m_height = 0;
    RECT m_iconMargins;
    UiPoint m_titleMargin;
    std::string m_titleFontName = "defaultstringcontrol";
    UiPoint m_labelMargin;
    std::string m_labelFontName = "defaultstringcontrol";
    std::string m_keyFrameName;
    std::string m_titleFrameName;
    RECT m_titleFrameOffset;
    CTextState* m_titleFont = nullptr;
    CTextState* m_labelFont = nullptr;
    Slots m_slots;
    // The slots as this program loaded or last saved them: what it changed since is what a save applies
    // over a file that another program wrote meanwhile.
    SharedRecords m_savedSlots;
    // Where the right button last went down or up on the bar: the key its menu is for.
    UiPoint m_menuPoint;
    // The key the left button went down on, -1 for none: only a release over that key runs it.
    int m_pressedKey = -1;
    int m_editedSlot = -1;
    // The session's keys were loaded (and so may be saved) since the last definition reset.
    bool m_loaded = false;
    int m_caret = 0;
    int m_hoveredKey = -1;
    int m_hoveredBank = -1;
};

// The hot-key file of a role, relative to the data directory; empty in the launcher. Campaign and
// identity pass through the file-name encoding; so does the ruleset's name, which need not be a valid
// folder name.
std::string hotKeyFileName(ENetMode mode, const std::string& campaign, const std::string& identityId,
                           const std::string& rulesetName);

// Set by the identities: the id of the active identity (empty when none).
void setHotKeyIdentity(const std::string& identityId);

extern CHotKeyBar gHotKeyBar;
