#include "support/TestSupport.h"
#include "base/LogRepeats.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace
{
std::vector<std::string> gCaptured;
void captureLine(const std::string& line, ELogLevel)
{
    gCaptured.push_back(line);
}

std::vector<std::string> gOpened;
bool captureOpen(const std::string& target)
{
    gOpened.push_back(target);
    return true;
}
} // namespace

CTempDir::CTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qmtest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern + "/";
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void CTempDir::write(const std::string& name, const std::string& bytes) const
{
    std::filesystem::path p(m_path + name);
    std::filesystem::create_directories(p.parent_path());
    writeFileBytes(p.string(), bytes);
}

std::string CTempDir::read(const std::string& name) const
{
    return readFileBytes(m_path + name);
}

CLogCapture::CLogCapture() : m_previous(setLogSink(&captureLine))
{
    // Each capture starts without the repeats that earlier tests counted (their sums go nowhere).
    flushRepeatedLogLines(true);
    gCaptured.clear();
}

CLogCapture::~CLogCapture()
{
    setLogSink(m_previous);
}

const std::vector<std::string>& CLogCapture::lines() const
{
    return gCaptured;
}

bool CLogCapture::contains(const std::string& fragment) const
{
    for (const std::string& line : gCaptured)
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

void CLogCapture::clear()
{
    gCaptured.clear();
}

COpenCapture::COpenCapture() : m_previous(qmplat::setShellOpener(&captureOpen))
{
    gOpened.clear();
}

COpenCapture::~COpenCapture()
{
    qmplat::setShellOpener(m_previous);
}

const std::vector<std::string>& COpenCapture::targets() const
{
    return gOpened;
}

std::string readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void writeFileMakingFolders(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFileBytes(path, bytes);
}

CFileSizeLimit::CFileSizeLimit(unsigned long bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_previousSoft = limit.rlim_cur;
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

CFileSizeLimit::~CFileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_previousSoft;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_previousHandler);
}

std::vector<std::string> leftTemporaries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            names.push_back(entry.path().filename().string());
    }
    return names;
}
