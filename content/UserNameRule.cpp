#include "content/UserNameRule.h"

#include "base/NodeName.h"
#include "protocol/NetManager.h"

namespace
{
// What a name may hold (the host's rule also takes the middle dot and letters from 192 up).
constexpr const char* kUse = ": use letters, digits, '-', '_' or ':'.";

std::string quoted(char c)
{
    return c == ' ' ? std::string("a blank") : "'" + std::string(1, c) + "'";
}
} // namespace

std::string whyUserNameRefused(const std::string& name)
{
    const std::string filtered = makeNodeName(name);
    const std::string shown = "The name '" + name + "'";
    switch (CNetManager::checkNameForm(name, filtered))
    {
    case ENameRefusal::None:
        return std::string();
    case ENameRefusal::Empty:
        return "The name is empty: type a name.";
    case ENameRefusal::TooLong:
        return "The name is longer than " + std::to_string(CNetManager::kMaxUserNameLength) +
               " characters: shorten it.";
    default:
        break;
    }
    // The rule puts "id-" before a leading digit and "_" before a leading "xml".
    if (filtered.size() != name.size())
        return name[0] >= '0' && name[0] <= '9'
                   ? shown + " cannot begin with a digit: begin it with a letter."
                   : shown + " cannot begin with 'xml'.";
    size_t at = 0;
    while (at < name.size() && name[at] == filtered[at])
        ++at;
    const char c = name[at];
    // A character a name holds, only not first.
    if (at == 0 && isNodeName(std::string{'a', c}))
        return shown + " cannot begin with " + quoted(c) + ": begin it with a letter.";
    // The name field shows a letter it cannot take as '?'.
    return shown + " cannot hold " + quoted(c) + (c == '?' ? " (nor a letter shown as '?')" : "") + kUse;
}
