// The road of a chat message from whoever made it to the chat windows that show it, and the receivers
// of the chat, poll, clear, bell and out-of-band messages of the peer protocol.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CChatMessage;
class CNetMessage;
class CNetUser;

// What became of a chat message handed over to be sent.
enum class EChatSend
{
    Sent,
    // Secret, or outside a network session: shown in the local chat alone.
    ShownHere,
    // Longer than one network message holds: nothing sent, and the sender told so.
    TooLong,
    NoChatWindow,
};

// Shows a secret message or one outside a network session locally; otherwise sends it (a client to the
// host, the host to everyone or to the named users, the empty name being the host itself). On the host a
// name reaches the connected user it reads as (the login rule: "ann" reaches Ann), and `reached`, when
// given, gets the names of the users the message went to: every connected user's for no recipients or
// an empty set.
EChatSend sendChatMessage(const CChatMessage& message, const std::set<std::string>* recipients = nullptr,
                          std::vector<std::string>* reached = nullptr);
EChatSend transmitChatMessage(const CChatMessage& message, const std::set<std::string>* recipients = nullptr,
                              std::vector<std::string>* reached = nullptr);
// How many chat messages were refused as too long since the program started: a sender that hands a
// line on through other code can tell whether it was.
uint64_t tooLongChatCount();

// A number said in the chat with a die box that shows it: by the sender when one is given, else by the
// current identity in the system font, else by the user out of character.
CChatMessage makeNumberMessage(const std::string& text, int32_t number, const std::string& sender);
// Sends an out-of-band message (string pairs in key order) to the recipients (empty: everyone), read on
// the host as the chat's are.
void sendOOBMessage(const std::map<std::string, std::string>& pairs, const std::set<std::string>& recipients);
// The host clears every chat: "CHCLR" to every user, then its own window.
void broadcastClearChat();
// "BELLR" with the sound (0 information, 1 error) to every connected user.
void broadcastBell(uint8_t sound);

// Registers the receivers with the network manager's dispatcher.
void installChatMessageHandlers();

// The receivers (tests call them with messages as the dispatcher would).
void handleChatMessage(CNetMessage& message, CNetUser& sender);
void handlePrivateChatMessage(CNetMessage& message, CNetUser& sender);
void handleOOBMessage(CNetMessage& message, CNetUser& sender);
void handlePollVoteMessage(CNetMessage& message, CNetUser& sender);
void handlePollResultMessage(CNetMessage& message, CNetUser& sender);
void handleClearChatMessage(CNetMessage& message, CNetUser& sender);
void handleBellMessage(CNetMessage& message, CNetUser& sender);
