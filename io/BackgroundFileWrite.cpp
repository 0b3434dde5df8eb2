/*
 * Hands a batch of saves to one worker thread and brings the results back to the thread that
 * asked. Between start() and the worker's last store to m_done, the files and errors belong to the
 * worker; afterwards poll() or wait() joins it and reports through takeBack(). m_started is
 * touched only on the asking side, so it needs no lock.
 */
#include "io/BackgroundFileWrite.h"

#include "io/AtomicFile.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

CBackgroundFileWrite::~CBackgroundFileWrite()
{
    waitUntilWritten();
}

bool CBackgroundFileWrite::start(std::vector<SBackgroundFile> files)
{
    // Assigning to a thread that is still joinable ends the program; takeBack() joins before it
    // clears m_started, so passing this check means m_thread is free.
    if (busy())
        return false;
    m_files = std::move(files);
    m_errors.assign(m_files.size(), 0);
    m_done.store(false, std::memory_order_relaxed);
    m_started = true;
    m_thread = std::thread(
        [this]
        {
            for (size_t i = 0; i < m_files.size(); ++i)
            {
                SBackgroundFile& file = m_files[i];
                errno = 0;
                bool ok = true;
                if (file.remove)
                    ok = unlink(file.path.c_str()) == 0 || errno == ENOENT;
                else
                {
                    if (file.makeFolders)
                    {
                        std::error_code error;
                        std::filesystem::create_directories(std::filesystem::path(file.path).parent_path(),
                                                            error);
                    }
                    ok = !file.encode || file.encode(file.bytes);
                    ok = ok && writeFileAtomically(file.path, file.bytes.data(), file.bytes.size());
                }
                m_errors[i] = ok ? 0 : (errno ? errno : EIO);
                // What was written is not kept until the write is taken back.
                std::string().swap(file.bytes);
                file.encode = nullptr;
            }
            // Pairs with the acquire load in poll(): whoever sees true also sees every m_errors
            // entry.
            m_done.store(true, std::memory_order_release);
        });
    return true;
}

bool CBackgroundFileWrite::poll(int& error)
{
    if (!busy() || !m_done.load(std::memory_order_acquire))
        return false;
    error = takeBack();
    return true;
}

int CBackgroundFileWrite::wait()
{
    if (!busy())
        return 0;
    return takeBack();
}

void CBackgroundFileWrite::waitUntilWritten()
{
    if (m_thread.joinable())
        m_thread.join();
}

int CBackgroundFileWrite::takeBack()
{
    waitUntilWritten();
    m_started = false;
    // The batch is moved to locals and m_started cleared first, so a written() callback may call
    // start() again. Errors 0, 28, 5 return 28.
    std::vector<SBackgroundFile> files = std::move(m_files);
    std::vector<int> errors = std::move(m_errors);
    m_files.clear();
    m_errors.clear();
    int first = 0;
    for (size_t i = 0; i < files.size(); ++i)
    {
        if (!first)
            first = errors[i];
        if (files[i].written)
            files[i].written(errors[i]);
    }
    return first;
}
