#include "disc/block_decoder.h"

#include <algorithm>

namespace gravik {

namespace {

// Enough ahead to keep every core busy through a 1 MiB read, little enough that the
// decoder's share of an install stays a fraction of its memory.
constexpr std::uint64_t AHEAD_BYTES = 16ull * 1024 * 1024;
// The decoded bytes each woken worker is given at least, in blocks queued together.
constexpr std::uint64_t WORKER_SHARE = 256ull * 1024;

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
    m_perWorker = std::max<std::uint64_t>(WORKER_SHARE / bytes, 1);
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
    std::vector<std::uint8_t> scratch;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        const std::shared_ptr<Slot> slot = m_queue.front();
        m_queue.pop_front();
        std::vector<std::uint8_t> data = spare();
        lock.unlock();
        std::string failure;
        const bool ok = m_decode(slot->index, data, scratch, failure);
        lock.lock();
        slot->ok = ok;
        slot->data = std::move(data);
        slot->failure = std::move(failure);
        slot->done = true;
        // Evicted while it was decoded: nobody will read it.
        if (m_slots.count(slot->index) == 0 || m_slots.at(slot->index) != slot)
            recycle(*slot);
        // Only the reading thread waits for a block.
        m_finished.notify_one();
    }
}

// A fresh buffer for every block costs its pages' first touch and, for large blocks,
// a mapping and its unmapping on every core. Under m_mutex.
std::vector<std::uint8_t> BlockDecoder::spare()
{
    if (m_spare.empty())
        return {};
    std::vector<std::uint8_t> data = std::move(m_spare.back());
    m_spare.pop_back();
    return data;
}

void BlockDecoder::recycle(Slot& slot)
{
    if (slot.data.capacity() != 0 && m_spare.size() <= m_ahead)
        m_spare.push_back(std::move(slot.data));
    slot.data = {};
}

void BlockDecoder::queueFrom(std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t end = std::min(m_blockCount, first + count);
    // What is queued already reaches this far.
    if (m_queuedEnd > first && m_queuedEnd >= end)
        return;
    std::uint64_t queued = 0;
    for (std::uint64_t index = std::max(first, m_queuedEnd); index < end; ++index) {
        if (m_slots.count(index) != 0)
            continue;
        auto slot = std::make_shared<Slot>();
        slot->index = index;
        m_slots.emplace(index, slot);
        m_queue.push_back(std::move(slot));
        ++queued;
    }
    m_queuedEnd = end;
    // A worker takes queued blocks until none is left, so while the decoding keeps
    // ahead a few woken ones get through a batch of small blocks sooner than all of
    // them, each taking its turn on the lock and then sleeping again. Once the reader
    // has had to wait, every worker is woken.
    const std::uint64_t perWorker = m_lagging ? 1 : m_perWorker;
    const std::uint64_t woken = std::min(m_threads, (queued + perWorker - 1) / perWorker);
    for (std::uint64_t i = 0; i < woken; ++i)
        m_work.notify_one();
}

void BlockDecoder::dropQueued()
{
    for (const std::shared_ptr<Slot>& slot : m_queue)
        m_slots.erase(slot->index);
    m_queue.clear();
    m_queuedEnd = 0;
}

void BlockDecoder::evictBehind()
{
    for (auto it = m_slots.begin(); it != m_slots.end() && it->first < m_front;) {
        // A running block is still written by its worker, which recycles it when done.
        if (it->second->done)
            recycle(*it->second);
        else
            m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), it->second), m_queue.end());
        it = m_slots.erase(it);
    }
}

const std::vector<std::uint8_t>* BlockDecoder::block(std::uint64_t index, std::string& failure)
{
    // Started on the first read: an image that is only looked at costs no threads.
    while (m_workers.size() < m_threads)
        m_workers.emplace_back([this] { work(); });
    std::unique_lock lock(m_mutex);
    // The block read before is done with; its buffer serves a later one.
    if (m_current && m_current.use_count() == 1 && m_slots.count(m_current->index) == 0)
        recycle(*m_current);
    m_current.reset();
    auto found = m_slots.find(index);
    if (found == m_slots.end() && m_started && index < m_front) {
        // Further back than what is kept: decoded here, leaving the window ahead alone.
        auto slot = std::make_shared<Slot>();
        slot->index = index;
        slot->data = spare();
        lock.unlock();
        slot->ok = m_decode(index, slot->data, m_scratch, slot->failure);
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
    // The window ahead is topped up once a quarter of it has been read, not at every
    // block: waking a worker for each one cost the reading thread more than copying
    // the block did.
    if (!sequential)
        queueFrom(m_front, 1);
    else if (m_queuedEnd + std::max<std::uint64_t>(m_ahead / 4, 1) <= m_front + m_ahead)
        queueFrom(m_front, m_ahead);
    std::shared_ptr<Slot> slot = m_slots.at(index);
    // What lies behind the block read now is not read again.
    if (index == m_front)
        evictBehind();
    m_lagging = !slot->done;
    m_finished.wait(lock, [&slot] { return slot->done; });
    if (!slot->ok) {
        failure = slot->failure;
        return nullptr;
    }
    m_current = std::move(slot);
    return &m_current->data;
}

} // namespace gravik
