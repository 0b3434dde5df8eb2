/*
 * Converts a chat message between its C++ form, the Lua table that scripts see and the network
 * payload. The script side reads keys raw and leaves a plain text field as it was when its key is
 * missing or of another type. The wire side is positional: the writer and the reader must handle
 * the same fields in the same order, and the reader limits what it keeps and rejects a box it
 * cannot accept. The secret flag is exchanged with scripts but is not part of the payload.
 */
#include "chat/ChatMessage.h"

#include "base/Log.h"
#include "base/Session.h"
#include "chat/DieBox.h"
#include "chat/PollBox.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"

#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
// A string or number field read raw; false for any other value.
bool rawText(lua_State* L, int table, const char* key, std::string& out)
{
    lua_pushstring(L, key);
    lua_rawget(L, table);
    const int type = lua_type(L, -1);
    const bool text = type == LUA_TSTRING || type == LUA_TNUMBER;
    if (text)
    {
        // The conversion changes a number to a string only in the stack slot, not in the table.
        // Taking the length as well keeps text with embedded zero bytes whole.
        size_t length = 0;
        const char* value = lua_tolstring(L, -1, &length);
        out.assign(value, length);
    }
    lua_pop(L, 1);
    return text;
}

int32_t truncated(double value)
{
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so both are
    // handled before the cast: 2.9 gives 2, -2.9 gives -2, 1e12 gives 2147483647 and NaN gives 0.
    if (std::isnan(value))
        return 0;
    return int32_t(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
}

void setField(lua_State* L, const char* key, const std::string& value)
{
    // Expects the target table on top of the stack; once the value is pushed, the table is at -2.
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

std::string capped(std::string text, size_t limit)
{
    // The limit counts bytes, and longer text is cut rather than refused.
    if (text.size() > limit)
        text.resize(limit);
    return text;
}
} // namespace

void CChatMessage::readScriptTable(lua_State* L, int index)
{
    // A relative index would point elsewhere as soon as a key is pushed, so it is made absolute:
    // with five values on the stack, -1 becomes 5. Pseudo-indices, at or below LUA_REGISTRYINDEX,
    // stay as they are.
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    // Only the host takes the secrecy keys from the script's table; elsewhere the flag keeps its
    // value.
    const bool host = CNetManager::isHost();
    if (host)
    {
        lua_pushstring(L, "secret");
        lua_rawget(L, index);
        if (!lua_isnil(L, -1))
            secret = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
    }
    rawText(L, index, "type", type);
    rawText(L, index, "text", text);
    rawText(L, index, "sender", sender);
    rawText(L, index, "mood", mood);
    rawText(L, index, "font", font);
    rawText(L, index, "mode", mode);

    lua_pushstring(L, "icon");
    lua_rawget(L, index);
    if (lua_istable(L, -1))
    {
        const int icon = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, icon) != 0)
        {
            const int valueType = lua_type(L, -1);
            if (valueType == LUA_TSTRING || valueType == LUA_TNUMBER)
            {
                // lua_tolstring on a copy: converting the value in place would confuse lua_next.
                lua_pushvalue(L, -1);
                size_t length = 0;
                const char* name = lua_tolstring(L, -1, &length);
                icons.emplace_back(name, length);
                lua_pop(L, 1);
            }
            // Pops the value but leaves the key, which lua_next needs to find the next entry.
            lua_pop(L, 1);
        }
    }
    else if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
    {
        size_t length = 0;
        const char* name = lua_tolstring(L, -1, &length);
        icons.assign(1, std::string(name, length));
    }
    lua_pop(L, 1);

    lua_pushstring(L, "shortcuts");
    lua_rawget(L, index);
    if (lua_istable(L, -1))
    {
        const int list = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, list) != 0)
        {
            // List entries that are not tables are skipped.
            if (lua_istable(L, -1))
            {
                const int entry = lua_gettop(L);
                CChatShortcut shortcut;
                rawText(L, entry, "description", shortcut.description);
                rawText(L, entry, "class", shortcut.className);
                rawText(L, entry, "recordname", shortcut.recordName);
                shortcuts.push_back(std::move(shortcut));
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);

    lua_pushstring(L, "dice");
    lua_rawget(L, index);
    if (lua_istable(L, -1))
    {
        // The box is built aside and replaces the message's box only at the end, so a table
        // without a "dice" list leaves an existing box alone.
        auto dice = std::make_shared<CDieBox>();
        const int list = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, list) != 0)
        {
            if (lua_istable(L, -1))
            {
                const int die = lua_gettop(L);
                std::string shape;
                rawText(L, die, "type", shape);
                lua_pushstring(L, "result");
                lua_rawget(L, die);
                // A die whose result is missing or not a number is still added, marked as having
                // no result.
                const int32_t result =
                    lua_type(L, -1) == LUA_TNUMBER ? truncated(lua_tonumber(L, -1)) : CDieBox::kNoResult;
                lua_pop(L, 1);
                dice->addDie(result, shape, false);
            }
            lua_pop(L, 1);
        }
        lua_pushstring(L, "diemodifier");
        lua_rawget(L, index);
        if (lua_type(L, -1) == LUA_TNUMBER)
            dice->setModifier(truncated(lua_tonumber(L, -1)));
        lua_pop(L, 1);
        if (host)
        {
            // For a message with dice, "dicesecret" overrides the "secret" read above. When it is
            // absent, a ruleset version below 3000 makes the roll secret: with version 2000, a
            // table holding secret = false and dice still ends up secret.
            lua_pushstring(L, "dicesecret");
            lua_rawget(L, index);
            if (!lua_isnil(L, -1))
                secret = lua_toboolean(L, -1) != 0;
            else if (gSession.getRulesetVersion() < 3000)
                secret = true;
            lua_pop(L, 1);
        }
        lua_pushstring(L, "dicedisplay");
        lua_rawget(L, index);
        if (lua_type(L, -1) == LUA_TNUMBER)
        {
            const int32_t display = truncated(lua_tonumber(L, -1));
            // A display mode outside 0 to 4 is ignored and the box keeps its default.
            if (display >= 0 && display <= 4)
                dice->setDisplayMode(display);
        }
        lua_pop(L, 1);
        box = std::move(dice);
    }
    lua_pop(L, 1);
}

