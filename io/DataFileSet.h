// All entries of an archive whose names begin with a prefix, read whole, in archive order.
#pragma once

#include "io/DataFile.h"

#include <string>
#include <vector>

class CDataFileSet
{
public:
    CDataFileSet(const std::string& prefix, const std::string& archivePath);
    virtual ~CDataFileSet();

    // The file at the cursor, or null at the end.
    CDataFile* current() const;
    // Moves on; true while a file is at the cursor.
    bool next();
    size_t size() const { return m_files.size(); }

private:
    std::vector<CDataFilePtr> m_files;
    size_t m_cursor = 0;
};
