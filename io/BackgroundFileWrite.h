// Writing a save's files off the thread that asked for it: each file as writeFileAtomically writes it, one
// after another in their order, on a worker that touches nothing but its own copies and the file system.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// One file of a background write: its bytes, or the function that makes them on the worker, and what the
// thread that asked is told once the write ended.
struct SBackgroundFile
{
    std::string path;
    std::string bytes;
    // When set, makes the bytes on the worker from what it holds (copies of its own: it must touch nothing
    // another thread changes); false with errno set when they cannot be made, and nothing is written.
    std::function<bool(std::string& bytes)> encode;
    // The folders of the path are made first.
    bool makeFolders = false;
    // The file is removed (a missing one counts as removed) in place of being written.
    bool remove = false;
    // Called by poll() or wait() on the thread that asked, in the order of the files, with the file's errno
    // (0 when it was written).
    std::function<void(int error)> written;
};

// The files of a save that a background write is to write, in their order.
using BackgroundFiles = std::vector<SBackgroundFile>;

// Writes files as writeFileAtomically does (temporary file, sync, size check, rename, folder sync), one after
// another in their order, on a thread of its own, so that a large save does not hold the thread that asked
// for it. The worker touches nothing but its own copies and the file system. One batch at a time.
class CBackgroundFileWrite
{
public:
    CBackgroundFileWrite() = default;
    // Waits for a write under way; its callers are not told.
    ~CBackgroundFileWrite();
    CBackgroundFileWrite(const CBackgroundFileWrite&) = delete;
    CBackgroundFileWrite& operator=(const CBackgroundFileWrite&) = delete;

    // Starts writing the files in their order; false (nothing started) while a write is under way.
    bool start(std::vector<SBackgroundFile> files);
    // Whether a write was started and not yet taken back by poll() or wait().
    bool busy() const { return m_started; }
    // Never waits: true once the write has ended, with the errno of the first file that failed in error (0
    // when every one was written), each file's written() called; false while it is under way or when none
    // was started.
    bool poll(int& error);
    // Waits for the write under way to end and takes it back as poll() does: the errno of the first file
    // that failed, 0 when every one was written or none was under way.
    int wait();
    // Waits until the worker has ended, so that the files are on the disk before another writer touches
    // them; the write is still taken back (and its files' written() called) by poll() or wait().
    void waitUntilWritten();

private:
    int takeBack();

    std::thread m_thread;
    std::atomic<bool> m_done{false};
    bool m_started = false;
    std::vector<SBackgroundFile> m_files;
    // Each file's errno, set by the worker before it sets m_done.
    std::vector<int> m_errors;
};
