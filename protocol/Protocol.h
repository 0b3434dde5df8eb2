// The peer protocol on one page: every message code, the way it travels, whether its sender must be a
// logged-in user, whether a handler takes it, and its fields in order. The network manager's dispatcher
// enforces the direction and the login from this table; the handlers only check what the table cannot
// (ownership, sharing, quotas).
#pragma once

#include <cstddef>
#include <string>

class CNetMessage;

enum class EDirection
{
    ClientToHost,
    HostToClient,
    // Sent both ways under the same code.
    BothWays,
    // The first frame of a new connection, read before it logs in; it decides the connection's use and
    // never reaches a handler.
    FirstFrame,
};

enum class ELogin
{
    // Only from a user the host lists as connected (on a client: from its host).
    Required,
    // Before any login.
    None,
};

enum class EHandling
{
    // One handler is installed for the code.
    Handler,
    // Read where it arrives (the login answers, the end of the campaign data while joining) or carries
    // nothing to handle (keep-alives): no handler is installed.
    None,
};

struct SProtocolCode
{
    const char* code;
    EDirection direction;
    ELogin login;
    EHandling handling;
    // The fields in order: "[x]" is optional at the end, "count * (...)" repeats, "..." is a structure
    // described where its writer lives.
    const char* fields;
};

