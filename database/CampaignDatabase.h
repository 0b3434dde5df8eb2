// The campaign's database in its folder: loading "db.xml" into the campaign root when a session starts
// and writing it back, the copies that guard it ("db.restore.xml" while a host session runs,
// "db.backup.<stamp>.xml" after a failed load), the other session data the same entry points load and
// save, and the writer of flat key and value files such as "campaign.xml".
#pragma once

#include "base/Seam.h"
#include "io/BackgroundFileWrite.h"

#include <functional>
#include <map>
#include <string>

class CDataBaseNode;

// What the campaign load and save hand to their neighbours (identities, modules, extensions, the window
// stack). app/ installs the implementation.
class ICampaignData
{
public:
    virtual ~ICampaignData() = default;
    // The characters of the session: the number loaded; false when a file could not be written.
    virtual int loadClientCharacters() = 0;
    virtual int loadLocalCharacters() = 0;
    virtual bool saveClientCharacters() = 0;
    virtual bool saveLocalCharacters(bool copy) = 0;
    // A local session's characters were saved for the last time: its restore copy goes, unless another
    // program's local session of the ruleset still runs on the data folder.
    virtual void endLocalCharacters() = 0;
    virtual void loadCampaignModuleState() = 0;
    virtual void loadModuleState() = 0;
    // The layers of the open maps, written before the database files that name them; false when one could
    // not be written. With later, what is to be written is taken now and the files added there, to be
    // written off the main loop in their order (their failures logged when they are known).
    virtual bool saveOpenImageLayers(BackgroundFiles* later) = 0;
    // The campaign's changes of module data; false when a file could not be written. later as above.
    virtual bool saveModuleDatabases(BackgroundFiles* later) = 0;
    virtual void saveCampaignModuleState() = 0;
    virtual void saveModuleState() = 0;
    virtual void saveExtensionState() = 0;
    virtual void loadWindowState() = 0;
    virtual void saveWindowState() = 0;
    // The path of the character database root of the session's ruleset; empty when none is known.
    virtual std::string characterDbRoot() = 0;
};
CSeam<ICampaignData>& campaignDataSeam();

// The session's database (host: the campaign folder's "db.xml") and the local character database.
void loadCampaignDatabase();
int loadCharacterDatabase();
void loadModuleState();
// Saves the session's data; full at the end of a session, before a reload and at exit. False when
// anything that had to be written was not (the old files then stay as they were).
bool saveCampaignDatabase(bool full);
// Saves as saveCampaignDatabase(false), but without holding the main loop while the campaign's files are
// encoded and written: what they hold is taken at once (the database's and the module changes' text, the
// open maps' layers, the list of users), and a worker encodes and writes the files in the order a save in
// one step writes them, byte for byte as it does. done(ok) is called on the main thread once every file is
// written (at once when nothing was left to write off the main loop): from stepCampaignSave, or from a
// wait for the save. A save asked for while one is being written starts when that one ends. A full save,
// or a load, first waits for the save under way.
void saveCampaignDatabaseInBackground(std::function<void(bool)> done);
// The main loop's step: ends a finished write, logs its failure and tells its callers.
void stepCampaignSave();
// Waits for the save under way (and one asked for meanwhile) to end.
void finishCampaignSave();
// Waits until the files of the save under way are on the disk (its callers are still told from the next
// step): a writer of one of the campaign's files outside a save calls it first, so that the save's older
// copy never lands over the newer file or brings back one that was removed.
void waitForCampaignFiles();
// The text writeModuleChangeFile writes.
std::string moduleChangeFileText(const CDataBaseNode* root, const std::string& integrity);
// The whole database file's text as writeDatabaseFile writes it.
std::string databaseFileText(CDataBaseNode* root, bool keepVersion);
// Writes a whole database file (through a temporary file renamed over the old one): 0, or -1 on failure,
// which is logged.
int writeDatabaseFile(const std::string& path, CDataBaseNode* root, bool keepVersion);
// A module's change file: the root with the session's release and the module's digest as "integrity",
// then the changes of the root's children. Saved atomically; false (logged) on failure.
bool writeModuleChangeFile(const std::string& path, const CDataBaseNode* root, const std::string& integrity);
void saveRegistriesForSession();
// The flat form: declaration, <root version="3.3">, one line per entry in ascending key order, </root>;
// readable and writable by the owner only.
bool writeKeyValueXmlFile(const std::string& path, const std::map<std::string, std::string>& entries);

// Whether the last load of "db.xml" failed to parse (the campaign then runs without its data, and the
// session's saves leave "db.xml" as it is and report failure).
bool campaignLoadFailed();
