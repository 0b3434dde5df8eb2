// One chat message on its way from whoever made it to the chat windows that show it: the record, its two
// script-table forms and its wire form. Boxes (dice, poll) are shared by a message, its copies and the
// chat entry that shows it.
#pragma once

#include "base/Rect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
class CChatEntry;
class CGraphics;
class CNetMessage;

// The kind of an attached box as it travels on the wire.
enum class EChatBoxKind : uint8_t
{
    None = 0,
    Dice = 1,
    Poll = 2,
};

// A box drawn at the right of a chat entry.
class IChatBox
{
public:
    virtual ~IChatBox() = default;
    virtual EChatBoxKind getKind() const = 0;
    virtual void draw(CChatEntry* entry, CGraphics& graphics, const RECT& box, const RECT* clip)
    {
        (void)entry;
        (void)graphics;
        (void)box;
        (void)clip;
    }
    virtual void measure(CChatEntry* entry, int& width, int& height, int availableWidth)
    {
        (void)entry;
        (void)availableWidth;
        width = 0;
        height = 0;
    }
};

struct CChatShortcut
{
    std::string description;
    std::string className;
    std::string recordName;
};

// How a received message is read: a "MESGQ" stops after the icons.
enum class EChatWireForm
{
    Full,
    UpToIcons,
};

class CChatMessage
{
public:
    // Limits on what a peer may send; longer fields are cut, further list entries dropped.
    static constexpr size_t kMaxTextLength = 16384;
    static constexpr size_t kMaxFieldLength = 1024;
    static constexpr uint32_t kMaxIcons = 32;
    static constexpr uint32_t kMaxShortcuts = 64;
    static constexpr size_t kMaxDiceTextLength = 4096;

    std::string type;
    std::string mode;
    std::string font;
    std::string sender;
    std::string mood;
    std::string text;
    std::vector<std::string> icons;
    std::vector<CChatShortcut> shortcuts;
    bool secret = false;
    std::shared_ptr<IChatBox> box;

    EChatBoxKind getBoxKind() const { return box ? box->getKind() : EChatBoxKind::None; }

    // Reads the message table at the index (raw reads; wrong types are ignored, never an error).
    void readScriptTable(lua_State* L, int index);
    // Pushes the full table form (the argument of "onDiceTotal").
    void pushScriptTable(lua_State* L) const;
    // Pushes the icon list as scripts see it (a string for one icon, else an array); nothing pushed and
    // false when there are no icons.
    bool pushIcons(lua_State* L) const;

    void writeWire(CNetMessage& message) const;
    // False when the message carries a malformed box: the whole message is to be dropped.
    bool readWire(CNetMessage& message, EChatWireForm form);
};
