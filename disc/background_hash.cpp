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
    post({&source, nullptr, offset, count, &context}, 0);
}

void BackgroundHash::start(const std::uint8_t* data, std::uint64_t count, Sha256Context& context)
{
    post({nullptr, data, 0, count, &context}, QUEUED_PIECES - 1);
}

// Queues `job` once no more than `queued` jobs are left before it.
void BackgroundHash::post(const Job& job, std::size_t queued)
{
    if (!m_thread.joinable()) {
        m_cancelled = false;
        m_hashed = hash(job);
        return;
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_jobs.size() <= queued; });
    // With nothing left a file's hashing begins afresh: the last one's outcome has been
    // taken by wait().
    if (m_jobs.empty()) {
        m_cancelled = false;
        m_hashed = true;
    }
    m_jobs.push_back(job);
    lock.unlock();
    m_changed.notify_all();
}

void BackgroundHash::cancel()
{
    m_cancelled = true;
    const std::lock_guard lock(m_mutex);
    // All but the one being hashed, which stops at its next piece.
    if (m_jobs.size() > 1) {
        m_jobs.resize(1);
        m_hashed = false;
    }
}

bool BackgroundHash::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty(); });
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
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty())
            return;
        // Stays queued while it is hashed, so that start() and wait() count it.
        const Job job = m_jobs.front();
        lock.unlock();
        const bool hashed = hash(job);
        lock.lock();
        m_hashed = m_hashed && hashed;
        m_jobs.pop_front();
        m_changed.notify_all();
    }
}

} // namespace gravik
