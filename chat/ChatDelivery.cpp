#include "chat/ChatDelivery.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/Session.h"
#include "base/ShownName.h"
#include "base/TextCompare.h"
#include "chat/ChatMessage.h"
#include "chat/ChatSessionSeam.h"
#include "chat/ChatWindow.h"
#include "chat/CommManager.h"
#include "chat/DieBox.h"
#include "chat/PollBox.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "platform/Sound.h"
#include "protocol/IdentityLookup.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <string>
#include <vector>

namespace
{
// An out-of-band message from a peer holds at most this many pairs.
constexpr uint32_t kMaxOOBPairs = 4096;

bool isOwnSender(const std::string& name, const std::string& user)
{
    if (name == user)
        return true;
    IIdentityLookup* identities = identityLookupSeam().get();
    return identities != nullptr && identities->ownsIdentityLabel(user, name);
}

// A player's text with every run of blanks made one space; line breaks stay. However a window wraps it,
// such a run no longer carries the rest of a line to where a line begins.
std::string foldBlankRuns(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text)
    {
        const bool isBlank = c == ' ' || c == '\t' || c == '\xA0';
        if (isBlank && blank)
            continue;
        blank = isBlank;
        out += isBlank ? ' ' : c;
    }
    return out;
}

// What the host does with a client's line.
enum class EClientLine
{
    Refused,
    Accepted,
    // Put into the client's own form: to be shown and relayed as changed.
    Normalised,
};

// A roll of the random command as the player's own program makes it: an out-of-character line without a
// sender, "<speaker> rolled a <r> of <n>.", with a die box without dice that holds r.
bool isRandomRoll(const CChatMessage& chat, std::string& speaker)
{
    if (chat.mode != "ooc" || chat.getBoxKind() != EChatBoxKind::Dice)
        return false;
    const auto* box = static_cast<const CDieBox*>(chat.box.get());
    const size_t rolled = chat.text.rfind(" rolled a ");
    if (!box->getDice().empty() || rolled == std::string::npos || rolled == 0)
        return false;
    const int32_t r = box->getModifier();
    const std::string rest = chat.text.substr(rolled + 10);
    const std::string prefix = std::to_string(r) + " of ";
    if (r < 1 || rest.compare(0, prefix.size(), prefix) != 0 || rest.back() != '.')
        return false;
    const std::string count = rest.substr(prefix.size(), rest.size() - prefix.size() - 1);
    if (count.empty() || count.size() > 10 || count.find_first_not_of("0123456789") != std::string::npos ||
        count[0] == '0' || std::stoll(count) < r)
        return false;
    speaker = chat.text.substr(0, rolled);
    return true;
}

// The most words a mood may hold. A mood is a word or two ("grim", "out of breath"); a longer one is left
// out whole, unread, so that reading a mood costs no more than a few of them.
constexpr size_t kMaxMoodWords = 16;

// A word of a mood (a run of characters that a name is compared by), its keys and where it stands.
struct SMoodWord
{
    SNameKeys keys;
    size_t begin = 0;
};

// The mood's words; false when it holds more than kMaxMoodWords.
bool readMoodWords(const std::string& mood, std::vector<SMoodWord>& words)
{
    bool inWord = false;
    for (size_t at = 0; at < mood.size(); ++at)
    {
        const SNameKeys keys = nameKeys(std::string(1, mood[at]));
        if (keys.empty())
        {
            inWord = false;
            continue;
        }
        if (!inWord)
        {
            if (words.size() == kMaxMoodWords)
                return false;
            words.push_back({SNameKeys(), at});
        }
        inWord = true;
        words.back().keys.shape += keys.shape;
        words.back().keys.letters += keys.letters;
    }
    return true;
}

