// The tokens placed on one image: their drawing order, the ids handed out, the image-wide token settings
// (token lock, scale lock, orientation count, default orientation mode) and the views that show them. The
// image value derives from it and supplies what the container needs of its owner. The host holds the truth:
// clients ask with the "...Q" messages, the host checks, applies and tells everyone with "...R".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class CDataBaseExportInfo;
class CDataBaseNode;
class CDataNode;
class CNetMessage;
class CNetUser;
class CTokenInstance;
class CTokenInterface;
class CTokenPrototype;

// How a token shows its orientation: the container's default, a turned picture, or a facing arrow.
enum class ETokenOrientationMode : int
{
    Default = 0,
    Rotation = 1,
    Facing = 2,
};

class CTokenContainer
{
public:
    static constexpr int kDefaultOrientationCount = 8;
    // Caps on counts read from peers and files, checked before anything is allocated.
    static constexpr int kMaxOrientationCount = 360;
    static constexpr size_t kMaxTokens = 100000;

    CTokenContainer();
    virtual ~CTokenContainer();
    CTokenContainer(const CTokenContainer&) = delete;
    CTokenContainer& operator=(const CTokenContainer&) = delete;

    // --- What the owner supplies -------------------------------------------------------------------------
    // Redraws the image and, for local changes, records that its data changed.
    virtual void onTokensChanged(bool fromNetwork) = 0;
    // Whether a point of the picture is revealed to players by the mask.
    virtual bool isPointUnmasked(int x, int y) const = 0;
    virtual bool hasMask() const = 0;
    // The image node's path ("@" and the module name for a module's node): the first field of every message.
    virtual std::string getPath() const = 0;
    virtual CDataBaseNode* getNode() const = 0;
    // Host: whether the image is shared with the named user (who then receives its tokens and may ask for
    // changes to them).
    virtual bool isSharedWith(const std::string& userName) const = 0;
    // Host: sends the image's value (which carries the orientation settings) to the users holding it.
    virtual void sendValueToHolders() {}

    // --- Tokens --------------------------------------------------------------------------------------------
    // Host or fromNetwork: creates and places a token (an existing id returns that token); a client only
    // asks the host and gets none.
    CTokenInstance* addToken(const std::shared_ptr<CTokenPrototype>& prototype, int x, int y, int id,
                             bool fromNetwork, bool silent);
    void insertInstance(CTokenInstance* instance, int x, int y, int id, bool fromNetwork, bool silent);
    // Takes a token out without deleting it (a token moved to another image); returns it or none.
    CTokenInstance* detachToken(int id);
    void deleteToken(int id, bool fromNetwork, bool destroy);
    void deleteAllTokens(bool fromNetwork);
    // No messages, no notifications: the owner's destructor.
    void destroyAllTokens();
    CTokenInstance* findToken(int id) const;
    // The tokens in drawing order (the last one is drawn on top).
    const std::vector<CTokenInstance*>& getTokens() const;
    // Moves a token to the end of the list (drawn on top).
    void bringToTop(CTokenInstance* token);
    // Counts every change of the list (a token added, taken out or brought to the top).
    uint64_t getListChanges() const { return m_listChanges; }

    void getTargetingTokenIds(std::set<int>& out, int id) const;
    void pruneTargets();

    // --- Image-wide settings ---------------------------------------------------------------------------
    void setTokenLock(int lock);
    int getTokenLock() const { return m_tokenLock; }
    void setScaleLock(int lock, float scale);
    int getScaleLock() const { return m_scaleLock; }
    float getLockScale() const { return m_lockScale; }
    void setOrientationCount(int count, bool silent);
    int getOrientationCount() const { return m_orientationCount; }
    void setDefaultOrientationMode(int mode, bool silent);
    int getDefaultOrientationMode() const { return m_defaultOrientationMode; }
    int getIdCounter() const { return m_idCounter; }

    // --- Views -------------------------------------------------------------------------------------------
    void addObserver(CTokenInterface* observer);
    void removeObserver(CTokenInterface* observer);
    const std::set<CTokenInterface*>& getObservers() const { return m_observers; }
    void announceToken(CTokenInstance* token);

