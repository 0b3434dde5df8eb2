/*
 * Keeps an advisory flock on an open folder: open() has to succeed before tryExclusive() or
 * share() can lock, and close() gives up the descriptor.
 */
#include "base/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CFolderLock::~CFolderLock()
{
    close();
}

bool CFolderLock::open(const std::string& folder)
{
    close();
    m_folder = folder;
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_fd >= 0;
}

void CFolderLock::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CFolderLock::tryExclusive()
{
    // LOCK_NB makes a lock held elsewhere return false at once instead of waiting.
    return m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

void CFolderLock::share()
{
    // Unlike tryExclusive() this can block; an exclusive lock already held on this descriptor is
    // converted to a shared one.
    if (m_fd >= 0)
        flock(m_fd, LOCK_SH);
}
