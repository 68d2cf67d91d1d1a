#include "disc/block_decoder.h"

#include <algorithm>

namespace gravik {

namespace {

// Enough ahead to keep every core busy through a 1 MiB read, little enough that the
// decoder's share of an install stays a fraction of its memory.
constexpr std::uint64_t AHEAD_BYTES = 16ull * 1024 * 1024;
// The extraction reads each stretch back 16 MiB behind its writing.
constexpr std::uint64_t BEHIND_BYTES = 20ull * 1024 * 1024;

unsigned workerCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

BlockDecoder::BlockDecoder(std::uint64_t blockCount, std::uint64_t blockBytes, Decode decode)
    : m_blockCount(blockCount), m_decode(std::move(decode))
{
    const std::uint64_t bytes = std::max<std::uint64_t>(blockBytes, 1);
    const unsigned workers = workerCount();
    m_ahead = std::clamp<std::uint64_t>(AHEAD_BYTES / bytes, 1, 4ull * workers);
    m_behind = std::max<std::uint64_t>(BEHIND_BYTES / bytes, 1);
    // A small image needs no more workers than it has blocks.
    m_threads = std::min<std::uint64_t>({workers, m_ahead, std::max<std::uint64_t>(blockCount, 1)});
}

BlockDecoder::~BlockDecoder()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_work.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void BlockDecoder::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        const std::shared_ptr<Slot> slot = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        std::string failure;
        std::vector<std::uint8_t> data;
        const bool ok = m_decode(slot->index, data, failure);
        lock.lock();
        slot->ok = ok;
        slot->data = std::move(data);
        slot->failure = std::move(failure);
        slot->done = true;
        m_finished.notify_all();
    }
}

void BlockDecoder::queueFrom(std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t end = std::min(m_blockCount, first + count);
    bool queued = false;
    for (std::uint64_t index = first; index < end; ++index) {
        if (m_slots.count(index) != 0)
            continue;
        auto slot = std::make_shared<Slot>();
        slot->index = index;
        m_slots.emplace(index, slot);
        m_queue.push_back(std::move(slot));
        queued = true;
    }
    if (queued)
        m_work.notify_all();
}

void BlockDecoder::dropQueued()
{
    for (const std::shared_ptr<Slot>& slot : m_queue)
        m_slots.erase(slot->index);
    m_queue.clear();
}

void BlockDecoder::evictBehind()
{
    const std::uint64_t keepFrom = m_front > m_behind ? m_front - m_behind : 0;
    for (auto it = m_slots.begin(); it != m_slots.end() && it->first < keepFrom;) {
        // A running block is still written by its worker; it goes on a later call.
        if (!it->second->done && std::find(m_queue.begin(), m_queue.end(), it->second) == m_queue.end()) {
            ++it;
            continue;
        }
        it = m_slots.erase(it);
    }
}

const std::vector<std::uint8_t>* BlockDecoder::block(std::uint64_t index, std::string& failure)
{
    // Started on the first read: an image that is only looked at costs no threads.
    while (m_workers.size() < m_threads)
        m_workers.emplace_back([this] { work(); });
    std::unique_lock lock(m_mutex);
    m_current.reset();
    auto found = m_slots.find(index);
    if (found == m_slots.end() && m_started && index < m_front) {
        // Further back than what is kept: decoded here, leaving the window ahead alone.
        lock.unlock();
        auto slot = std::make_shared<Slot>();
        slot->index = index;
        slot->ok = m_decode(index, slot->data, slot->failure);
        if (!slot->ok) {
            failure = slot->failure;
            return nullptr;
        }
        m_current = std::move(slot);
        return &m_current->data;
    }
    // Only a read that follows the last one decodes ahead: a look at the header or
    // the file table costs one block.
    const bool sequential = m_started && (index == m_front || index == m_front + 1);
    if (found == m_slots.end() && m_started && index > m_front + m_ahead)
        dropQueued(); // a jump: what was queued for the old place is not wanted
    if (!m_started || index >= m_front) {
        m_front = index;
        m_started = true;
    }
    queueFrom(m_front, sequential ? m_ahead : 1);
    evictBehind();
    std::shared_ptr<Slot> slot = m_slots.at(index);
    m_finished.wait(lock, [&slot] { return slot->done; });
    if (!slot->ok) {
        failure = slot->failure;
        return nullptr;
    }
    m_current = std::move(slot);
    return &m_current->data;
}

} // namespace gravik
