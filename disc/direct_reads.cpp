/*
 * Splits one large O_DIRECT read into up to four reads in flight at once, using the raw io_setup,
 * io_submit and io_getevents system calls, and falls back to a single pread when there is no
 * context or the range needs only one part. The constructor opens the context once and the
 * destructor destroys it. read() builds the control blocks, submits as many as the kernel accepts
 * and waits for all of those. It then reads any refused parts one by one and sums the results in
 * order up to the first short or failed part.
 */
#include "disc/direct_reads.h"

#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gravik {

namespace {

// Four reads of 1 MiB in flight kept this machine's virtual disk about twice as busy
// as one of 4 MiB.
constexpr std::size_t PARTS = 4;
constexpr std::uint64_t PART = 1'048'576;

} // namespace

DirectReads::DirectReads()
{
    aio_context_t context = 0;
    // If io_setup fails, m_context stays 0 and every read takes the plain pread path.
    if (::syscall(SYS_io_setup, PARTS, &context) == 0)
        m_context = context;
}

DirectReads::~DirectReads()
{
    if (m_context != 0)
        (void)::syscall(SYS_io_destroy, static_cast<aio_context_t>(m_context));
}

ssize_t DirectReads::read(int fd, std::uint8_t* buffer, std::uint64_t length, std::uint64_t from)
{
    // This counts the 1 MiB parts needed, capped at four: 2.5 MiB gives 3 and 10 MiB gives 4. One
    // part or fewer goes to a single pread, which is retried on EINTR.
    const std::size_t parts = static_cast<std::size_t>(std::min<std::uint64_t>(PARTS, (length + PART - 1) / PART));
    if (m_context == 0 || parts <= 1) {
        ssize_t n = 0;
        do
            n = ::pread(fd, buffer, length, static_cast<off_t>(from));
        while (n < 0 && errno == EINTR);
        return n;
    }
    // Whole parts but the last, which takes the rest.
    const std::uint64_t part = std::max(PART, (length / parts + PART - 1) / PART * PART);
    iocb blocks[PARTS];
    iocb* list[PARTS];
    std::uint64_t lengths[PARTS] = {};
    std::size_t count = 0;
    // With 10 MiB and four parts, the part size rounds 2.5 MiB up to 3 MiB, giving 3, 3 and 3 MiB,
    // and the fourth takes the remaining 1 MiB.
    for (std::uint64_t at = 0; at < length && count < PARTS; ++count) {
        lengths[count] = count + 1 == PARTS ? length - at : std::min(part, length - at);
        std::memset(&blocks[count], 0, sizeof blocks[count]);
        blocks[count].aio_lio_opcode = IOCB_CMD_PREAD;
        blocks[count].aio_fildes = static_cast<std::uint32_t>(fd);
        blocks[count].aio_buf = reinterpret_cast<std::uintptr_t>(buffer + at);
        blocks[count].aio_nbytes = lengths[count];
        blocks[count].aio_offset = static_cast<std::int64_t>(from + at);
        // aio_data carries the part's index, so completions arriving in any order land in the
        // right results slot.
        blocks[count].aio_data = count;
        list[count] = &blocks[count];
        at += lengths[count];
    }
    std::size_t submitted = 0;
    while (submitted < count) {
        const long n = ::syscall(SYS_io_submit, static_cast<aio_context_t>(m_context),
                                 static_cast<long>(count - submitted), list + submitted);
        if (n < 0 && errno == EINTR)
            continue;
        // When the kernel accepts none, the rest are left for the synchronous loop below.
        if (n <= 0)
            break;
        submitted += static_cast<std::size_t>(n);
    }
    long results[PARTS] = {};
    for (std::size_t done = 0; done < submitted;) {
        io_event events[PARTS];
        const long n = ::syscall(SYS_io_getevents, static_cast<aio_context_t>(m_context), 1L,
                                 static_cast<long>(submitted - done), events, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1; // the context is unusable; what is in flight is lost with it
        for (long i = 0; i < n; ++i)
            results[events[i].data] = static_cast<long>(events[i].res);
        done += static_cast<std::size_t>(n);
    }
    // Reads refused at submission are read now, one after another.
    for (std::size_t i = submitted; i < count; ++i) {
        ssize_t n = 0;
        do
            n = ::pread(fd, reinterpret_cast<std::uint8_t*>(blocks[i].aio_buf), lengths[i],
                        static_cast<off_t>(blocks[i].aio_offset));
        while (n < 0 && errno == EINTR);
        results[i] = n < 0 ? -errno : n;
    }
    ssize_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // An error in any part before the first short one turns the whole read into -1 with that
        // part's errno.
        if (results[i] < 0) {
            errno = static_cast<int>(-results[i]);
            return -1;
        }
        total += results[i];
        if (static_cast<std::uint64_t>(results[i]) < lengths[i])
            break;
    }
    return total;
}

} // namespace gravik
