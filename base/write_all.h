#pragma once

#include <cstddef>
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

} // namespace gravik
