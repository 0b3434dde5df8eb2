// The identities of a session: the table of every user's identities (characters) with their labels,
// colours and the nodes they track; the protocol that asks the host for them, announces and releases
// them; the local user's own characters and their files; portraits; the users' chat states; and the
// "User" script package.
#pragma once

#include "base/ShownName.h"
#include "database/DataBaseNodeObserver.h"
#include "io/SharedFile.h"
#include "network/UserStateSeam.h"
#include "protocol/IdentityLookup.h"
#include "script/ScriptBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CDataBaseNode;
class CDataNode;
class CNetMessage;
class CNetUser;

// One identity of any user, as every peer knows it.
struct CIdentityEntry
{
    std::string id;
    std::string label;
    std::string owner;
    // Red in the low byte (0xAABBGGRR).
    uint32_t colour = 0xFFFFFFFF;
    bool active = false;
    CDataBaseNode* characterNode = nullptr;
    CDataBaseNode* labelNode = nullptr;
};

// A character of the local user's own files (or a campaign's copy of one), kept in load order.
struct CLocalIdentity
{
    std::string label;
    std::string id;
    // The campaign a read-only copy came from; empty for the local character database.
    std::string session;
    // Observed; a node without a parent belongs to this record.
    CDataBaseNode* node = nullptr;
    std::string portrait;
    bool fromCampaign = false;
    // The character's key in the local character database: made once with the character and kept in its
    // element ("key"), so that every program sharing the file tells the same character by it, however
    // either changed it. Older programs skip the attribute.
    std::string sharedKey;
};

// A request for an identity that waits for the host's answer.
struct CIdentityRequest
{
    // Registry reference of the script callback (0: none).
    int callback = 0;
    CDataBaseNode* characterNode = nullptr;
    std::string listPath;
    std::string labelPath;
};

class CIdentityManager : public CScriptBase, public IDataBaseNodeObserver, public IIdentityLookup
{
public:
    static constexpr uint32_t kPortraitChunkSize = 8000;
    static constexpr uint32_t kMaxPortraitSize = 2040000;
    static constexpr long kMaxIdentitiesPerUser = 64;
    // What the unfinished portrait uploads of all users may hold together; past it the upload that has
    // waited longest for its next chunk is given up.
    static constexpr size_t kMaxPendingPortraitBytes = 32u << 20;

    CIdentityManager();
    ~CIdentityManager() override;

    // --- script face ---------------------------------------------------------------------------------
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareScriptEvents() override;
    void publishScriptPackage();
    // When scripts close outside a running session: the script object, the entries and every pending
    // request go.
    void clear();
    // When scripts close for a reload inside a running session: the script object and the pending requests
    // go (their callbacks live in the scripts); the table of identities, which the peers share, stays.
    void closeScripts();
    static const SScriptMethod* scriptMethods(int& count);

    // --- entries -------------------------------------------------------------------------------------
    const std::vector<CIdentityEntry>& entries() const { return m_entries; }
    CIdentityEntry* findIdentity(const std::string& id);
    CIdentityEntry* findActiveIdentityOfOwner(const std::string& owner);
    void addIdentityEntry(const std::string& id, const std::string& owner);
    void removeIdentityEntry(const std::string& id);
    void setActiveIdentity(const std::string& id, const std::string& owner);
    void setIdentityLabel(const std::string& id, const std::string& label);
    void setIdentityColor(uint32_t colour, const std::string& id) override;
    void bindIdentityNodes(const std::string& id, const std::string& listPath, const std::string& labelPath);
    void getActiveUserNames(std::vector<std::string>& names) override;
    bool findIdentityFacts(const std::string& id, SIdentityFacts& out) override;
    bool findActiveIdentityFacts(const std::string& owner, SIdentityFacts& out) override;
    bool ownsIdentityLabel(const std::string& owner, const std::string& label) override;
    bool isLabelOfOthers(const std::string& label, const std::string& owner) override;
    bool isLabelKeysOfOthers(const SNameKeys& keys, const std::string& owner) override;
    void resetLabelsTakingName(const std::string& userName) override;

    // --- protocol ------------------------------------------------------------------------------------
    static void installMessageHandlers();
    // Client: stores the request (callback reference, node, paths) and sends "IDENQ". False when a
    // request of that name is pending.
    bool requestIdentity(const std::string& name, const std::string& listPath, const std::string& labelPath,
                         CDataBaseNode* characterNode, int callback);
    bool hasPendingIdentityRequest(const std::string& name) const { return m_identityRequests.count(name); }
    // Client in game: stores the callback under the next request number and sends "IDLSQ".
    void requestRemoteIdentities(const std::string& listPath, const std::string& fields, int callback);
    // Host: the whole table to a client that finished joining.
    void sendAllIdentitiesToUser(CNetUser* user);
    // Host: a user left for good; its identities end on every peer and its portrait uploads are dropped.
    void removeUserIdentities(const std::string& userName);
    void setUserState(const std::string& userName, int state, bool noSend);
    // Window references below the node whose record names begin with prefix get newPrefix + the rest after
    // prefix and digits further characters.
    static void rewriteWindowReferences(CDataBaseNode* node, const std::string& prefix, size_t digits,
                                        const std::string& newPrefix);
    static void rewriteTokenPortraitPaths(CDataBaseNode* node, const std::string& id);
    // The ruleset's character list path (its character database root).
    static std::string characterListRoot();
    // The path with its names mapped as every script and peer name is ("7" is id-7, "full name" is
    // full_name); empty unless it then is node names joined by "." (no parent steps, modules or empty
    // names).
    static std::string plainNodePath(const std::string& path);
    // The list path lies at or below the character list root.
    static bool isInsideCharacterList(const std::string& listPath);

