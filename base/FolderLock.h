// A lock on a folder that the system gives up when the program ends, however it ends: held by one program
// alone, or shared by any number of them.
#pragma once

#include <string>

class CFolderLock
{
public:
    CFolderLock() = default;
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;
    ~CFolderLock();

    // Opens the folder to lock, letting go of the one held before; false (errno set) when it cannot be read.
    bool open(const std::string& folder);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // The folder last given to open, whether it could be opened or not.
    const std::string& folder() const { return m_folder; }
    // Takes the folder for this program alone; false while another program holds it.
    bool tryExclusive();
    // Holds the folder beside any other program that shares it.
    void share();

private:
    int m_fd = -1;
    std::string m_folder;
};