    // --- Replication ---------------------------------------------------------------------------------------
    // Host: every token the user may see, with its full state, then the lock settings; no user is every
    // connected user.
    void sendAllToUser(CNetUser* user) const;
    // Host: whether the user receives this token (the image is shared with them and the token is visible).
    bool mayUserSee(const std::string& userName, const CTokenInstance* token) const;
    // Host: sends a token message to every user who may see the token (every user the image is shared
    // with when token is null).
    void sendToViewers(const CNetMessage& message, const CTokenInstance* token) const;
    // Host: the token became visible or hidden; clients that gain or lose it get it added or deleted.
    void onTokenVisibilityChanged(CTokenInstance* token, bool wasVisible);
    void updateMaskVisibility();

    // --- XML form --------------------------------------------------------------------------------------
    void readXml(CDataNode* tokens);
    // exportInfo non-null: a module export, which carries only the image-wide settings.
    void writeXml(std::ostream& out, int indent, const CDataBaseExportInfo* exportInfo);

    // --- Motion: every 30 ms ---------------------------------------------------------------------------
    // Steps the tokens that are not at rest: a map whose tokens stand still costs nothing per token.
    void stepTokenMotion();
    // A token of this container left its rest (its position, destination or waypoints changed), or
    // leaves the container.
    void startMotion(CTokenInstance* token);
    void stopMotion(CTokenInstance* token);
    size_t getMovingTokenCount() const;

    // The host, or a session without a network: the user whose changes apply at once.
    static bool actsAsHost();

    // The image value of the database node at the path, or none (a container outside the database, such
    // as a stand-in, is found by its own path).
    static CTokenContainer* findByPath(const std::string& path);
    static void destroyAllTokenWidgets();
    static void announceAllTokens();
    static void announceModuleTokens(const std::string& moduleName);
    static void bindAllPrototypes();
    static void stepAllTokenMotion();
    // The registry registered a new object under a prototype's path (or none): placed tokens take it, or let
    // go of the old one and keep its path.
    static void replacePrototypeInAll(CTokenPrototype* oldPrototype,
                                      const std::shared_ptr<CTokenPrototype>& newPrototype);
    // Registers the token message handlers with the network manager.
    static void registerMessageHandlers();

    // Message receivers (the sender: the host's user for what the host sends and its own deliveries).
    static void handleTOKAQ(CNetMessage& message, CNetUser& sender);
    static void handleTOKAR(CNetMessage& message, CNetUser& sender);
    static void handleTOKDQ(CNetMessage& message, CNetUser& sender);
    static void handleTOKDR(CNetMessage& message, CNetUser& sender);
    static void handleTOKLR(CNetMessage& message, CNetUser& sender);
    static void handleTOKSR(CNetMessage& message, CNetUser& sender);
    static void handleTOKUQ(CNetMessage& message, CNetUser& sender);
    static void handleTOKUR(CNetMessage& message, CNetUser& sender);

private:
    void writeTokenMessage(CNetMessage& message, const char* code) const;
    // The token a "TOKUQ" or "TOKUR" names (read up to its id); none when unknown, logged when cut short.
    static CTokenInstance* readUpdatedToken(CNetMessage& message, CNetUser& sender);

    // Drawing order, with an index by id: moving a token to the top and finding one cost the same however
    // many tokens the image holds. getTokens gives the order as a vector, rebuilt after changes.
    std::list<CTokenInstance*> m_tokenList;
    std::unordered_map<int, std::list<CTokenInstance*>::iterator> m_tokenIndex;
    mutable std::vector<CTokenInstance*> m_tokens;
    mutable bool m_tokensChanged = false;
    uint64_t m_listChanges = 0;
    int m_tokenLock = 0;
    int m_scaleLock = 0;
    float m_lockScale = 1.0f;
    int m_orientationCount = kDefaultOrientationCount;
    int m_defaultOrientationMode = 0;
    std::set<CTokenInterface*> m_observers;
    int m_idCounter = 0;
    // The tokens in motion, in the order they set off; each knows its place. During a step a token that
    // leaves is only cleared from its place, and the step closes the gaps.
    std::vector<CTokenInstance*> m_moving;
    bool m_stepping = false;
    bool m_movingGaps = false;
};
