#pragma once

#include "disc/file_table.h"
#include "disc/sha256.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace gravik {

// Hashes a stretch of an image on a thread of its own, so that the caller can copy
// the same stretch meanwhile. The thread reads the bytes itself, in small pieces into
// a buffer of its own: handing it the caller's buffers instead would make each byte
// travel between two processors' caches, which costs more than a second read of the
// page cache. The caller leaves the context untouched until wait() returns.
//
// A source that only one thread may read (a compressed container's decoder) is hashed
// from the caller's own bytes instead, handed over a piece at a time. Up to
// QUEUED_PIECES of them wait their turn, so that neither thread waits for the other
// at every piece, as the two do not with an image the thread reads itself.
class BackgroundHash {
public:
    // Pieces handed over and not yet hashed, at most; a caller taking turns between
    // buffers needs one more buffer than this. In the extraction's 256 KiB pieces,
    // 8 MiB: enough for either thread to be set aside for a few milliseconds on a busy
    // machine without the other waiting.
    static constexpr std::size_t QUEUED_PIECES = 31;

    BackgroundHash();
    ~BackgroundHash();
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;

    // Starts hashing [offset, offset + count) of `source` into `context`, after waiting
    // for the last stretch. Not thread-safe itself: one caller drives it.
    void start(const ImageSource& source, std::uint64_t offset, std::uint64_t count, Sha256Context& context);
    // Queues [data, data + count) to be hashed into `context` after what is queued
    // before, first waiting until fewer than QUEUED_PIECES are; the caller keeps those
    // bytes unchanged until QUEUED_PIECES more start() calls or a wait() returned.
    void start(const std::uint8_t* data, std::uint64_t count, Sha256Context& context);
    // Makes the stretch being hashed stop at its next piece, and drops the pieces
    // queued, so that waiting for it on a way out is never long.
    void cancel();
    // Returns once everything started is done: true when all of it was read and
    // hashed, false when a read came back short or it was cancelled.
    [[nodiscard]] bool wait();

private:
    struct Job {
        const ImageSource* source = nullptr;
        // The bytes themselves when there is no source.
        const std::uint8_t* data = nullptr;
        std::uint64_t offset = 0;
        std::uint64_t count = 0;
        Sha256Context* context = nullptr;
    };

    void run();
    void post(const Job& job, std::size_t queued);
    bool hash(const Job& job);

    std::unique_ptr<std::uint8_t[]> m_piece;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Started and not yet done, the one being hashed first.
    std::deque<Job> m_jobs;
    bool m_hashed = true;
    bool m_stopping = false;
    std::atomic<bool> m_cancelled = false;
    std::thread m_thread;
};

} // namespace gravik
