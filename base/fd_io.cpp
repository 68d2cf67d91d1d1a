/*
 * Loops over the raw write, read and pread calls until a transfer is done, retrying EINTR, and
 * reports failures as error codes or, for preadFully, as a short count; no state is shared between
 * calls.
 */
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace gravik {

std::error_code writeAll(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        // Nothing was written on EINTR, so the same pointer and size are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {errno, std::generic_category()};
        if (n == 0)
            return std::make_error_code(std::errc::io_error);
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code readToEnd(int fd, std::string& content, std::size_t limit)
{
    const std::size_t start = content.size();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return {};
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {errno, std::generic_category()};
        content.append(buffer, static_cast<std::size_t>(n));
        // Only bytes appended by this call count, and the check comes after the append, so content
        // may hold up to one buffer (65536 bytes) past the limit when file_too_large returns.
        if (content.size() - start > limit)
            return std::make_error_code(std::errc::file_too_large);
    }
}

std::uint64_t preadFully(int fd, std::uint8_t* buffer, std::uint64_t count, std::uint64_t offset)
{
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and an error both stop here; the caller tells them apart only by the short
        // count.
        if (n <= 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

} // namespace gravik
