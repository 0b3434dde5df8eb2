// The campaign's database in its folder: loading "db.xml" into the campaign root when a session starts
// and writing it back, the copies that guard it ("db.restore.xml" while a host session runs,
// "db.backup.<stamp>.xml" after a failed load), the other session data the same entry points load and
// save, and the writer of flat key and value files such as "campaign.xml".
#pragma once

#include <functional>
#include <map>
#include <string>

class CDataBaseNode;

// What the campaign load and save hand to their neighbours (identities, modules, extensions, the window
// stack). Each entry may be empty, which does nothing.
struct SCampaignDataHooks
{
    std::function<int()> loadClientCharacters;
    std::function<int()> loadLocalCharacters;
    std::function<bool()> saveClientCharacters;
    std::function<bool(bool copy)> saveLocalCharacters;
    std::function<void()> loadCampaignModuleState;
    std::function<void()> loadModuleState;
    // The campaign's changes of module data; false when a file could not be written.
    std::function<bool()> saveModuleDatabases;
    std::function<void()> saveCampaignModuleState;
    std::function<void()> saveModuleState;
    std::function<void()> saveExtensionState;
    std::function<void()> loadWindowState;
    std::function<void()> saveWindowState;
    // The path of the character database root of the session's ruleset.
    std::function<std::string()> characterDbRoot;
};
extern SCampaignDataHooks gCampaignDataHooks;

// The session's database (host: the campaign folder's "db.xml") and the local character database.
void loadCampaignDatabase();
int loadCharacterDatabase();
void loadModuleState();
// Saves the session's data; full at the end of a session, before a reload and at exit. False when
// anything that had to be written was not (the old files then stay as they were).
bool saveCampaignDatabase(bool full);
// Writes a whole database file (through a temporary file renamed over the old one): 0, or -1 on failure,
// which is logged.
int writeDatabaseFile(const std::string& path, CDataBaseNode* root, bool keepVersion);
void saveRegistriesForSession();
// The flat form: declaration, <root version="3.3">, one line per entry in ascending key order, </root>.
bool writeKeyValueXmlFile(const std::string& path, const std::map<std::string, std::string>& entries);

// Whether the last load of "db.xml" failed to parse (the campaign then runs without its data).
bool campaignLoadFailed();
