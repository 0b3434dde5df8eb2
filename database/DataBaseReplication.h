// The database messages between host and clients: "DATAR" (a node and its value), "DATAQ" (a client
// asks for its node), "DATDQ" (a client deletes its node), "DATDR" (the host deletes a node). The host
// holds the truth: it applies a client's change only to a node the client owns and passes it on to the
// node's other holders. The sending side lives on CDataBaseNode.
#pragma once

#include <string>

class CNetMessage;
class CNetUser;
struct SChangeStamp;
struct SValuePiece;

// Receivers. sender is the connection's user record on the host, none for what a client gets from the
// host. Malformed messages are logged and dropped; nothing of them is applied.
void onNetNodeUpdate(CNetMessage& message, CNetUser* sender);
void onNetNodeRequest(CNetMessage& message, CNetUser* sender);
void onNetNodeDeleteRequest(CNetMessage& message, CNetUser* sender);
void onNetNodeDelete(CNetMessage& message, CNetUser* sender);

// The node data a client may add on the host in a session, over what its nodes held before (bytes of
// value payload); past it the client's changes that would grow its data are dropped.
constexpr long long kMaxNodeDataPerUser = 32ll << 20;
// Starts every user's count of node data anew (a new database).
void forgetNodeDataWritten();

// Appends the stamp after a value's payload in a "DATAR": the number (int32), then a byte of flags (1: the
// owner's host had the node before this change; 2: the host answers an owner's deletion; 4: the payload is
// a piece of a value sent in several messages, and the piece's offset and the whole's length follow, two
// int32).
void writeChangeStamp(CNetMessage& message, const SChangeStamp& stamp, const SValuePiece* piece = nullptr);

// Client: forgets the local user's deletions that the host has not answered, and whether it answers them
// (a new database, a new host).
void forgetDeletionsAwaitingAnswer();

// Client, once the host took a reconnection (installed with the network manager): the local user's
// deletions still unanswered are asked again, and each of her changes the host was not seen to hold is
// checked against the host's copy and sent again when it was lost.
void askAgainAfterReconnection();

// Installs the four receivers with the network manager's dispatcher.
void registerDatabaseMessageHandlers();

// Host: everything the user is entitled to (public nodes and nodes it holds) in the campaign and every
// module database, each subtree once; called when a client has finished joining.
void sendDatabaseToUser(CNetUser* user);
