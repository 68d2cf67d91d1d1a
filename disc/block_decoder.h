#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gravik {

// Decodes a container's blocks on worker threads ahead of the reads, so that a
// sequential read of the disc is bound by the disk and the hash, not by the
// decompression. Used by one reading thread. What it holds is bounded by bytes, never
// by the file's claims: a window ahead of the last block asked for and the block
// being read. Nothing behind is kept, since nothing reads a container twice in a row:
// a block further back is decoded again, on the reading thread.
class BlockDecoder {
public:
    // Decodes block `index` into `out` (resized by the callee, and holding a block
    // decoded before, whose room it may reuse); `scratch` is the calling thread's own,
    // kept between its calls. False with the failure in words. Called on the worker
    // threads, so it may only read shared state.
    using Decode = std::function<bool(std::uint64_t index, std::vector<std::uint8_t>& out,
                                      std::vector<std::uint8_t>& scratch, std::string& failure)>;

    BlockDecoder(std::uint64_t blockCount, std::uint64_t blockBytes, Decode decode);
    // Stops the workers: queued blocks are dropped, running ones finish (one block).
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    // The decoded block, valid until the next call; null with `failure` set when it
    // does not decode.
    const std::vector<std::uint8_t>* block(std::uint64_t index, std::string& failure);

private:
    struct Slot {
        std::uint64_t index = 0;
        bool done = false;
        bool ok = false;
        std::vector<std::uint8_t> data;
        std::string failure;
    };

    void work();
    void queueFrom(std::uint64_t first, std::uint64_t count);
    void dropQueued();
    void evictBehind();
    std::vector<std::uint8_t> spare();
    void recycle(Slot& slot);

    const std::uint64_t m_blockCount;
    const Decode m_decode;
    std::uint64_t m_ahead = 1;
    std::uint64_t m_perWorker = 1;
    std::uint64_t m_threads = 1;

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_finished;
    std::map<std::uint64_t, std::shared_ptr<Slot>> m_slots;
    std::deque<std::shared_ptr<Slot>> m_queue;
    std::uint64_t m_front = 0;     // the furthest block asked for
    std::uint64_t m_queuedEnd = 0; // one past the furthest block queued since the last jump
    bool m_started = false;
    bool m_lagging = false; // the reader found the last block it wanted not decoded yet
    bool m_stop = false;
    std::shared_ptr<Slot> m_current;
    // Decoded blocks' buffers, kept for the next blocks: never more than are in flight.
    std::vector<std::vector<std::uint8_t>> m_spare;
    // The reading thread's, for a block it decodes itself.
    std::vector<std::uint8_t> m_scratch;
    std::vector<std::thread> m_workers;
};

} // namespace gravik