// Why a mood may not be shown beside the user's name, or empty when it may. It shows in brackets after the
// sender ("Al (grim): ..."), so what it holds reads as part of the line's head: it may not show another
// user's or character's name wherever that stands in it, whatever stands between its letters ("afk)
// Zoe (grim" shows "Al (afk) Zoe (grim): ..."), nor a chat form's own words around the user's own name
// ("ooc) Al whispers (to Zoe").
std::string whyMoodLeftOut(const std::string& mood, const std::string& user)
{
    std::vector<SMoodWord> words;
    if (!readMoodWords(mood, words))
        return "it holds more than " + std::to_string(kMaxMoodWords) + " words";
    IIdentityLookup* identities = identityLookupSeam().get();
    const SNameKeys ownName = nameKeys(user);
    for (size_t first = 0; first < words.size(); ++first)
    {
        SNameKeys run;
        for (size_t last = first; last < words.size(); ++last)
        {
            run.shape += words[last].keys.shape;
            run.letters += words[last].keys.letters;
            if (CNetManager::isNameTaken(run, user))
                return "it reads as someone else's name";
        }
        for (const std::string& speaker : chatFormSpeakers(mood.substr(words[first].begin)))
            if (nameKeys(speaker).matches(ownName) ||
                (identities != nullptr && identities->ownsIdentityLabel(user, speaker)))
                return "it reads as a line of the chat's own form";
    }
    return std::string();
}

// The host shows and relays a client's line only under that user's own name or one of its own characters;
// a line with a longer sender, like "Ann whispers", must begin with such a name. A sender is read in the
// form it is shown in (blanks made plain and single, invisible characters gone), and one with a line break
// or another control character is refused; the text's runs of blanks become one space each. The game master's
// narration and the system's notices (the system font without a sender) are the host's alone. The system font
// (and with it the system's colour) under a sender becomes the chat font, and a line without a sender goes
// under the user's name, unless it is an emote that begins with one of the user's own names ("Cyra waves") or
// a roll of the random command under one of them ("Cyra rolled a 3 of 6.").
EClientLine checkClientLine(CChatMessage& chat, CNetUser& sender)
{
    CNetUser* client = CNetManager::asClient(sender);
    if (client == nullptr)
        return EClientLine::Accepted;
    const std::string& user = client->getName();
    auto beginsWithOwnName = [&user](const std::string& text)
    {
        if (isOwnSender(text, user))
            return true;
        for (size_t space = text.find(' '); space != std::string::npos; space = text.find(' ', space + 1))
            if (isOwnSender(text.substr(0, space), user))
                return true;
        return false;
    };
    // The mood shows beside the sender: "Cyra (grim): ...".
    std::string shownSender = chat.sender;
    std::string shownMood = chat.mood;
    const bool readable = cleanShownName(shownSender) && cleanShownName(shownMood);
    std::string why;
    if (chat.mode == "system" || chat.mode == "story")
        why = "the host's own form ('" + chat.mode + "')";
    else if (!readable)
        why = "sent as '" + nameForLog(chat.sender) +
              (chat.mood.empty() ? std::string() : " (" + nameForLog(chat.mood) + ")") +
              "' (a line break or a control character in the name)";
    else if (chat.sender.empty() && equalsIgnoringCase(chat.font, "systemfont"))
        why = "the host's own form (the system font without a sender)";
    else if (!shownSender.empty() && !beginsWithOwnName(shownSender))
        why = "sent as '" + shownSender + "'";
    if (!why.empty())
    {
        logMessage("Dropped a chat line from '" + user + "': " + why, kLogNetwork, kLogWarning);
        // The sender's own chat shows a line only when the host sends it back: say why this one does not
        // come.
        CChatMessage notice;
        notice.text = "Your chat line was not delivered: " + why + ".";
        notice.mode = "system";
        notice.font = "systemfont";
        CNetMessage out("CHATR");
        notice.writeWire(out);
        CNetManager::sendToUser(out, client);
        return EClientLine::Refused;
    }
    EClientLine result = EClientLine::Accepted;
    if (const std::string whyNot = shownMood.empty() ? std::string() : whyMoodLeftOut(shownMood, user);
        !whyNot.empty())
    {
        logMessage("The mood of a chat line from '" + user + "' left out: '" + shownMood + "' (" + whyNot +
                       ")",
                   kLogNetwork, kLogNotice);
        shownMood.clear();
    }
    std::string shownText = foldBlankRuns(chat.text);
    if (shownSender != chat.sender || shownMood != chat.mood || shownText != chat.text)
    {
        chat.sender = shownSender;
        chat.mood = shownMood;
        chat.text = std::move(shownText);
        result = EClientLine::Normalised;
    }
    bool hostsForm = false;
    if (equalsIgnoringCase(chat.font, "systemfont"))
    {
        chat.font = "chatfont";
        hostsForm = true;
    }
    std::string roller;
    const bool ownRoll = isRandomRoll(chat, roller) && isOwnSender(roller, user);
    if (chat.sender.empty() && !ownRoll && !(chat.mode == "emote" && beginsWithOwnName(chat.text)))
    {
        chat.sender = user;
        hostsForm = true;
    }
    if (hostsForm)
    {
        result = EClientLine::Normalised;
        logMessage("A chat line from '" + user + "' in the host's own form goes under its own name and font",
                   kLogNetwork, kLogNotice);
    }
    // The host gives every poll of the session its id: a client counts from 0 again in each program it
    // starts, and a vote for a poll goes by its id alone.
    if (chat.getBoxKind() == EChatBoxKind::Poll)
    {
        chat.box = CPollBox::createNew();
        result = EClientLine::Normalised;
    }
    return result;
}

