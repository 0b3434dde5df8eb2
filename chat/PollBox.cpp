/*
 * Keeps the votes of a poll by user name and shows them as a grid of icons, with one layout shared
 * by all boxes. New and received polls start their names at 0; a click sends the next vote to the
 * host, and recordVote is what stores a vote that has been cast. Measuring, drawing and the
 * tooltip each work out the grid afresh from the size of the empty icon and the margin, so a
 * change to the spacing in one must be made in the others. They walk the same sorted map, which
 * keeps an icon and its name matched.
 */
#include "chat/PollBox.h"

#include "chat/ChatSessionSeam.h"
#include "chat/DieBox.h"
#include "io/DataNode.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

SPollBoxLayout gPollBoxLayout;

std::shared_ptr<CPollBox> CPollBox::createNew()
{
    auto box = std::make_shared<CPollBox>();
    box->m_pollId = gPollBoxLayout.nextPollId;
    // Stops at the largest int, as overflow of a signed counter is undefined.
    if (gPollBoxLayout.nextPollId < INT_MAX)
        ++gPollBoxLayout.nextPollId;
    std::vector<std::string> names;
    CNetManager::getConnectedUserNames(names);
    for (const std::string& name : names)
        box->m_votes.emplace(name, 0);
    return box;
}

std::shared_ptr<CPollBox> CPollBox::createReceived(int32_t pollId)
{
    // The id is taken as it comes and the counter is left alone: only the host gives the ids its players
    // see (it gives a client's poll one of its own), and a count from one of them would set it back.
    auto box = std::make_shared<CPollBox>();
    box->m_pollId = pollId;
    std::vector<std::string> names;
    // A host knows the connected users itself, while a client asks the chat session. With neither
    // source the map starts empty, and recordVote adds names as votes come in.
    if (CNetManager::isHost())
        CNetManager::getConnectedUserNames(names);
    else if (chatSessionSeam().get())
        names = chatSessionSeam()->activeUserNames();
    for (const std::string& name : names)
    {
        if (box->m_votes.size() < kMaxVoters)
            box->m_votes.emplace(name, 0);
    }
    return box;
}

void CPollBox::recordVote(const std::string& userName, int32_t vote)
{
    if (userName.empty())
        return;
    auto found = m_votes.find(userName);
    // A known name can change its vote even when the map is full; the limit stops new names alone.
    if (found != m_votes.end())
        found->second = vote;
    else if (m_votes.size() < kMaxVoters)
        m_votes.emplace(userName, vote);
}

// With a negative icon the cycle is 0, 1, 2, 0; without one it is 0, 1, 0. An unexpected value
// also goes back to 0.
int32_t CPollBox::nextVote(int32_t current)
{
    if (current == 0)
        return 1;
    if (current == 1 && !gPollBoxLayout.negativeIconName.empty())
        return 2;
    return 0;
}

void CPollBox::vote()
{
    const std::string& self = gLocalUser.getName();
    if (!CNetManager::isClient() || self.empty())
        return;
    // emplace leaves an existing vote alone and adds the user with 0 if absent, so the next vote
    // has a starting point. The new vote goes into the message and not into the map.
    const int32_t current = m_votes.emplace(self, 0).first->second;
    CNetMessage message("POLLQ");
    message.writeInt(m_pollId);
    message.writeInt(nextVote(current));
    message.writeString(self);
    CNetManager::sendToHost(message);
}

namespace
{
const char* voteWord(int32_t vote)
{
    return vote == 1 ? "yes" : vote == 2 ? "no" : "no vote yet";
}

// The grid of icons as drawn: the number of columns in a box of that width, icons w wide.
int pollColumns(const RECT& box, int w)
{
    // Matches the width from measure: a box 100 wide with margin 10 and icons 20 wide gives 80 /
    // 20 + 1 = 5 columns. Callers must rule out a width of 0 before the division.
    return std::max(1, int(box.right - box.left - 2 * gPollBoxLayout.margin) / w + 1);
}
} // namespace

std::string CPollBox::tooltipAt(const RECT& box, int x, int y) const
{
    CBitmap* empty = gResourceTable.findIcon(gPollBoxLayout.emptyIconName);
    const int w = empty ? empty->getWidth() : 0;
    const int h = empty ? empty->getHeight() : 0;
    const std::string& self = gLocalUser.getName();
    const bool voter = CNetManager::isClient() && !self.empty();
    const std::string cycle = gPollBoxLayout.negativeIconName.empty() ? "yes, once more: no vote"
                                                                      : "yes, again: no, once more: no vote";
    if (w > 0 && h > 0)
    {
        const int columns = pollColumns(box, w);
        int index = 0;
        for (const auto& [name, vote] : m_votes)
        {
            // The point is the icon's centre, as in draw. With 5 columns, index 7 falls in column
            // 2 of row 1, both counted from 0.
            const int cx = box.left + gPollBoxLayout.margin + (index % columns) * w;
            const int cy = box.top + gPollBoxLayout.margin + (index / columns) * h;
            ++index;
            // Doubling the distance avoids halving an odd size: at width 15, a distance of 7 hits
            // and 8 misses. On an edge shared by two icons the earlier name wins.
            if (std::abs(x - cx) * 2 > w || std::abs(y - cy) * 2 > h)
                continue;
            if (voter && name == self)
                return std::string("Your vote: ") + voteWord(vote) + ". Click to vote: " + cycle + ".";
            return name + ": " + voteWord(vote);
        }
    }
    std::string text = "Votes, one circle each:";
    for (const auto& [name, vote] : m_votes)
        text += "\n" + name + ": " + voteWord(vote);
    if (voter)
        text += "\nClick your own circle to vote.";
    return text;
}

