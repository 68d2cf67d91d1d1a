#include "disc/read_ahead.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

namespace gravik {

namespace {

// One request to the kernel: large enough for few calls, small against the window, so
// the reader finds the next stretch asked for well before it gets there.
constexpr std::uint64_t STEP = 4 * 1'048'576;

// cachestat(2) (Linux 6.5), by its number where the C library's headers predate it.
// Numbers from 424 on are the same on every architecture.
#ifdef SYS_cachestat
constexpr long CACHESTAT = SYS_cachestat;
#else
constexpr long CACHESTAT = 451;
#endif

struct CachestatRange {
    std::uint64_t offset;
    std::uint64_t length;
};

struct Cachestat {
    std::uint64_t cache;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};

// Whether every page of [offset, offset + length) is in the page cache already: then
// asking for it again would only cost a walk over its pages. False when the kernel
// cannot tell.
bool cached(int fd, std::uint64_t offset, std::uint64_t length)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return false;
    CachestatRange range{offset, length};
    Cachestat stat{};
    if (::syscall(CACHESTAT, fd, &range, &stat, 0) != 0)
        return false;
    const std::uint64_t first = offset / static_cast<std::uint64_t>(page);
    const std::uint64_t end = (offset + length + static_cast<std::uint64_t>(page) - 1) / static_cast<std::uint64_t>(page);
    return stat.cache >= end - first;
}

// Brings [offset, offset + length) of `fd` into the page cache. Sent to /dev/null, the
// stretch goes through the kernel's own read path, which fills the cache in large
// pages and copies nothing; readahead(2) fills it page by page, which took half again
// as much of the kernel's time as the hashing of a cold image took of the reader's.
// A file system that cannot send (or a missing /dev/null) gets readahead(2) from then
// on. False when neither works.
bool bringIn(int fd, std::uint64_t offset, std::uint64_t length, UniqueFd& nowhere)
{
    auto at = static_cast<off_t>(offset);
    const auto end = static_cast<off_t>(offset + length);
    while (nowhere && at < end) {
        const ssize_t sent = ::sendfile(nowhere.get(), fd, &at, static_cast<std::size_t>(end - at));
        if (sent > 0)
            continue;
        if (sent == 0)
            return true; // the file is shorter than it was
        if (errno == EINTR)
            continue;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        nowhere.reset();
    }
    return at >= end || ::readahead(fd, static_cast<off64_t>(at), static_cast<std::size_t>(end - at)) == 0;
}

} // namespace

ReadAhead::ReadAhead(NextRange next, std::uint64_t window) : m_next(std::move(next)), m_window(std::max(window, STEP))
{
    // Without a thread (the system refused one) the reader goes on with the kernel's
    // own read-ahead.
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

ReadAhead::~ReadAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ReadAhead::reached(std::uint64_t bytes)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_reached = std::max(m_reached, bytes);
        wake = m_waiting;
    }
    if (wake)
        m_changed.notify_one();
}

void ReadAhead::run()
{
    // Without /dev/null the stretches are only asked for.
    UniqueFd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // `asked` counts every byte of the ranges passed so far, asked for or passed over,
    // in the same order as the reader's count.
    std::uint64_t asked = 0;
    UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t left = 0;
    for (;;) {
        if (left == 0) {
            fd.reset();
            // Out of memory for the next name, the reader goes on without hints.
            try {
                if (!m_next(fd, offset, left))
                    return;
            } catch (const std::bad_alloc&) {
                return;
            }
            if (!fd) {
                asked += left;
                left = 0;
                continue;
            }
        }
        const std::uint64_t step = std::min(left, STEP);
        {
            std::unique_lock lock(m_mutex);
            m_waiting = true;
            m_changed.wait(lock, [&] { return m_stopping || asked + step <= m_reached + m_window; });
            m_waiting = false;
            if (m_stopping)
                return;
            // A reader already past this stretch needs no hint for it.
            if (asked + step <= m_reached) {
                const std::uint64_t behind = std::min(left, m_reached - asked);
                asked += behind;
                offset += behind;
                left -= behind;
                continue;
            }
        }
        // A failure here (a file system without read-ahead) leaves the reader to the
        // kernel's own; the rest of the range is passed over.
        if (!cached(fd.get(), offset, step) && !bringIn(fd.get(), offset, step, nowhere)) {
            asked += left;
            left = 0;
            continue;
        }
        asked += step;
        offset += step;
        left -= step;
    }
}

} // namespace gravik