void shareShortcutNodes(const CChatMessage& message, const std::set<std::string>* recipients)
{
    if (!CNetManager::isHost() || gCampaignRoot == nullptr)
        return;
    for (const CChatShortcut& shortcut : message.shortcuts)
    {
        if (shortcut.className == "url" || shortcut.recordName.empty())
            continue;
        CDataBaseNode* node = gCampaignRoot->findNodeByPath(shortcut.recordName, false);
        if (node == nullptr)
            continue;
        if (recipients)
        {
            for (const std::string& name : *recipients)
                if (!name.empty())
                    node->addHolder(name, EAccessFlags::None);
        }
        else if (gSession.getRulesetVersion() < 3000)
        {
            // A line to everyone reaches whoever is present: no give to any of them.
            CNetUser::CNoGiveScope everyone;
            std::vector<std::string> names;
            CNetManager::getConnectedUserNames(names);
            for (const std::string& name : names)
                node->addHolder(name, EAccessFlags::Silent);
        }
        else
            node->setPublic(true, EAccessFlags::None);
    }
}
uint64_t gTooLongChats = 0;

// On the host each recipient name becomes the name of the connected user it reads as ("ash" reaches Ash,
// as the login rule would have refused a second name that reads alike); a name that reads as nobody stays
// as it was and reaches no one. The names of the users reached go to `reached`: for no names, everyone
// connected.
std::set<std::string> resolveChatRecipients(const std::set<std::string>* names,
                                            std::vector<std::string>* reached)
{
    std::set<std::string> resolved;
    if (names == nullptr || names->empty())
    {
        if (reached)
            CNetManager::getConnectedUserNames(*reached);
        return resolved;
    }
    for (const std::string& name : *names)
    {
        CNetUser* user = name.empty() ? nullptr : CNetManager::findConnectedUserReadAs(name);
        const bool added = resolved.insert(user ? user->getName() : name).second;
        if (user && added && reached)
            reached->push_back(user->getName());
    }
    return resolved;
}

// Names the question the vote went to, so that a log shows which poll counted it.
void logVote(int32_t pollId, const std::string& user, int32_t vote, const CChatMessage* poll)
{
    const std::string votes = "'" + user + "' votes " + std::to_string(vote);
    if (poll)
        logMessage("Poll " + std::to_string(pollId) + " ('" + peerTextForLog(poll->text) + "'): " + votes,
                   kLogNetwork, kLogNotice);
    else
        logMessage("Poll " + std::to_string(pollId) + ", which this chat does not hold: " + votes,
                   kLogNetwork, kLogNotice);
}
} // namespace

EChatSend sendChatMessage(const CChatMessage& message, const std::set<std::string>* recipients,
                          std::vector<std::string>* reached)
{
    if (gChatWindow == nullptr)
        return EChatSend::NoChatWindow;
    const ENetMode mode = gSession.getNetMode();
    if ((mode != kNetModeHost && mode != kNetModeClient) || message.secret || !CNetManager::hasSession())
    {
        gChatWindow->addMessage(message, false);
        return EChatSend::ShownHere;
    }
    return transmitChatMessage(message, recipients, reached);
}

