/*
 * Walks an archive once, in the constructor, and keeps in memory the entries that match the
 * prefix, have a name that passes the path check and can be read. An entry that fails a test is
 * skipped, and an archive that cannot be opened gives an empty set. Callers then take current()
 * first and next() after it, over one cursor that only moves forward.
 */
#include "io/DataFileSet.h"

#include "io/ArchiveFile.h"
#include "io/FileUtil.h"
#include "base/Log.h"
#include "base/SafePath.h"

#include <minizip/unzip.h>

CDataFileSet::CDataFileSet(const std::string& prefix, const std::string& archivePath)
{
    if (archivePath.empty())
        return;
    unzFile archive = openArchiveForReading(archivePath);
    if (!archive)
        return;
    std::string name, checked;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive))
    {
        if (!getCurrentArchiveEntryName(archive, name) || comparePathPrefix(prefix, name) != 0)
            continue;
        // Names of a set are used as paths by whoever takes its files: no traversal names.
        if (!joinSafePath("", name, checked, kLogRuntime))
            continue;
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size = 0;
        if (!readCurrentArchiveEntry(archive, archivePath, bytes, size))
            continue;
        auto file = std::make_unique<CDataFile>();
        file->adoptBuffer(std::move(bytes), size);
        toForwardSlashes(name);
        file->setName(name);
        file->setArchivePath(archivePath);
        m_files.push_back(std::move(file));
    }
    closeArchiveForReading(archive);
}

CDataFileSet::~CDataFileSet() = default;

CDataFile* CDataFileSet::current() const
{
    return m_cursor < m_files.size() ? m_files[m_cursor].get() : nullptr;
}

bool CDataFileSet::next()
{
    // The cursor stops at the size, so further calls stay false and current() stays null.
    if (m_cursor < m_files.size())
        ++m_cursor;
    return m_cursor < m_files.size();
}
