// What the input handling asks of the data carried by a drag-and-drop. The chat and dice subsystem's
// drag data (CDragDropToken) implements this interface; the mouse targets, the cursor and the main window
// procedure see drag data only through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
class CBitmap;
class CDataNode;
class CGraphics;
class CTokenInstance;
class CTokenPrototype;

class IDragDropData
{
public:
    virtual ~IDragDropData() = default;

    // "none" means no drag.
    virtual std::string getType() const = 0;
    bool isType(const std::string& type) const { return getType() == type; }
    // Makes the root data current again (the current slot becomes the first).
    virtual void resetType() {}
    virtual void setCurrentSlot(int slot) { (void)slot; }
    virtual bool hasDice() const { return false; }
    // The label shown beside the cursor.
    virtual std::string getDisplayText() const { return std::string(); }
    // A shortcut's window class and record path; false when the data holds no shortcut.
    virtual bool getShortcut(std::string& className, std::string& recordPath) const
    {
        (void)className;
        (void)recordPath;
        return false;
    }
    // Calls back with the name and colour of every die the drag data holds.
    virtual void
    forEachDie(const std::function<void(const std::string& dieName, uint32_t colour)>& visit) const
    {
        (void)visit;
    }
    // The root's icon bitmap, or none.
    virtual const CBitmap* getIconBitmap() const { return nullptr; }
    // The icons of the die shapes of every die the current part holds, in slot and list order (dice
    // without a registered shape are left out).
    virtual std::vector<const CBitmap*> getDieIcons() const { return {}; }
    // The picture of the current slot's token prototype, or none.
    virtual const CBitmap* getTokenPicture() const { return nullptr; }
    // A drag of a token: the picture's size, and drawing it centred on a point (the token's own scale on
    // an image, its facing arrow) in translucent white.
    virtual bool hasTokenPrototype() const { return false; }
    virtual bool getTokenPictureSize(int& width, int& height) const
    {
        (void)width;
        (void)height;
        return false;
    }
    virtual void drawTokenPicture(CGraphics& graphics, int x, int y) const
    {
        (void)graphics;
        (void)x;
        (void)y;
    }
    // A token drag's payload in the current slot: the picture it places and the placed token it moves
    // (none for a new token from a bag or a token field); the number of slots a multi-token drag holds.
    virtual std::shared_ptr<CTokenPrototype> getTokenPrototype() const { return nullptr; }
    virtual void setTokenPrototype(std::shared_ptr<CTokenPrototype> prototype) { (void)prototype; }
    virtual CTokenInstance* getTokenInstance() const { return nullptr; }
    virtual void setTokenInstance(CTokenInstance* token) { (void)token; }
    virtual int getSlotCount() const { return 1; }
    // Puts one die into the dice scene under the mouse (the empty name takes the scene's current die).
    virtual void addDie(const std::string& name) { (void)name; }
    virtual void clearSecret() {}
    // Drops every reference to a token instance; true when there was one.
    virtual bool removeTokenInstance(CTokenInstance* tokenInstance)
    {
        (void)tokenInstance;
        return false;
    }
    virtual void replaceTokenPrototype(CTokenPrototype* oldPrototype,
                                       const std::shared_ptr<CTokenPrototype>& newPrototype)
    {
        (void)oldPrototype;
        (void)newPrototype;
    }
    // Makes the first part of that type the current one; false when the data has none.
    virtual bool selectType(const std::string& type) { return isType(type); }
    // The current part's number.
    virtual double getNumber() const { return 0; }
    // The current part's number read raw (the Control key does not negate it).
    virtual double getRawNumber() const { return getNumber(); }
    // Fills fresh drag data from a control that starts a drag: type, number, database path, description.
    virtual void setType(const std::string& type) { (void)type; }
    virtual void setNumber(double number) { (void)number; }
    virtual void setDatabasePath(const std::string& path) { (void)path; }
    virtual void setDescription(const std::string& text) { (void)text; }
    virtual std::string getDescription() const { return getDisplayText(); }
    // Fills a "shortcut" drag: the window class and record path it links, and the icon shown with it.
    virtual void setShortcut(const std::string& className, const std::string& recordPath)
    {
        (void)className;
        (void)recordPath;
    }
    virtual void setIcon(CBitmap* icon) { (void)icon; }
    // The current part's text; filling a "string" drag sets it.
    virtual std::string getString() const { return std::string(); }
    virtual void setString(const std::string& text) { (void)text; }
    // Pushes the drag data's script object (nil when it has none); returns the number of values pushed.
    virtual int pushScriptObject(lua_State* L) = 0;

    // What the hot-key bar keeps: an independent copy (none when the data cannot be copied), the raw
    // number flag (a held Control key does not negate the number), the flags that refuse a drop, and
    // the XML form of the hot-key files (elements written at the given tab depth, each on its own line).
    virtual std::unique_ptr<IDragDropData> copy() const { return nullptr; }
    // Adds the dice of the other data's current part to this one's current slot (at most 60 a slot).
    virtual void addDiceFrom(const IDragDropData& other) { (void)other; }
    virtual void setRawNumber(bool raw) { (void)raw; }
    virtual bool isHotKeyDisabled() const { return false; }
    virtual void setHotKeyDisabled(bool disabled) { (void)disabled; }
    virtual bool hasCustomData() const { return false; }
    virtual void writeXml(std::string& out, int indent) const
    {
        (void)out;
        (void)indent;
    }
    // False when the element holds nothing usable.
    virtual bool readXml(CDataNode& element)
    {
        (void)element;
        return false;
    }
};

// The drag data that a drag source fills while its "onDragStart" or "onDrag" runs; a drag-and-drop
// begins when its type is no longer "none". The chat subsystem installs the maker of empty drag data.
using DragDataMaker = std::unique_ptr<IDragDropData> (*)();
// Gives back the maker it replaces.
DragDataMaker setDragDataMaker(DragDataMaker maker);
std::unique_ptr<IDragDropData> makeDragData();
std::unique_ptr<IDragDropData>& pendingDragData();