namespace protocol_table
{
using D = EDirection;
using H = EHandling;

// clang-format off
inline constexpr SProtocolCode kCodes[] = {
    // Connections and the session
    {"CONNQ", D::FirstFrame,   ELogin::None,     H::None,    "string name, string password, byte major, byte minor, [byte build]"},
    {"RCONQ", D::FirstFrame,   ELogin::None,     H::None,    "string name, string password, byte major, byte minor, [byte build, [string reconnection key]]"},
    {"FILEX", D::FirstFrame,   ELogin::None,     H::None,    "nothing; an HTTP request for the file server follows on the connection"},
    {"CONNR", D::HostToClient, ELogin::None,     H::None,    "byte major, byte minor, byte result, [byte build, session facts, [string file token, [string reconnection key]]] (read by the joining client)"},
    {"RCONR", D::HostToClient, ELogin::Required, H::Handler, "byte major, byte minor, byte result"},
    {"NULLR", D::BothWays,     ELogin::Required, H::None,    "nothing (keep-alive)"},
    {"CON2Q", D::ClientToHost, ELogin::Required, H::Handler, "nothing (the client is ready for the game)"},
    {"EXITQ", D::ClientToHost, ELogin::Required, H::Handler, "nothing"},
    {"EXITR", D::HostToClient, ELogin::Required, H::Handler, "[byte reason: 1 = the host removed this user]"},
    {"CNDBQ", D::ClientToHost, ELogin::Required, H::Handler, "nothing (asks for the campaign data)"},
    {"CNDBR", D::HostToClient, ELogin::Required, H::Handler, "cstring owner, cstring path, digest, int size"},
    {"CNDCR", D::HostToClient, ELogin::Required, H::Handler, "cstring extension, cstring path, digest, int size, int loadOrder"},
    {"CNDER", D::HostToClient, ELogin::Required, H::None,    "nothing (the end of the campaign data, read while joining)"},
    {"MODSR", D::HostToClient, ELogin::Required, H::Handler, "cstring name, int placeholder, int size, int permission, int dataFiles, int loaded, int hasTokens, digest db, digest client, digest common, int count * (cstring replaced), cstring displayName"},
    {"MODLR", D::HostToClient, ELogin::Required, H::Handler, "nothing (the module list is complete)"},
    {"MODAQ", D::ClientToHost, ELogin::Required, H::Handler, "cstring name, cstring displayName"},

    // Identities and users
    {"IDENQ", D::ClientToHost, ELogin::Required, H::Handler, "string name, string listPath, string labelPath, int hasCharacter"},
    {"IDENR", D::HostToClient, ELogin::Required, H::Handler, "int result, string name, string id, int hasCharacter"},
    {"LGINR", D::HostToClient, ELogin::Required, H::Handler, "string id, string owner, byte hasCharacter"},
    {"IDEAQ", D::BothWays,     ELogin::Required, H::Handler, "string owner, string id"},
    {"IDEAR", D::HostToClient, ELogin::Required, H::Handler, "string owner, string id (a client's activation relayed)"},
    {"IDELR", D::HostToClient, ELogin::Required, H::Handler, "string id, string label"},
    {"LGOTQ", D::ClientToHost, ELogin::Required, H::Handler, "string id"},
    {"LGOTR", D::HostToClient, ELogin::Required, H::Handler, "string id"},
    {"IDLSQ", D::ClientToHost, ELogin::Required, H::Handler, "dword request, string listPath, string fields"},
    {"IDLSR", D::HostToClient, ELogin::Required, H::Handler, "dword request, string child, int count * (byte kind 0 | 1 float | 2 string)"},
    {"CHINQ", D::ClientToHost, ELogin::Required, H::Handler, "string user, int state"},
    {"CHINR", D::HostToClient, ELogin::Required, H::Handler, "string user, int state"},
    {"CHPDQ", D::ClientToHost, ELogin::Required, H::Handler, "byte index, byte count, int total, int size, string id, size bytes"},
    {"CHPRQ", D::ClientToHost, ELogin::Required, H::Handler, "string identity"},
    {"CHPRR", D::HostToClient, ELogin::Required, H::Handler, "string identity, digest"},

    // Chat, dice and the chat window's extras
    {"CHATQ", D::ClientToHost, ELogin::Required, H::Handler, "string type, string sender, string font, string text, string mood, string mode, int count * (string icon), int count * (string description, string class, string record), byte box kind, [box]"},
    {"CHATR", D::HostToClient, ELogin::Required, H::Handler, "as CHATQ"},
    {"MESGQ", D::ClientToHost, ELogin::Required, H::Handler, "as CHATQ, read up to the icons"},
    {"COOBQ", D::ClientToHost, ELogin::Required, H::Handler, "int count * (string key, string value)"},
    {"COOBS", D::ClientToHost, ELogin::Required, H::Handler, "int count * (string key, string value) (to named users)"},
    {"COOBR", D::HostToClient, ELogin::Required, H::Handler, "int count * (string key, string value)"},
    {"POLLQ", D::ClientToHost, ELogin::Required, H::Handler, "int poll, int vote, string user"},
    {"POLLR", D::HostToClient, ELogin::Required, H::Handler, "int poll, int vote, string user"},
    {"CHCLR", D::HostToClient, ELogin::Required, H::Handler, "nothing"},
    {"BELLR", D::HostToClient, ELogin::Required, H::Handler, "byte sound"},
    {"CLRPR", D::HostToClient, ELogin::Required, H::Handler, "dword colour * 4"},
    {"DIETQ", D::ClientToHost, ELogin::Required, H::Handler, "die state records (see DieStateRecord)"},
    {"DIETR", D::HostToClient, ELogin::Required, H::Handler, "die state records (see DieStateRecord)"},

    // The database
    {"DATAR", D::BothWays,     ELogin::Required, H::Handler, "string path, byte type, string owner, int public, [value payload, [int owner's change number, byte flags: 1 = the host had the node, 2 = the host answers deletions]]"},
    {"DATAQ", D::ClientToHost, ELogin::Required, H::Handler, "string path"},
    {"DATDQ", D::ClientToHost, ELogin::Required, H::Handler, "string path, [byte 1 = answer the deletion]"},
    {"DATDR", D::HostToClient, ELogin::Required, H::Handler, "string path, [byte kind: 1 = the host deleted the module record, 2 = the answer to the user's own deletion]"},

    // Shared windows and control values
    {"WINCR", D::HostToClient, ELogin::Required, H::Handler, "string class, string path, int width, int height"},
    {"WINBQ", D::ClientToHost, ELogin::Required, H::Handler, "string class, string path, int width, int height"},
    {"WINCQ", D::ClientToHost, ELogin::Required, H::Handler, "string class, string parentPath"},
    {"WINDQ", D::HostToClient, ELogin::Required, H::Handler, "string class, string path"},
    {"WINVQ", D::ClientToHost, ELogin::Required, H::Handler, "string window key, int open"},
    {"CTLVQ", D::ClientToHost, ELogin::Required, H::Handler, "string class, string path, string control"},
    {"CTLVR", D::HostToClient, ELogin::Required, H::Handler, "string class, string path, string control, the control's value"},

    // Images, tokens and pointers
    {"IMGAR", D::ClientToHost, ELogin::Required, H::Handler, "byte loaded, string path, digest"},
    {"IMGLR", D::HostToClient, ELogin::Required, H::Handler, "string path, byte lock"},
    {"IMLAR", D::HostToClient, ELogin::Required, H::Handler, "string path, int id, bool public, int x, int y, string class, string record"},
    {"IMLDR", D::HostToClient, ELogin::Required, H::Handler, "string path, int id"},
    {"IMSTQ", D::ClientToHost, ELogin::Required, H::Handler, "string path, int layer, int shape, int mode, int count * (int x, int y), [int count * (int weight)]"},
    {"IMSTR", D::HostToClient, ELogin::Required, H::Handler, "as IMSTQ"},
    {"IMSSQ", D::ClientToHost, ELogin::Required, H::Handler, "string path, int layer"},
    {"IMSSR", D::HostToClient, ELogin::Required, H::Handler, "string path, int layer, string snapshot"},
    {"IMSAQ", D::ClientToHost, ELogin::Required, H::Handler, "string snapshot"},
    {"TOKAQ", D::ClientToHost, ELogin::Required, H::Handler, "string container, string picture, int x, int y"},
    {"TOKAR", D::HostToClient, ELogin::Required, H::Handler, "string container, int id, string picture, int x, int y"},
    {"TOKDQ", D::ClientToHost, ELogin::Required, H::Handler, "string container, int id"},
    {"TOKDR", D::HostToClient, ELogin::Required, H::Handler, "string container, int id"},
    {"TOKUQ", D::ClientToHost, ELogin::Required, H::Handler, "string container, int id, int mask, the fields the mask names"},
    {"TOKUR", D::HostToClient, ELogin::Required, H::Handler, "string container, int id, int mask, the fields the mask names (with underlays)"},
    {"TOKLR", D::HostToClient, ELogin::Required, H::Handler, "string container, int lock"},
    {"TOKSR", D::HostToClient, ELogin::Required, H::Handler, "string container, int lock, float scale"},
    {"TOKHQ", D::ClientToHost, ELogin::Required, H::Handler, "string picture, digest"},
    {"TOKHR", D::HostToClient, ELogin::Required, H::Handler, "string picture, int status"},
    {"TLIBR", D::HostToClient, ELogin::Required, H::Handler, "string picture"},
    {"PNTRQ", D::ClientToHost, ELogin::Required, H::Handler, "string image, string owner, int colour, int id, int type, string customType, int startX, int startY, int endX, int endY"},
    {"PNTRR", D::HostToClient, ELogin::Required, H::Handler, "as PNTRQ"},
    {"PNTDQ", D::ClientToHost, ELogin::Required, H::Handler, "string image, string owner, int id"},
    {"PNTDR", D::HostToClient, ELogin::Required, H::Handler, "string image, string owner, int id"},
    {"PNTCQ", D::ClientToHost, ELogin::Required, H::Handler, "string identity, dword colour"},
    {"PNTCR", D::HostToClient, ELogin::Required, H::Handler, "string identity, dword colour"},
};
// clang-format on
} // namespace protocol_table

inline constexpr const auto& kProtocolCodes = protocol_table::kCodes;

// The entry of the message's code, or null for a code the protocol does not have.
const SProtocolCode* findProtocolCode(const CNetMessage& message);
const SProtocolCode* findProtocolCode(const std::string& code);
// The entry's place in kProtocolCodes.
size_t protocolCodeIndex(const SProtocolCode& entry);