bool CChatMessage::pushIcons(lua_State* L) const
{
    // Pushes exactly one value when it returns true and nothing when it returns false, so the
    // caller may set the field only on true. One icon is pushed as a plain string, several as a
    // list; the reader accepts both.
    if (icons.empty())
        return false;
    if (icons.size() == 1)
    {
        lua_pushlstring(L, icons[0].data(), icons[0].size());
        return true;
    }
    lua_createtable(L, int(icons.size()), 0);
    for (size_t i = 0; i < icons.size(); ++i)
    {
        lua_pushlstring(L, icons[i].data(), icons[i].size());
        lua_rawseti(L, -2, int(i + 1));
    }
    return true;
}

void CChatMessage::pushScriptTable(lua_State* L) const
{
    // Leaves one new table on top of the stack. The icon, shortcut and dice keys are left out when
    // there is nothing to list, so a script sees nil instead of an empty table.
    lua_newtable(L);
    lua_pushboolean(L, secret);
    lua_setfield(L, -2, "secret");
    setField(L, "type", type);
    setField(L, "text", text);
    setField(L, "sender", sender);
    setField(L, "mood", mood);
    setField(L, "font", font);
    setField(L, "mode", mode);
    if (pushIcons(L))
        lua_setfield(L, -2, "icon");
    if (!shortcuts.empty())
    {
        lua_createtable(L, int(shortcuts.size()), 0);
        for (size_t i = 0; i < shortcuts.size(); ++i)
        {
            lua_createtable(L, 0, 3);
            setField(L, "description", shortcuts[i].description);
            setField(L, "class", shortcuts[i].className);
            setField(L, "recordname", shortcuts[i].recordName);
            lua_rawseti(L, -2, int(i + 1));
        }
        lua_setfield(L, -2, "shortcuts");
    }
    // The kind check is what makes the static_cast valid.
    if (getBoxKind() == EChatBoxKind::Dice)
    {
        const auto* dice = static_cast<const CDieBox*>(box.get());
        if (!dice->getDice().empty())
        {
            lua_createtable(L, int(dice->getDice().size()), 0);
            for (size_t i = 0; i < dice->getDice().size(); ++i)
            {
                lua_createtable(L, 0, 2);
                // The shape's name: a negated die shows as such by its negative result.
                setField(L, "type", CDieBox::shapeOf(dice->getDice()[i]));
                // The results can be fewer than the dice; a die beyond them gets no "result" key.
                if (i < dice->getResults().size())
                {
                    lua_pushnumber(L, dice->getResults()[i]);
                    lua_setfield(L, -2, "result");
                }
                lua_rawseti(L, -2, int(i + 1));
            }
            lua_setfield(L, -2, "dice");
        }
        // The modifier and display mode are set even when the box holds no dice.
        lua_pushnumber(L, dice->getModifier());
        lua_setfield(L, -2, "diemodifier");
        lua_pushnumber(L, dice->getDisplayMode());
        lua_setfield(L, -2, "dicedisplay");
    }
}

