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
// by the file's claims: a window ahead of the last block asked for, and the blocks
// just behind it, which the extraction's read-back asks for again a few MiB later.
class BlockDecoder {
public:
    // Decodes block `index` into `out` (resized by the callee); false with the failure
    // in words. Called on the worker threads, so it may only read shared state.
    using Decode = std::function<bool(std::uint64_t index, std::vector<std::uint8_t>& out, std::string& failure)>;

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

    const std::uint64_t m_blockCount;
    const Decode m_decode;
    std::uint64_t m_ahead = 1;
    std::uint64_t m_behind = 1;
    std::uint64_t m_threads = 1;

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_finished;
    std::map<std::uint64_t, std::shared_ptr<Slot>> m_slots;
    std::deque<std::shared_ptr<Slot>> m_queue;
    std::uint64_t m_front = 0; // the furthest block asked for
    bool m_started = false;
    bool m_stop = false;
    std::shared_ptr<Slot> m_current;
    std::vector<std::thread> m_workers;
};

} // namespace gravik
