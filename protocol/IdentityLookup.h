// Who is who in a session, for the subsystems beside the identity manager (the chat, polls, pointers and
// dice): the identities of every user with their owners, labels and colours. The identity manager in
// network/ implements it; app/ installs it.
#pragma once

#include "base/Seam.h"
#include "base/ShownName.h"

#include <cstdint>
#include <string>
#include <vector>

struct SIdentityFacts
{
    std::string id;
    std::string label;
    std::string owner;
    // Red in the low byte (0xAABBGGRR).
    uint32_t colour = 0xFFFFFFFF;
    bool active = false;
};

class IIdentityLookup
{
public:
    virtual ~IIdentityLookup() = default;
    // False when no identity has that id.
    virtual bool findIdentityFacts(const std::string& id, SIdentityFacts& out) = 0;
    // The owner's active identity; false when it has none.
    virtual bool findActiveIdentityFacts(const std::string& owner, SIdentityFacts& out) = 0;
    // Whether one of the owner's identities, active or not, carries that label as the owner's copy shows
    // it (a character without a name yet shows as unnamed, or by its id before its label arrives).
    virtual bool ownsIdentityLabel(const std::string& owner, const std::string& label)
    {
        (void)owner;
        (void)label;
        return false;
    }
    // Whether an identity of a user other than the owner carries a label that reads as this one.
    virtual bool isLabelOfOthers(const std::string& label, const std::string& owner)
    {
        (void)label;
        (void)owner;
        return false;
    }
    // The same for the keys of a label (nameKeys).
    virtual bool isLabelKeysOfOthers(const SNameKeys& keys, const std::string& owner)
    {
        (void)keys;
        (void)owner;
        return false;
    }
    // Host: a user logged in under the name, which wins over the labels of other users' characters that
    // read as it (or as it speaking in one of the chat's forms): each such label is reset, logged and told
    // to every user.
    virtual void resetLabelsTakingName(const std::string& userName) { (void)userName; }
    // The local user's name and every identity owner, sorted by byte order, without duplicates.
    virtual void getActiveUserNames(std::vector<std::string>& names) = 0;
    // Stores the colour (alpha forced to 0xFF) and tells scripts; nothing for an unknown id.
    virtual void setIdentityColor(uint32_t colour, const std::string& id) = 0;
};

CSeam<IIdentityLookup>& identityLookupSeam();
