#include "disc/background_hash.h"

#include <system_error>

namespace gravik {

BackgroundHash::BackgroundHash()
{
    // Without a thread (the system refused one) each piece is hashed in start().
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

BackgroundHash::~BackgroundHash()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundHash::start(Sha256Context& context, const std::uint8_t* data, std::uint64_t count)
{
    if (!m_thread.joinable()) {
        sha256Update(context, data, count);
        return;
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
    m_context = &context;
    m_data = data;
    m_count = count;
    m_busy = true;
    lock.unlock();
    m_changed.notify_all();
}

void BackgroundHash::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
}

void BackgroundHash::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_busy || m_stopping; });
        if (!m_busy)
            return;
        lock.unlock();
        sha256Update(*m_context, m_data, m_count);
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace gravik
