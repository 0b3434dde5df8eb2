// The drag data of everything the user drags, drops or fires from a hot key, and of every dice throw: a
// typed bundle with a description and icon, a database path, a list of shortcuts and numbered slots that
// hold a number, a string, a shortcut, dice with their results, metadata and a script value. One drag may
// carry several alternative payloads as a chain of base data objects, each with its own type and slots;
// a receiver selects the one it understands by type. Scripts see it as "dragdata".
#pragma once

#include "script/ScriptBase.h"
#include "windows/DragDataSeam.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CDataBaseNode;
class CDataNode;
class CTokenPrototype;

class CDragDropToken : public CScriptBase, public IDragDropData
{
public:
    // Slot indexes from scripts, hot-key files and tables are held within [0, kMaxSlots - 1].
    static constexpr int kMaxSlots = 1000;
    static constexpr size_t kMaxDicePerSlot = 60;

    CDragDropToken();
    ~CDragDropToken() override;

    // IDragDropData.
    std::string getType() const override;
    void resetType() override;
    void setCurrentSlot(int slot) override;
    bool hasDice() const override;
    void
    forEachDie(const std::function<void(const std::string& dieName, uint32_t colour)>& visit) const override;
    // Appends the name of a die the tray already holds (nothing is added to the tray).
    void addHeldDie(const std::string& name);
    std::string getDisplayText() const override;
    bool getShortcut(std::string& className, std::string& recordPath) const override;
    const CBitmap* getIconBitmap() const override { return root().m_icon; }
    std::vector<const CBitmap*> getDieIcons() const override;
    const CBitmap* getTokenPicture() const override;
    double getRawNumber() const override { return getNumberData(true); }
    void addDiceFrom(const IDragDropData& other) override;
    void addDie(const std::string& name) override;
    void clearSecret() override { m_secret = false; }
    bool selectType(const std::string& type) override;
    double getNumber() const override { return getNumberData(false); }
    void setType(const std::string& type) override { m_type = type; }
    void setNumber(double number) override { setNumberData(float(number)); }
    void setDatabasePath(const std::string& path) override { root().m_databasePath = path; }
    void setDescription(const std::string& text) override { root().m_description = text; }
    std::string getDescription() const override { return root().m_description; }
    void setShortcut(const std::string& className, const std::string& recordPath) override
    {
        setShortcutData(className, recordPath);
    }
    void setIcon(CBitmap* icon) override { root().m_icon = icon; }
    std::string getString() const override { return getStringData(); }
    void setString(const std::string& text) override { setStringData(text); }
    int pushScriptObject(lua_State* L) override;
    // Token drags: the picture and the moved token of the current slot.
    std::shared_ptr<CTokenPrototype> getTokenPrototype() const override;
    void setTokenPrototype(std::shared_ptr<CTokenPrototype> prototype) override;
    CTokenInstance* getTokenInstance() const override;
    void setTokenInstance(CTokenInstance* token) override;
    bool hasTokenPrototype() const override { return getTokenPrototype() != nullptr; }
    bool getTokenPictureSize(int& width, int& height) const override;
    void drawTokenPicture(CGraphics& graphics, int x, int y) const override;
    bool removeTokenInstance(CTokenInstance* tokenInstance) override;
    // Every slot of the chain that shows the old picture shows the new one.
    void replaceTokenPrototype(CTokenPrototype* oldPrototype,
                               const std::shared_ptr<CTokenPrototype>& newPrototype) override;
    // The prototype registered for the path (made when missing); nothing changes when there is none.
    void setTokenPrototypeByName(const std::string& path);

    // CScriptBase.
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;

    // Root-level data.
    void setIconByName(const std::string& name);
    const std::string& getIconName() const { return root().m_iconName; }
    const std::string& getDatabasePath() const { return root().m_databasePath; }
    void setDatabaseNode(CDataBaseNode* node);
    CDataBaseNode* getDatabaseNode() const;
    const std::string& getSpeaker() const { return m_speaker; }
    void setSpeaker(const std::string& speaker) { m_speaker = speaker; }

    // Object-level data.
    const std::string& getOwnType() const { return m_type; }
    void addShortcut(const std::string& className, const std::string& recordName);
    const std::vector<std::pair<std::string, std::string>>& getShortcutList() const { return m_shortcuts; }
    int getSlotCount() const override;
    int getCurrentSlot() const { return current().m_slot; }
    // Replaces the base data of the current object by a new empty object and returns it.
    CDragDropToken* createBaseData();
    CDragDropToken* getBaseData() const { return m_baseData.get(); }
    void reset();
    void copyFrom(const CDragDropToken& other);
    bool isSecret() const { return m_secret; }
    void setSecret(bool secret) { m_secret = secret; }
    bool isHotkeyingDisabled() const { return m_hotkeyingDisabled; }
    void setHotkeyingDisabled(bool disabled) { m_hotkeyingDisabled = disabled; }
    void setRawNumbers(bool raw) { m_rawNumbers = raw; }
    // The settled results of a throw: (die name's shape, result) pairs taken in order per die name.
    void applyDieResults(std::vector<std::pair<std::string, int32_t>> results);

