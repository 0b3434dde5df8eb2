// Helpers shared by the tests: a temporary folder that removes itself, and a capture of log lines.
#pragma once

#include "app/Log.h"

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

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
