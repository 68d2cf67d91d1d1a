/*
 * Loops over write until every byte is out, moving the pointer and shrinking the count by each
 * partial write.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace gravik {

std::error_code writeAll(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {errno, std::generic_category()};
        // A write that takes zero bytes would repeat forever, so it ends the loop as io_error.
        if (n == 0)
            return std::make_error_code(std::errc::io_error);
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace gravik
