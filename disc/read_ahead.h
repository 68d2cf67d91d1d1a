#pragma once

#include "base/unique_fd.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace gravik {

// Keeps the storage busy ahead of one reader that goes through a run of byte ranges in
// order (one image from end to end, or the files of an installation one after
// another). A thread of its own has the kernel bring the next stretch into the page
// cache (sent to /dev/null) while the reader still reads and hashes the current one;
// it never copies a byte, so the reader's own reads are copies from the page cache, as
// on a file already cached, and nothing crosses between two processors' caches. The
// kernel's own read-ahead starts anew with each file, and is not deep enough to keep
// a drive streaming while each byte is hashed straight after it arrives.
//
// What it asks for is only a hint: a range that cannot be opened or read ahead is
// passed over, and the reader reads and checks everything itself. At most `window`
// bytes are asked for ahead of the reader, so the pages it brings in stay few.
class ReadAhead {
public:
    // Gives the next range, in the reader's order, on the helper's thread: an open
    // descriptor (which the helper then owns; an empty one when the range cannot be
    // opened) and the range's place in it. False when there are no more.
    using NextRange = std::function<bool(UniqueFd& fd, std::uint64_t& offset, std::uint64_t& length)>;

    static constexpr std::uint64_t WINDOW = 64 * 1'048'576;

    explicit ReadAhead(NextRange next, std::uint64_t window = WINDOW);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The reader has read `bytes` of all the ranges together, counted in their order.
    void reached(std::uint64_t bytes);

private:
    void run();

    NextRange m_next;
    std::uint64_t m_window;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_reached = 0;
    bool m_waiting = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace gravik