uint64_t tooLongChatCount()
{
    return gTooLongChats;
}

EChatSend transmitChatMessage(const CChatMessage& message, const std::set<std::string>* recipients,
                              std::vector<std::string>* reached)
{
    const bool host = CNetManager::isHost();
    const char* code = host || gSession.getNetMode() == kNetModeLocal ? "CHATR"
                       : recipients                                   ? "MESGQ"
                                                                      : "CHATQ";
    CNetMessage out(code);
    message.writeWire(out);
    // What did not fit would be left out and read as empty: a line of the sender's name and nothing else on
    // every screen.
    if (out.isWriteCut())
    {
        ++gTooLongChats;
        logMessage("A chat message too long for one network message was not sent (" +
                       std::to_string(message.text.size()) + " characters of text, sender of " +
                       std::to_string(message.sender.size()) + ")",
                   kLogNetwork, kLogNotice);
        addSystemMessage("Your chat line was not sent: it is too long for one message.");
        return EChatSend::TooLong;
    }
    std::set<std::string> resolved;
    if (host)
    {
        resolved = resolveChatRecipients(recipients, reached);
        if (recipients)
            recipients = &resolved;
    }
    shareShortcutNodes(message, recipients);
    CNetManager::sendToUsers(out, recipients);
    if (host && recipients == nullptr && message.getBoxKind() == EChatBoxKind::Poll)
    {
        const auto* poll = static_cast<const CPollBox*>(message.box.get());
        for (const auto& [name, vote] : poll->getVotes())
        {
            CNetMessage result("POLLR");
            result.writeInt(poll->getPollId());
            result.writeInt(vote);
            result.writeString(name);
            CNetManager::broadcast(result, nullptr);
        }
    }
    return EChatSend::Sent;
}

void sendOOBMessage(const std::map<std::string, std::string>& pairs, const std::set<std::string>& names)
{
    const std::set<std::string> recipients =
        CNetManager::isHost() ? resolveChatRecipients(&names, nullptr) : names;
    const ENetMode mode = gSession.getNetMode();
    const char* code = mode == kNetModeHost || mode == kNetModeLocal ? "COOBR"
                       : recipients.empty()                          ? "COOBQ"
                                                                     : "COOBS";
    CNetMessage out(code);
    out.writeInt(int32_t(pairs.size()));
    size_t bytes = 0;
    for (const auto& [key, value] : pairs)
    {
        out.writeString(key);
        out.writeString(value);
        bytes += key.size() + value.size();
    }
    // What did not fit would be left out: the others would read its fields as empty.
    if (out.isWriteCut())
    {
        logMessage("An out-of-band message too long for one network message was not sent (" +
                       std::to_string(pairs.size()) + " fields, " + std::to_string(bytes) + " bytes)",
                   kLogNetwork, kLogNotice);
        return;
    }
    CNetManager::sendToUsers(out, &recipients);
}

void broadcastClearChat()
{
    if (!CNetManager::isHost())
        return;
    CNetMessage clear("CHCLR");
    CNetManager::broadcast(clear, nullptr);
    if (gChatWindow)
        gChatWindow->clearEntries();
}

void broadcastBell(uint8_t sound)
{
    CNetMessage bell("BELLR");
    bell.writeByte(sound);
    CNetManager::broadcast(bell, nullptr);
}

void handleChatMessage(CNetMessage& message, CNetUser& sender)
{
    if (gChatWindow == nullptr)
        return;
    CChatMessage chat;
    if (!chat.readWire(message, EChatWireForm::Full))
        return;
    const EClientLine check = checkClientLine(chat, sender);
    if (check == EClientLine::Refused)
        return;
    if (check == EClientLine::Accepted)
    {
        gChatWindow->addMessage(chat, true);
        CNetManager::relayQueryToOthers(message, nullptr);
        return;
    }
    // The line in its new form (a sender added) may no longer fit: cut, it would reach the players empty.
    CNetMessage normalised("CHATQ");
    chat.writeWire(normalised);
    if (normalised.isWriteCut())
    {
        logMessage("A chat line from '" + sender.getName() +
                       "' dropped: too long for one message in its new form",
                   kLogNetwork, kLogNotice);
        return;
    }
    gChatWindow->addMessage(chat, true);
    CNetManager::relayQueryToOthers(normalised, nullptr);
}