void CPollBox::measure(CChatEntry*, int& width, int& height, int availableWidth)
{
    const int margin = gPollBoxLayout.margin;
    width = height = 2 * margin;
    CBitmap* icon = gResourceTable.findIcon(gPollBoxLayout.emptyIconName);
    const int w = icon ? icon->getWidth() : 0;
    const int h = icon ? icon->getHeight() : 0;
    if (w <= 0 || h <= 0)
        return;
    // Icons are centred on grid points, so n columns add n - 1 icon widths to the margins. With
    // 110 available, margin 10 and width 20, this gives 110 / 20 = 5 columns; 7 votes then need (7
    // + 4) / 5 = 2 rows and a width of 20 + 80 = 100.
    const int rawColumns = (w + availableWidth - 2 * margin) / w;
    const int columns = std::max(1, rawColumns);
    const int count = std::max(1, int(m_votes.size()));
    const int rows = (count + columns - 1) / columns;
    if (rows > 1)
    {
        width += w * (columns - 1);
        height += h * (rows - 1);
    }
    else
        width += w * (count - 1);
}

void CPollBox::draw(CChatEntry*, CGraphics& graphics, const RECT& box, const RECT* clip)
{
    const int margin = gPollBoxLayout.margin;
    CBitmap* empty = gResourceTable.findIcon(gPollBoxLayout.emptyIconName);
    const int w = empty ? empty->getWidth() : 0;
    const int h = empty ? empty->getHeight() : 0;
    int columns = 1;
    int right = box.left;
    if (w > 0 && !m_votes.empty())
    {
        // As measured: the grid points between the margins, one per icon width plus the first.
        columns = pollColumns(box, w);
        // Ends the frame at the last column in use: 3 votes with margin 10 and width 20 reach 20 +
        // 40 = 60 from the left.
        right = box.left + 2 * margin + w * (int(std::min<size_t>(m_votes.size(), size_t(columns))) - 1);
    }
    if (clip &&
        (box.left < clip->left || box.left >= clip->right || box.top < clip->top || box.top >= clip->bottom))
        return;
    if (CBitmapFrame* frame = gResourceTable.findFrame(gPollBoxLayout.frameName))
        frame->draw(graphics, RECT{box.left, box.top, right, box.bottom}, 0xffffffff, clip);
    CBitmap* positive = gResourceTable.findIcon(gPollBoxLayout.positiveIconName);
    CBitmap* negative = gResourceTable.findIcon(gPollBoxLayout.negativeIconName);
    const bool host = CNetManager::isHost();
    int x = box.left + margin;
    int y = box.top + margin;
    int column = 0;
    for (const auto& [name, vote] : m_votes)
    {
        // Values other than 1 and 2 show the empty icon, in line with voteWord.
        CBitmap* icon = vote == 1 ? positive : vote == 2 ? negative : empty;
        const uint32_t colour = host || name == gLocalUser.getName() ? 0xffffffffu : 0x7fffffffu;
        // A missing bitmap leaves a gap, but the position still advances, so later icons stay
        // where tooltipAt looks for them.
        if (icon)
            graphics.drawBitmap(icon, x - icon->getWidth() / 2, y - icon->getHeight() / 2, colour, clip);
        if (++column >= columns)
        {
            column = 0;
            x = box.left + margin;
            y += h;
        }
        else
            x += w;
    }
}

void parsePollBoxDefinition(CDataNode& element)
{
    if (CDataNodePtr frame = element.getChild("frame"))
        if (const char* name = frame->getTextOrAttribute("name"))
            gPollBoxLayout.frameName = name;
    if (CDataNodePtr margin = element.getChild("margin"))
    {
        int32_t value = 0;
        const char* text = margin->getChildTextOrAttribute("value");
        // A margin element without a readable value sets 0, whereas absent names leave the earlier
        // ones standing.
        gPollBoxLayout.margin = text && parseChatInteger(text, value) ? value : 0;
    }
    if (CDataNodePtr icons = element.getChild("icons"))
    {
        if (const char* name = icons->getChildTextOrAttribute("empty"))
            gPollBoxLayout.emptyIconName = name;
        // "checked" takes precedence; "positive" is read when it is absent.
        const char* positive = icons->getChildTextOrAttribute("checked");
        if (!positive)
            positive = icons->getChildTextOrAttribute("positive");
        if (positive)
            gPollBoxLayout.positiveIconName = positive;
        if (const char* name = icons->getChildTextOrAttribute("negative"))
            gPollBoxLayout.negativeIconName = name;
    }
}

// As negativeIconName is kept, nextVote goes on offering the "no" vote after a reset if it did
// before.
void resetPollBoxLayout()
{
    // The poll counter stays: the players' chats keep the polls of before a reload, and a new poll with
    // one of their ids would take their votes.
    gPollBoxLayout.margin = 0;
    gPollBoxLayout.frameName.clear();
}