    // --- local characters ----------------------------------------------------------------------------
    const std::vector<CLocalIdentity>& localIdentities() const { return m_localIdentities; }
    CLocalIdentity* findLocalIdentity(const CDataBaseNode* node);
    std::string makeLocalIdentityId(CDataBaseNode* listNode);
    void addLocalIdentity(CDataBaseNode* node);
    void clearLocalIdentities();
    // Returns the number of characters read.
    int readCharacterXml(CDataNode* root, const std::string& sessionName);
    int loadLocalCharacters();
    int loadClientCharacters();
    bool saveLocalCharacters(bool scriptBackup);
    // The local session's last save is done: its restore copy goes unless another program on the data
    // folder plays the ruleset alone too.
    void endLocalCharacters();
    bool saveClientCharacters();
    // The text of the local character database and of the campaign copy.
    std::string buildLocalCharacterText(bool scriptBackup) const;
    // The local character database to save over a text (theirs) another program on this data folder wrote
    // since this one read or saved it: this program's added, changed and deleted characters over theirs.
    std::string mergedLocalCharacterText(const std::string& theirs, const std::string& fileName);
    std::string buildClientCharacterText() const;

    // --- portraits -----------------------------------------------------------------------------------
    void loadPortrait(const std::string& id, const std::string& fileName, bool campaign);
    void loadCampaignPortraits();
    void sendPortraitDigest(const std::string& id, CNetUser* user);
    // The body of User.setPortrait and the portrait selection control's "activate".
    int scriptSetPortrait(lua_State* L, const char* function, const std::string& fileName);
    // Client: the file cut into "CHPDQ" chunks under the id; false when it cannot be read or is too big.
    static bool sendPortraitChunks(const std::string& fileName, const std::string& id);
    static void listPortraitFolder(const std::string& base, const std::string& folder,
                                   std::set<std::string>& files, std::set<std::string>& folders);
    static void listPortraitFilesRecursive(const std::string& base, const std::string& folder,
                                           std::set<std::string>& files);
    // Host: one chunk of an upload (index 1..count) from a sender; true when it finished a portrait.
    bool receivePortraitChunk(const std::string& sender, const std::string& id, uint32_t index,
                              uint32_t count, uint32_t total, const uint8_t* bytes, uint32_t size);
    size_t pendingPortraitUploads() const { return m_uploads.size(); }
    // Bytes the unfinished uploads hold.
    size_t pendingPortraitBytes() const
    {
        size_t bytes = 0;
        for (const auto& [key, upload] : m_uploads)
            bytes += upload.bytes;
        return bytes;
    }

    // --- observer ------------------------------------------------------------------------------------
    void nodeDeleted(CDataBaseNode* node) override;
    void nodeUpdated(CDataBaseNode* node) override;

    // Script events on the package (nothing without a script state).
    void fireIdentityActivation(const std::string& id, const std::string& owner, bool added);
    void fireIdentityStateChange(const std::string& id, const std::string& owner, const char* what,
                                 const std::string* label, bool current);
    void fireLogin(const std::string& userName, bool loggedIn);

    // Callback references in the script registry.
    static int storeScriptCallback(lua_State* L, int index);
    static void releaseScriptCallback(int reference);

    // Handlers (public for tests that deliver frames directly).
    void onIdentityQuery(CNetMessage& message, CNetUser& from);
    void onIdentityReply(CNetMessage& message);
    void onIdentityList(CNetMessage& message, CNetUser& from);
    void onIdentityListReply(CNetMessage& message);
    void onPortraitChunk(CNetMessage& message, CNetUser& from);
    void onPortraitDigest(CNetMessage& message);

private:
    // A portrait arriving in chunks: each chunk is kept as it arrives, so what the upload holds is what
    // was received.
    struct SUpload
    {
        uint32_t total = 0;
        std::vector<std::vector<uint8_t>> chunks;
        uint32_t remaining = 0;
        // The bytes of the chunks held, and when the last one came (by the count of chunks received).
        size_t bytes = 0;
        uint64_t lastChunk = 0;
    };

    void observe(CDataBaseNode* node);
    void unobserve(CDataBaseNode* node);
    void callRequestCallback(int callback, bool granted, const std::string& id);

    std::vector<CIdentityEntry> m_entries;
    // The entries' labels under each of their keys (nameKeys, made once as a label is set), with the id and
    // owner of each: a name is looked up here, never compared with every label.
    CNameIndex<std::pair<std::string, std::string>> m_labelFolds;
    void forgetLabelFold(const std::string& id);
    // The characters as this program read or last saved them, under their keys.
    void rememberSavedCharacters();
    SharedRecords localCharacterRecords() const;

    std::vector<CLocalIdentity> m_localIdentities;
    int32_t m_localIdCounter = 1;
    SharedRecords m_savedCharacters;
    // The same characters written without their keys, as a program that knows no keys writes them.
    std::vector<std::string> m_savedPlainCharacters;
    std::map<uint32_t, int> m_listRequests;
    std::map<std::string, CIdentityRequest> m_identityRequests;
    // Portrait uploads on the host, one per sender and identity.
    std::map<std::pair<std::string, std::string>, SUpload> m_uploads;
    uint64_t m_chunksReceived = 0;
};

extern CIdentityManager gIdentityManager;
