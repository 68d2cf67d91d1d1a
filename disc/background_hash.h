#pragma once

#include "disc/sha256.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace gravik {

// Hashes one piece at a time on a thread of its own, so that the caller can read or
// write the next piece meanwhile. The caller keeps the piece's bytes unchanged and the
// context untouched until wait() returns; nothing else is shared. Pieces are at most
// a buffer long, so waiting, and an interruption between pieces, is never long.
class BackgroundHash {
public:
    BackgroundHash();
    ~BackgroundHash();
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;

    // Starts hashing [data, data + count) into `context`, after waiting for the last piece.
    // Not thread-safe itself: one caller drives it.
    void start(Sha256Context& context, const std::uint8_t* data, std::uint64_t count);
    // Returns once the last piece started is hashed.
    void wait();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Sha256Context* m_context = nullptr;
    const std::uint8_t* m_data = nullptr;
    std::uint64_t m_count = 0;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace gravik
