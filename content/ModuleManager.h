// The module manager (script package "Module"): the records of the modules this session knows, their
// discovery under "modules/", activating them into module roots of the database and deactivating them,
// the campaign's changes to module data in "moduledb/", the permissions and "modulestate.xml", the
// messages that tell clients about the host's modules, and the script functions and events.
#pragma once

#include "base/Seam.h"
#include "content/Module.h"
#include "database/DataBaseNodeObserver.h"
#include "io/SharedFile.h"
#include "script/ScriptBase.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct SBackgroundFile;
class CDataBaseNode;
class CNetMessage;
class CNetUser;

enum class EModuleTransfer
{
    Data = 6,
    Thumbnail = 7,
};

// How a client asks its host for a module's file ("db.xml@<module>", "thumbnail.png@<module>"). The
// downloads belong to the network layer; app/ installs it.
class IModuleDownloads
{
public:
    virtual ~IModuleDownloads() = default;
    virtual void requestModuleFile(const std::string& remoteName, EModuleTransfer type) = 0;
};
CSeam<IModuleDownloads>& moduleDownloadsSeam();

class CModuleManager : public CScriptBase, public IDataBaseNodeObserver
{
public:
    // Activation requests ("MODAQ") the host takes from one user per session; later ones are dropped.
    static constexpr int kMaxActivationRequestsPerUser = 256;

    CModuleManager();
    ~CModuleManager() override;

    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareScriptEvents() override;
    void integrityChanged(CDataBaseNode* node) override;
    void publishScriptPackage();

    // --- records and discovery ---
    static void discoverModules();
    static void addModule(const std::string& folderName, const std::string& directory,
                          const std::string& fileName, EModuleSource source);
    static CModule* findModule(const std::string& name);
    static const std::map<std::string, CModule>& modules();
    static CDataFilePtr openModuleFile(const std::string& moduleName, const std::string& relativePath);
    static void setModuleThumbnail(const std::string& moduleName, const uint8_t* bytes, uint32_t size);
    static void rememberPermission(const std::string& name, EModulePermission permission);
    // The remembered permission of a name; disallow when none is remembered.
    static EModulePermission rememberedPermission(const std::string& name);
    // A new empty record under the name (announced and requested modules).
    static CModule& createRecord(const std::string& name);
    static bool hasModuleThumbnail(const std::string& name);
    // The host has no thumbnail for the module (it answered "not found"): it is not asked for again when
    // the module's files arrive, unless the host could not send those either.
    static void markThumbnailAbsent(const std::string& moduleName);
    // Tells the database which modules the record's module stands in for.
    static void publishReplacements(const CModule& record);
    // Destroys the script face; with forget also every record. Remembered permissions stay.
    static void reset(bool forget);
    // Forgets every record, the loaded modules and the pending requests, keeping the script face (a data
    // reload keeps the scripts that hold it). Remembered permissions stay.
    static void forgetRecords();

    // --- activation and module data ---
    static void activateModule(const std::string& name, bool quiet);
    static void deactivateModule(const std::string& name);
    static void markModuleFileReceived(const std::string& fileName, const std::string& moduleName);
    // A file the activation waits for will not come (the host refused it, or it never matched the digest
    // the host announced): the activation is given up, its pending downloads cleared, and the scripts
    // hear of it through onModuleUpdated.
    static void markModuleFileFailed(const std::string& fileName, const std::string& moduleName);
    static void onThumbnailReceived(const std::string& moduleName);
    static bool isModuleLoaded(const std::string& name);
    static bool onUnloadedReference(const std::string& moduleName, const std::string& windowClass,
                                    const std::string& recordPath);
    // Host: writes the module's changes (or removes the file of a module left intact); false when the
    // write failed. saveModuleDatabases saves every loaded module and is false when any failed.
    // With later, the change file's text is taken now and the file added there, to be written off the main
    // loop (its failure logged when it is known).
    static bool saveModuleDatabase(const std::string& name, std::vector<SBackgroundFile>* later = nullptr);
    static bool saveModuleDatabases(std::vector<SBackgroundFile>* later = nullptr);
    static bool unloadModuleData(const std::string& name, uint32_t deleteMask);
    static void clearModuleDatabases();
    // Host: the file server's question whether a module file ("db.xml", "client.xml", "common.xml",
    // "thumbnail.png" or a picture) may go to a logged-in user: the module is the host's own and allowed
    // for players, whether or not the host has loaded it.
    static bool isModuleFilePublished(const std::string& user, const std::string& moduleName,
                                      const std::string& fileName);

    // --- state and permissions ---
    static void readModuleState(const std::string& path, bool campaignRelative);
    static void readModuleStateText(const char* text, const std::string& path);
    static bool writeModuleState(const std::string& path, bool campaignRelative);
    static std::string buildModuleState();
    // The modules of the state file, one record each (name, element).
    static SharedRecords moduleStateRecords();
    // The same with the modules of the shared state file that this program does not have, as read.
    static SharedRecords localModuleStateRecords();
    static void loadCampaignModuleState();
    static bool saveCampaignModuleState();
    static void loadModuleState();
    static bool saveModuleState();

    // --- replication ---
    static void buildMODSR(CNetMessage& message, const CModule& record);
    static void sendMODSR(const std::string& name, CNetUser* user);
    static void sendMODLR(CNetUser* user);
    static void sendMODAQ(const std::string& name);
    static void handleMODSR(CNetMessage& message);
    static void handleMODLR(CNetMessage& message);
    static void handleMODAQ(CNetMessage& message, const std::string& sender);
    static void applyModuleAnnouncement(const std::string& name, bool placeholder, int32_t size,
                                        EModulePermission permission, EModuleDataFile dataFiles,
                                        bool hasTokens, const ModuleDigest* digests,
                                        const std::set<std::string>& replaces,
                                        const std::string& displayName);
    static void acceptActivationRequest(const std::string& name, const std::string& displayName);
    static void forgetActivationRequests();
    // Registers the handlers of "MODSR", "MODLR" and "MODAQ" with the network manager.
    static void installMessageHandlers();

    // Fires a module event with the module name; true when a handler returned true.
    bool fireModuleEvent(const char* event, const std::string& name, bool hostRights = false);
};

extern CModuleManager gModuleManager;