void CChatMessage::writeWire(CNetMessage& message) const
{
    // The order here is the wire format, so a change must be made in readWire too. Each list is
    // preceded by its count.
    message.writeString(type);
    message.writeString(sender);
    message.writeString(font);
    message.writeString(text);
    message.writeString(mood);
    message.writeString(mode);
    message.writeInt(int32_t(icons.size()));
    for (const std::string& icon : icons)
        message.writeString(icon);
    message.writeInt(int32_t(shortcuts.size()));
    for (const CChatShortcut& shortcut : shortcuts)
    {
        message.writeString(shortcut.description);
        message.writeString(shortcut.className);
        message.writeString(shortcut.recordName);
    }
    // The kind byte tells the reader what follows: dice travel as their text form, a poll only as
    // its id, and other kinds add nothing.
    const EChatBoxKind kind = getBoxKind();
    message.writeByte(uint8_t(kind));
    if (kind == EChatBoxKind::Dice)
        message.writeString(static_cast<const CDieBox*>(box.get())->toDiceText());
    else if (kind == EChatBoxKind::Poll)
        message.writeInt(static_cast<const CPollBox*>(box.get())->getPollId());
}

bool CChatMessage::readWire(CNetMessage& message, EChatWireForm form)
{
    // Strings from the network are cut to fixed limits before they are stored. On a false return
    // these fields have already been filled in, so the caller has to discard the message.
    type = capped(message.readString(), kMaxFieldLength);
    sender = capped(message.readString(), kMaxFieldLength);
    font = capped(message.readString(), kMaxFieldLength);
    text = capped(message.readString(), kMaxTextLength);
    mood = capped(message.readString(), kMaxFieldLength);
    mode = capped(message.readString(), kMaxFieldLength);
    // Counts are followed only while the payload holds whole entries (a string without its end is not
    // read past: a huge count would read it again and again); entries past the caps are read and dropped.
    const int32_t iconCount = message.readInt();
    for (int32_t i = 0; i < iconCount && !message.isAtEnd(); ++i)
    {
        std::string icon = message.readString();
        // Checked before storing, so an entry that ran past the payload is not kept.
        if (message.isBad())
            break;
        // Icons over the cap are still read, because the shortcut count comes after them and would
        // otherwise be read from the wrong position.
        if (icons.size() < kMaxIcons)
            icons.push_back(capped(std::move(icon), kMaxFieldLength));
    }
    // This form ends with the icons, so the message gets no shortcuts or box from the payload.
    if (form == EChatWireForm::UpToIcons)
        return true;
    const int32_t shortcutCount = message.readInt();
    for (int32_t i = 0; i < shortcutCount && !message.isAtEnd(); ++i)
    {
        CChatShortcut shortcut;
        shortcut.description = capped(message.readString(), kMaxFieldLength);
        shortcut.className = capped(message.readString(), kMaxFieldLength);
        shortcut.recordName = capped(message.readString(), kMaxFieldLength);
        if (message.isBad())
            break;
        if (shortcuts.size() < kMaxShortcuts)
            shortcuts.push_back(std::move(shortcut));
    }
    const uint8_t kind = message.readByte();
    switch (kind)
    {
    case uint8_t(EChatBoxKind::None):
        return true;
    case uint8_t(EChatBoxKind::Dice):
    {
        bool malformed = false;
        std::shared_ptr<CDieBox> dice = CDieBox::fromDiceText(message.readString(), malformed);
        if (malformed)
        {
            logMessage("Dropped a chat message with a malformed dice box", kLogNetwork, kLogWarning);
            return false;
        }
        std::string failed;
        // The parser may return no box without reporting malformed text; there is then nothing to
        // check and the message is accepted without a box.
        if (dice && !dice->resultsWithinFaces(failed))
        {
            logMessage("Dropped a chat message with a die result its die cannot show (" + failed + ")",
                       kLogNetwork, kLogWarning);
            return false;
        }
        box = std::move(dice);
        return true;
    }
    case uint8_t(EChatBoxKind::Poll):
    {
        // The poll id is a four-byte integer, so with three bytes or fewer left the message is
        // dropped before reading it.
        if (message.getPayloadLength() - message.getReadPosition() < 4)
        {
            logMessage("Dropped a chat message with a poll box without its poll", kLogNetwork, kLogWarning);
            return false;
        }
        box = CPollBox::createReceived(message.readInt());
        return true;
    }
    default:
        // The data belonging to an unknown kind cannot be interpreted, so the whole message is
        // refused.
        logMessage("Dropped a chat message with an unknown box kind " + std::to_string(kind), kLogNetwork,
                   kLogWarning);
        return false;
    }
}