    // Per-slot data of the current object's current slot.
    float getNumberData(bool raw) const;
    void setNumberData(float number);
    // A number drag: some object of the chain from here is of type "number", or the current slot holds a
    // number and no dice. Asking selects nothing: the getters that ask change no current object.
    bool isNumberDrag() const;
    // Whether the current slot holds a number (a number drag may carry none).
    bool hasNumberData() const;
    std::string getStringData() const;
    void setStringData(const std::string& text);
    std::string getSlotType() const;
    void setSlotType(const std::string& type);
    bool getShortcutData(std::string& className, std::string& recordName) const;
    void setShortcutData(const std::string& className, const std::string& recordName);
    std::vector<std::string> getDieNames() const;
    std::vector<int32_t> getDieResults() const;
    void clearDice();
    std::string getMetaData(const std::string& key) const;
    void setMetaData(const std::string& key, const std::string& value);
    std::map<std::string, std::string> getMetaDataMap() const;
    // The value on top of the script stack becomes the slot's custom data.
    void setCustomData(lua_State* L);
    void pushCustomData(lua_State* L) const;

    // The hot-key file form; reading is false when the element held nothing usable.
    void writeXml(std::ostream& out, int indent) const;
    void writeXml(std::string& out, int indent) const override;
    bool readXml(CDataNode& element) override;
    // What the hot-key bar keeps of a drag.
    std::unique_ptr<IDragDropData> copy() const override;
    void setRawNumber(bool raw) override { setRawNumbers(raw); }
    bool isHotKeyDisabled() const override { return isHotkeyingDisabled(); }
    void setHotKeyDisabled(bool disabled) override { setHotkeyingDisabled(disabled); }
    bool hasCustomData() const override;
    // The script-table form at the stack index (the object is reset first).
    void readTable(lua_State* L, int index);

    // The script methods (for tests pinning names).
    static const SScriptMethod* dragDataScriptMethods(int& count);
    // With a destroyed object's face on top of the stack: gives it the methods of drag data that do
    // nothing, so that a script that kept the object after its drag ended calls them harmlessly.
    static void makeFaceInert(lua_State* L);

private:
    struct SSlot
    {
        std::string type;
        bool hasNumber = false;
        float number = 0;
        std::string text;
        bool hasShortcut = false;
        std::string shortcutClass;
        std::string shortcutRecord;
        std::vector<std::string> dice;
        std::vector<int32_t> results;
        std::map<std::string, std::string> metadata;
        // A reference in the script registry, or none.
        int custom = -2;
        std::shared_ptr<CTokenPrototype> prototype;
        CTokenInstance* token = nullptr;
        // A placed token alone does not make a slot: only what the hot-key file keeps does.
        bool counts() const
        {
            return !type.empty() || hasNumber || !text.empty() || hasShortcut || custom != -2 ||
                   !metadata.empty() || prototype;
        }
    };

    const CDragDropToken& root() const { return *m_root; }
    CDragDropToken& root() { return *m_root; }
    // The object whose slots the per-slot operations use: on the root the selected one, else itself.
    const CDragDropToken& current() const { return m_root == this ? *m_current : *this; }
    CDragDropToken& current() { return m_root == this ? *m_current : *this; }
    const SSlot* findSlot() const;
    SSlot& slot();
    void releaseCustomData();
    void writeData(std::ostream& out, int indent) const;
    void readData(CDataNode& data, int depth);

    int m_slot = 0;
    bool m_hotkeyingDisabled = false;
    bool m_rawNumbers = false;
    bool m_secret;
    std::string m_speaker;
    std::unique_ptr<CDragDropToken> m_baseData;
    CDragDropToken* m_root = this;
    CDragDropToken* m_current = this;
    std::string m_type = "none";
    CBitmap* m_icon = nullptr;
    std::string m_iconName;
    std::string m_description;
    std::string m_databasePath;
    std::vector<std::pair<std::string, std::string>> m_shortcuts;
    std::map<int, SSlot> m_slots;
    lua_State* m_customState = nullptr;
};

// Clamps a slot index from outside (a script's number, a file's attribute) into the slots a drag holds.
int saturatedSlot(double index);
