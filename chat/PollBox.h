// The poll box of a chat entry: one icon per user showing how each voted (none, yes, no). Clients vote
// by clicking it; the host records the votes and tells everyone. The ruleset's "pollbox" element gives
// the one layout of every poll box.
#pragma once

#include "chat/ChatMessage.h"

#include <cstdint>
#include <map>
#include <string>

class CDataNode;

struct SPollBoxLayout
{
    int32_t nextPollId = 0;
    std::string frameName;
    int margin = 0;
    std::string emptyIconName;
    std::string positiveIconName;
    std::string negativeIconName;
};

extern SPollBoxLayout gPollBoxLayout;

enum class EPollVote : int32_t
{
    None = 0,
    Positive = 1,
    Negative = 2,
};

class CPollBox : public IChatBox
{
public:
    // A poll never lists more voters than this (a peer's vote for a further name is dropped).
    static constexpr size_t kMaxVoters = 256;

    // A new poll of this user: the next id, an empty vote for each connected user. The host's ids are the
    // session's: it also gives each poll a client asks a new one.
    static std::shared_ptr<CPollBox> createNew();
    // A poll received from the network under its id; empty votes for the users taking part.
    static std::shared_ptr<CPollBox> createReceived(int32_t pollId);

    EChatBoxKind getKind() const override { return EChatBoxKind::Poll; }
    void draw(CChatEntry* entry, CGraphics& graphics, const RECT& box, const RECT* clip) override;
    void measure(CChatEntry* entry, int& width, int& height, int availableWidth) override;

    int32_t getPollId() const { return m_pollId; }
    const std::map<std::string, int32_t>& getVotes() const { return m_votes; }
    void recordVote(const std::string& userName, int32_t vote);
    // The local user's click: a client sends its next vote to the host; nothing changes here.
    void vote();
    // What a click turns a vote into.
    static int32_t nextVote(int32_t current);
    // The tooltip over the box drawn in the rectangle: whose vote the icon under the point shows and what
    // it is, and to the user whose icon it is, what a click does; over the rest of the box every vote.
    std::string tooltipAt(const RECT& box, int x, int y) const;

private:
    int32_t m_pollId = 0;
    std::map<std::string, int32_t> m_votes;
};

void parsePollBoxDefinition(CDataNode& element);
// The defaults again, except the icon names and the poll counter.
void resetPollBoxLayout();
