// The settings store that stands in for the registry: XML files holding typed values (numbers and
// texts) in keys and sub-keys. The machine key lives in /etc/quillmoor/settings.xml; where that file
// cannot be written, the user's own copy $XDG_CONFIG_HOME/quillmoor/machine.xml overlays it (its
// values, and its deletions, hide the system file's). The user key lives in
// $XDG_CONFIG_HOME/quillmoor/settings.xml. Every write replaces its file atomically. A file that another
// process replaced is read again before the next read or write, so copies of the program running side
// by side see, and keep, each other's values.
// Key and value names compare without regard to ASCII case; sub-keys are separated by "\".
#pragma once

#include <cstdint>
#include <string>

enum ERegistryRoot
{
    kRegistryMachine = 0,
    kRegistryUser = 1,
};

enum ERegistryType
{
    kRegistryNone = 0,
    kRegistryDword = 1,
    kRegistryString = 2,
};

struct SRegistryValue
{
    ERegistryType type = kRegistryNone;
    uint32_t number = 0;
    std::string text;
};

// Finds a value; false when the key or the value does not exist.
bool registryRead(ERegistryRoot root, const std::string& subKey, const std::string& name,
                  SRegistryValue& out);
// Writes or deletes a value; false when the file could not be written.
bool registryWriteDword(ERegistryRoot root, const std::string& subKey, const std::string& name,
                        uint32_t value);
bool registryWriteString(ERegistryRoot root, const std::string& subKey, const std::string& name,
                         const std::string& text);
bool registryDelete(ERegistryRoot root, const std::string& subKey, const std::string& name);

// The three files (system machine file, the user's machine overlay, the user file). Empty texts choose
// the defaults from the XDG variables. Forgets what was loaded; files are read again on first use.
void setRegistryFiles(const std::string& machineFile, const std::string& machineOverlayFile,
                      const std::string& userFile);

// Treats the system machine file as not writable whatever the file's rights say (tests that run with
// rights that write anything).
void setRegistryMachineReadOnly(bool readOnly);

// Receives a description of every settings file that could not be read or written. A file that cannot
// be parsed is kept beside itself as "<file>.broken" and the store starts empty.
using RegistryErrorHandler = void (*)(const std::string& message);
void setRegistryErrorHandler(RegistryErrorHandler handler);

// The user's home folder ($HOME, else the password database's); empty when unknown.
std::string homeFolder();
// The system user's login name (from the user database, else $USER); empty when neither has one.
std::string systemLoginName();
// The XDG folders: $XDG_CONFIG_HOME (else ~/.config) and $XDG_DATA_HOME (else ~/.local/share), no
// trailing "/". Empty when the home folder is unknown.
std::string xdgConfigHome();
std::string xdgDataHome();
