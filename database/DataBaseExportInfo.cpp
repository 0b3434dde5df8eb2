/*
 * Builds a module archive in stages that open, extend and close one temporary file.
 * createModuleArchive starts it with the definition and an optional thumbnail, writeModuleDatabase
 * adds the node data and then the token images, and commitArchive puts the result in place. The
 * later stages need the m_target that the first one makes. Prototypes passed to getExportTokenPath
 * collect in m_tokenPaths, and the token stage writes exactly those, so they must be asked for
 * before it runs.
 */
#include "database/DataBaseExportInfo.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/Session.h"
#include "base/Util.h"
#include "database/DataBaseXml.h"
#include "io/ArchiveFile.h"
#include "io/AtomicFile.h"
#include "io/FileUtil.h"

#include <cerrno>
#include <sstream>

namespace
{
// An export of the same data makes the same bytes, whenever it runs.
constexpr EArchiveEntryTime kEntryTime = EArchiveEntryTime::Fixed;
} // namespace

const char* moduleExportErrorText(EModuleExportError error)
{
    switch (error)
    {
    case EModuleExportError::Definition:
        return "export: Unable to create definition.xml";
    case EModuleExportError::ThumbnailMissing:
        return "export: Unable to locate thumbnail file";
    case EModuleExportError::Thumbnail:
        return "export: Unable to create thumbnail.png";
    case EModuleExportError::Database:
        return "export: Unable to output db.xml";
    case EModuleExportError::Tokens:
        return "export: Unable to output tokens";
    case EModuleExportError::None:
        break;
    }
    return "";
}

CDataBaseExportInfo::CDataBaseExportInfo(IExportTokenSource* tokens) : m_tokens(tokens) {}

// The stages reset m_archive to null after closing it, so this closes just an archive left open
// midway.
CDataBaseExportInfo::~CDataBaseExportInfo()
{
    if (m_archive)
        closeArchiveForWriting(m_archive);
}

bool CDataBaseExportInfo::createModuleArchive(EModuleExportError& error)
{
    error = EModuleExportError::None;
    // "orcs" becomes "orcs.mod", while "orcs.mod" stays. The comparison heeds case, so "orcs.MOD"
    // gets a second ending. The size test comes first because size() - 4 would wrap around for a
    // shorter name.
    if (m_fileName.size() < 4 || m_fileName.compare(m_fileName.size() - 4, 4, ".mod") != 0)
        m_fileName += ".mod";
    // The member now holds a full path, so call this once per object: a second call would put the
    // folder in front again.
    m_fileName = gDataDir + "modules/" + m_fileName;
    // A data directory that has never held a module has no "modules/" folder yet.
    if (!createDirectoriesForPath(m_fileName))
        return false;
    m_target = std::make_unique<CAtomicFile>(m_fileName);
    // The flag is true for starting the archive; the later stages pass false to add to it.
    m_archive = m_target->open() ? openArchiveForWriting(m_target->temporaryPath(), true) : nullptr;
    if (!m_archive)
    {
        logMessage("Unable to save file (" + m_fileName + ") - " + formatSystemError(errno), kLogRuntime,
                   kLogError);
        return false;
    }

    std::ostringstream header;
    writeXmlRootStart(header, nullptr, 3003, nullptr);
    std::string text = header.str();
    text += "\t<name>" + escapeXml(m_name) + "</name>\n";
    text += "\t<category>" + escapeXml(m_category) + "</category>\n";
    text += "\t<author>" + escapeXml(m_author) + "</author>\n";
    text += "\t<ruleset>" + escapeXml(gSession.getRulesetName()) + "</ruleset>\n";
    text += "</root>\n";
    bool ok = writeArchiveEntry(m_archive, "definition.xml", reinterpret_cast<const uint8_t*>(text.data()),
                                uint32_t(text.size()), kEntryTime);
    if (!ok)
        error = EModuleExportError::Definition;
    else if (!m_thumbnailPath.empty())
    {
        // An empty thumbnail path is no error, but a path that cannot be opened is.
        CDataFilePtr thumbnail = openDiskDataFile(m_thumbnailPath, true);
        if (!thumbnail)
            error = EModuleExportError::ThumbnailMissing;
        else if (!writeArchiveEntry(m_archive, "thumbnail.png", thumbnail->getBuffer(), thumbnail->getSize(),
                                    kEntryTime))
            error = EModuleExportError::Thumbnail;
    }
    // Closed after an entry error too, so that no handle stays open. A close that fails gives
    // false with the error still None.
    const bool closed = closeArchiveForWriting(m_archive);
    m_archive = nullptr;
    if (error != EModuleExportError::None)
        return false;
    return closed;
}

