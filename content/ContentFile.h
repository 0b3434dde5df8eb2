// Reading a file of a content package (a ruleset or an extension) from its folder in the data directory,
// and the record of such a file that the host announced.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Reads fileName from the folder packageName under gDataDir + rootFolder (e.g. "rulesets/"); both names
// come from outside and must stay inside that folder. The file name is matched ignoring case. False,
// with text untouched, when a name is unsafe or the file cannot be read; source, when given, receives
// the path of the file read.
bool readContentPackageFile(const std::string& rootFolder, const std::string& packageName,
                            const std::string& fileName, std::string& text, std::string* source = nullptr);

// A ruleset or extension file the host announces to joining players: what was announced of it, and the
// file on disk its bytes came from (the archive that holds it, for an archive) with that file's stamp
// (fileStamp) when it was read.
struct SAnnouncedFile
{
    std::string remotePath; // "ruleset/<name>/<path>" or "extension/<name>/<path>"
    std::string source;
    std::string stamp;
    uint32_t size = 0;
    std::array<uint8_t, 20> digest{};
};

class CDataFile;
// The record of the file announced under remotePath, read from source with the given bytes.
SAnnouncedFile announcedFile(const std::string& remotePath, const std::string& source, CDataFile& data);
