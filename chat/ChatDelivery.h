// The road of a chat message from whoever made it to the chat windows that show it, and the receivers
// of the chat, poll, clear, bell and out-of-band messages of the peer protocol.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CChatMessage;
class CNetMessage;
class CNetUser;

// Shows a secret message or one outside a network session locally; otherwise sends it (a client to the
// host, the host to everyone or to the named users, the empty name being the host itself).
void sendChatMessage(const CChatMessage& message, const std::set<std::string>* recipients = nullptr);
void transmitChatMessage(const CChatMessage& message, const std::set<std::string>* recipients = nullptr);

// A number said in the chat with a die box that shows it: by the sender when one is given, else by the
// current identity in the system font, else by the user out of character.
CChatMessage makeNumberMessage(const std::string& text, int32_t number, const std::string& sender);
// Sends an out-of-band message (string pairs in key order) to the recipients (empty: everyone).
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
