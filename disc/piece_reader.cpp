/*
 * A background thread reads each started descriptor with pread into a ring of eight 1 MiB slots,
 * while the caller takes pieces through next and release. One mutex guards the ring indices, the
 * fill count and the flags, and one condition variable wakes both sides. The thread fills at
 * m_head and the caller takes at m_tail. A zero-length read or an error is stored as a slot of its
 * own that ends the file and closes the descriptor.
 */
#include "disc/piece_reader.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace gravik {

// The memory starts uninitialized because pread writes each slot before it is handed out. If the
// thread cannot be made, the exception is dropped and running() reports false.
PieceReader::PieceReader() : m_memory(std::make_unique_for_overwrite<std::uint8_t[]>(SLOTS * PIECE))
{
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

PieceReader::~PieceReader()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, so the thread sees it when it wakes, whether it waits for work or
        // for a free slot.
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PieceReader::start(UniqueFd fd)
{
    {
        const std::lock_guard lock(m_mutex);
        m_fd = std::move(fd);
        m_reading = true;
    }
    m_changed.notify_all();
}

bool PieceReader::next(std::span<const std::uint8_t>& piece, int& failure)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_filled > 0; });
    // The slot handed out stays counted in m_filled until release, so the thread cannot overwrite
    // the memory the returned span points at.
    const Slot slot = m_slots[m_tail];
    if (slot.failure != 0 || slot.length == 0) {
        // The end or the failure ends the file: its slot is not handed out.
        m_tail = (m_tail + 1) % SLOTS;
        --m_filled;
        lock.unlock();
        m_changed.notify_all();
        piece = {};
        failure = slot.failure;
        return slot.failure == 0;
    }
    piece = {slotMemory(m_tail), slot.length};
    return true;
}

void PieceReader::release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_tail = (m_tail + 1) % SLOTS;
        --m_filled;
    }
    m_changed.notify_all();
}

void PieceReader::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || m_reading; });
        if (m_stopping)
            return;
        const int fd = m_fd.get();
        for (std::uint64_t offset = 0;;) {
            m_changed.wait(lock, [this] { return m_stopping || m_filled < SLOTS; });
            if (m_stopping)
                return;
            const std::size_t slot = m_head;
            // The lock is dropped for the read so that next and release can run meanwhile.
            lock.unlock();
            ssize_t n = 0;
            do
                n = ::pread(fd, slotMemory(slot), PIECE, static_cast<off_t>(offset));
            while (n < 0 && errno == EINTR);
            const int failure = n < 0 ? errno : 0;
            lock.lock();
            m_slots[slot] = {n > 0 ? static_cast<std::size_t>(n) : 0, failure};
            m_head = (m_head + 1) % SLOTS;
            ++m_filled;
            m_changed.notify_all();
            // At the end of the file or on an error, the descriptor is closed and the thread waits
            // for the next start.
            if (n <= 0) {
                m_reading = false;
                m_fd.reset();
                break;
            }
            offset += static_cast<std::uint64_t>(n);
        }
    }
}

} // namespace gravik
