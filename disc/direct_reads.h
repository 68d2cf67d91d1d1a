#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace gravik {

// Reads a stretch of a file opened with O_DIRECT as several reads in flight at once
// (the kernel's asynchronous reads): a direct read waits for the device, and a drive
// behind a virtual machine's disk or a solid-state drive serves several at once far
// faster than one after another. Where the kernel offers no asynchronous context, each
// stretch is one plain read. One thread at a time uses an object.
class DirectReads {
public:
    DirectReads();
    ~DirectReads();
    DirectReads(const DirectReads&) = delete;
    DirectReads& operator=(const DirectReads&) = delete;

    // Reads `length` bytes at `from` into `buffer` (all three aligned as O_DIRECT
    // needs); returns the bytes read from `from` on without a gap (fewer at the end of
    // the file), or -1 with errno set by the first read that failed.
    ssize_t read(int fd, std::uint8_t* buffer, std::uint64_t length, std::uint64_t from);

private:
    unsigned long m_context = 0;
};

} // namespace gravik
