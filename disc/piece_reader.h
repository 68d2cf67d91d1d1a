#pragma once

#include "base/unique_fd.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace gravik {

// Reads one file after another from start to end on a thread of its own, into a small
// ring of pieces, while the caller hashes the pieces already read: the kernel's copies
// out of the page cache then cost the caller nothing, and its thread hashes without a
// pause. Each byte crosses once from the reading processor's caches to the hashing
// one's, which costs processor time but not the caller's time; used where the wall
// time of one pass is what counts (the installation's check). The ring bounds the
// memory to SLOTS pieces. One caller drives it.
class PieceReader {
public:
    static constexpr std::size_t PIECE = 1'048'576;
    static constexpr std::size_t SLOTS = 8;

    PieceReader();
    ~PieceReader();
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // False when the system refused the thread: the caller then reads itself.
    bool running() const { return m_thread.joinable(); }

    // Starts reading `fd` from its start to its end; the reader owns it from now on.
    // The last file's pieces must all have been taken (up to its end or its failure).
    void start(UniqueFd fd);
    // Waits for the next piece of the file: true with the piece (empty at the end of
    // the file), false with the read's errno in `failure`, which also ends the file.
    bool next(std::span<const std::uint8_t>& piece, int& failure);
    // The piece that next() gave is hashed: its room is free again.
    void release();

private:
    struct Slot {
        std::size_t length = 0;
        int failure = 0;
    };

    void run();
    std::uint8_t* slotMemory(std::size_t slot) const { return m_memory.get() + slot * PIECE; }

    std::unique_ptr<std::uint8_t[]> m_memory;
    Slot m_slots[SLOTS];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_filled = 0;
    std::size_t m_head = 0; // the next slot to fill
    std::size_t m_tail = 0; // the next slot to take
    UniqueFd m_fd;
    bool m_reading = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace gravik
