#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace gravik {

// Writes every byte, going on after short writes and EINTR. A failed write gives its
// errno; a write that took nothing gives io_error, so that the loop cannot spin.
// Whoever must stop for an interruption asks between calls.
std::error_code writeAll(int fd, const void* data, std::size_t size);

inline std::error_code writeAll(int fd, std::string_view bytes)
{
    return writeAll(fd, bytes.data(), bytes.size());
}

// Appends everything up to the end of input to `content`, going on after EINTR. A
// failed read gives its errno, and more than `limit` bytes give file_too_large; what
// arrived before either stays in `content`.
std::error_code readToEnd(int fd, std::string& content,
                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// Reads up to `count` bytes at `offset`, retrying interrupted and short reads; returns
// how many arrived (fewer only at the end of the file or on an error).
std::uint64_t preadFully(int fd, std::uint8_t* buffer, std::uint64_t count, std::uint64_t offset);

} // namespace gravik