// Remembers the archive path of a prototype for writeTokenFiles. An empty answer is not stored:
// such a token gets no file, and the source is asked again next time.
std::string CDataBaseExportInfo::getExportTokenPath(const std::string& prototypePath)
{
    if (prototypePath.empty())
        return std::string();
    auto found = m_tokenPaths.find(prototypePath);
    if (found != m_tokenPaths.end())
        return found->second;
    std::string path = m_tokens ? m_tokens->archivePathOf(prototypePath) : std::string();
    if (!path.empty())
        m_tokenPaths[prototypePath] = path;
    return path;
}

bool CDataBaseExportInfo::writeModuleDatabase(EModuleExportError& error)
{
    error = EModuleExportError::None;
    if (!gSession.isHosting())
        return false;
    // The database goes first: its output is handed this object and can add token paths, which the
    // token stage then reads.
    if (!writeDatabaseEntry())
    {
        error = EModuleExportError::Database;
        return false;
    }
    if (!writeTokenFiles())
    {
        error = EModuleExportError::Tokens;
        return false;
    }
    return true;
}

bool CDataBaseExportInfo::writeDatabaseEntry()
{
    if (!m_target)
        return false;
    m_archive = openArchiveForWriting(m_target->temporaryPath(), false);
    if (!m_archive)
        return false;
    bool ok = true;
    // Without entries no XML entry is written, and the result is that of the close alone.
    if (!m_entries.m_children.empty())
    {
        CXmlOutput out;
        std::ostringstream header;
        writeXmlRootStart(header, nullptr, 3003, nullptr);
        out << header.str();
        // Indent 0 makes the top level write no element of its own; the root element comes from
        // the header and the line below.
        m_entries.writeXml(out, std::string(), 0, this);
        out << "</root>\n";
        const std::string text = out.text();
        ok = writeArchiveEntry(m_archive, m_playerModule ? "client.xml" : "db.xml",
                               reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()),
                               kEntryTime);
    }
    // The close stands before "&& ok" so that it runs after a failed write as well.
    ok = closeArchiveForWriting(m_archive) && ok;
    m_archive = nullptr;
    return ok;
}

bool CDataBaseExportInfo::writeTokenFiles()
{
    if (!m_target)
        return false;
    m_archive = openArchiveForWriting(m_target->temporaryPath(), false);
    if (!m_archive)
        return false;
    bool ok = true;
    for (const auto& [prototype, archivePath] : m_tokenPaths)
    {
        CDataFilePtr file = m_tokens ? m_tokens->openToken(prototype) : nullptr;
        if (!file)
        {
            // One missing token makes the result false, but the remaining ones are still written.
            ok = false;
            continue;
        }
        ok = writeArchiveFile(archivePath, file->getBuffer(), file->getSize()) && ok;
    }
    ok = closeArchiveForWriting(m_archive) && ok;
    m_archive = nullptr;
    return ok;
}

bool CDataBaseExportInfo::writeArchiveFile(const std::string& name, const void* bytes, uint32_t size)
{
    // Works just while a stage holds the archive open.
    if (!m_archive)
        return false;
    // Zip entry names use forward slashes: "tokens\orc.png" is stored as "tokens/orc.png".
    std::string entry = name;
    for (char& c : entry)
        if (c == '\\')
            c = '/';
    return writeArchiveEntry(m_archive, entry, static_cast<const uint8_t*>(bytes), size, kEntryTime);
}

bool CDataBaseExportInfo::commitArchive()
{
    if (!m_target || !m_target->commit())
    {
        logSaveError(m_fileName);
        return false;
    }
    return true;
}
