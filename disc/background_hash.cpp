#include "disc/background_hash.h"

#include "disc/chunk_stream.h"

#include <algorithm>
#include <system_error>

namespace gravik {

BackgroundHash::BackgroundHash() : m_piece(std::make_unique_for_overwrite<std::uint8_t[]>(READ_PIECE))
{
    // Without a thread (the system refused one) each stretch is hashed in start().
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

BackgroundHash::~BackgroundHash()
{
    m_cancelled = true;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundHash::start(const ImageSource& source, std::uint64_t offset, std::uint64_t count,
                           Sha256Context& context)
{
    post({&source, nullptr, offset, count, &context});
}

void BackgroundHash::start(const std::uint8_t* data, std::uint64_t count, Sha256Context& context)
{
    post({nullptr, data, 0, count, &context});
}

void BackgroundHash::post(const Job& job)
{
    if (!m_thread.joinable()) {
        m_cancelled = false;
        m_hashed = hash(job);
        return;
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
    m_cancelled = false;
    m_job = job;
    m_busy = true;
    lock.unlock();
    m_changed.notify_all();
}

void BackgroundHash::cancel()
{
    m_cancelled = true;
}

bool BackgroundHash::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
    return m_hashed;
}

bool BackgroundHash::hash(const Job& job)
{
    if (!job.source) {
        sha256Update(*job.context, job.data, job.count);
        return true;
    }
    for (std::uint64_t done = 0; done < job.count;) {
        if (m_cancelled)
            return false;
        const std::uint64_t want = std::min<std::uint64_t>(job.count - done, READ_PIECE);
        if (job.source->readAt(job.offset + done, m_piece.get(), want) != want)
            return false;
        sha256Update(*job.context, m_piece.get(), want);
        done += want;
    }
    return true;
}

void BackgroundHash::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_busy || m_stopping; });
        if (!m_busy)
            return;
        const Job job = m_job;
        lock.unlock();
        const bool hashed = hash(job);
        lock.lock();
        m_hashed = hashed;
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace gravik
