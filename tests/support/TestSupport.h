// Helpers shared by the tests: a temporary folder that removes itself, a capture of log lines and one
// of what would be handed to the desktop's opener.
#pragma once

#include "base/Log.h"
#include "platform/Shell.h"

#include <string>
#include <vector>

class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    // The folder, with a trailing "/".
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::string m_path;
};

// Collects every line logged while it lives ("Category Level: text").
class CLogCapture
{
public:
    CLogCapture();
    ~CLogCapture();
    const std::vector<std::string>& lines() const;
    bool contains(const std::string& fragment) const;
    void clear();

private:
    LogSink m_previous;
};

// Collects every target handed to the desktop's opener while it lives; nothing is started.
class COpenCapture
{
public:
    COpenCapture();
    ~COpenCapture();
    COpenCapture(const COpenCapture&) = delete;
    COpenCapture& operator=(const COpenCapture&) = delete;
    const std::vector<std::string>& targets() const;

private:
    qmplat::ShellOpener m_previous;
};

// Lowers the largest file this process may write while it lives, so writes fail part-way as on a full
// disk (SIGXFSZ is ignored meanwhile, so the write reports EFBIG instead of ending the process).
class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(unsigned long bytes);
    ~CFileSizeLimit();
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    unsigned long m_previousSoft;
    void (*m_previousHandler)(int);
};

// The temporary files (a ".tmp" in the name) that writes left in the folder.
std::vector<std::string> leftTemporaries(const std::string& folder);

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
// The same, making the file's folders first.
void writeFileMakingFolders(const std::string& path, const std::string& bytes);