void handlePrivateChatMessage(CNetMessage& message, CNetUser& sender)
{
    if (gChatWindow == nullptr)
        return;
    CChatMessage chat;
    chat.readWire(message, EChatWireForm::UpToIcons);
    if (checkClientLine(chat, sender) == EClientLine::Refused)
        return;
    gChatWindow->addMessage(chat, true);
}

void handleOOBMessage(CNetMessage& message, CNetUser&)
{
    const uint32_t count = message.readCount(kMaxOOBPairs);
    std::map<std::string, std::string> pairs;
    for (uint32_t i = 0; i < count && !message.isAtEnd(); ++i)
    {
        std::string key = message.readString();
        std::string value = message.readString();
        if (!key.empty())
            pairs[std::move(key)] = std::move(value);
    }
    gCommManager.fireReceiveOOBMessage(pairs);
    CNetManager::relayQueryToOthers(message, nullptr);
}

void handlePollVoteMessage(CNetMessage& message, CNetUser& sender)
{
    if (gChatWindow == nullptr)
        return;
    const int32_t pollId = message.readInt();
    const int32_t vote = message.readInt();
    const std::string user = message.readString();
    if (user.empty())
        return;
    if (user != sender.getName())
    {
        logMessage("Dropped a vote for '" + user + "' sent by '" + sender.getName() + "'", kLogNetwork,
                   kLogWarning);
        return;
    }
    logVote(pollId, user, vote, gChatWindow->recordPollVote(pollId, user, vote));
    CNetManager::relayQueryToOthers(message, nullptr);
}

void handlePollResultMessage(CNetMessage& message, CNetUser&)
{
    if (gChatWindow == nullptr)
        return;
    const int32_t pollId = message.readInt();
    const int32_t vote = message.readInt();
    const std::string user = message.readString();
    if (user.empty())
        return;
    logVote(pollId, user, vote, gChatWindow->recordPollVote(pollId, user, vote));
}

void handleClearChatMessage(CNetMessage&, CNetUser&)
{
    if (gChatWindow)
        gChatWindow->clearEntries();
}

void handleBellMessage(CNetMessage& message, CNetUser&)
{
    const uint8_t sound = message.readByte();
    if (message.isBad() || sound > 1)
        return;
    qmplat::playSoundFile(gProgramDir + (sound == 0 ? "sounds/information.wav" : "sounds/error.wav"));
}

void installChatMessageHandlers()
{
    CNetManager::setMessageHandler("CHATQ", handleChatMessage);
    CNetManager::setMessageHandler("CHATR", handleChatMessage);
    CNetManager::setMessageHandler("MESGQ", handlePrivateChatMessage);
    CNetManager::setMessageHandler("COOBQ", handleOOBMessage);
    CNetManager::setMessageHandler("COOBS", handleOOBMessage);
    CNetManager::setMessageHandler("COOBR", handleOOBMessage);
    CNetManager::setMessageHandler("POLLQ", handlePollVoteMessage);
    CNetManager::setMessageHandler("POLLR", handlePollResultMessage);
    CNetManager::setMessageHandler("CHCLR", handleClearChatMessage);
    CNetManager::setMessageHandler("BELLR", handleBellMessage);
}

CChatMessage makeNumberMessage(const std::string& text, int32_t number, const std::string& sender)
{
    CChatMessage message;
    message.text = text;
    std::string label;
    std::string mood;
    if (!sender.empty())
        message.sender = sender;
    else if (currentChatIdentity(label, mood))
    {
        message.sender = label;
        message.font = "systemfont";
    }
    else
    {
        message.sender = gLocalUser.getName();
        message.font = "oocfont";
    }
    auto box = std::make_shared<CDieBox>();
    box->setModifier(number);
    message.box = box;
    return message;
}
