// The input is a whole GCZ file, read from memory. The reader opens it or refuses
// it; what opens is read through as the install would read it, in pieces, with a
// jump back like the read-back's, up to a cap on the decoded bytes. Beyond the
// sanitizers, the target stops when a read gives more than was asked for or a
// failure without words.

#include "disc/gcz_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class MemorySource : public gravik::ImageSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) const override
    {
        if (offset >= m_size)
            return 0;
        const std::uint64_t n = std::min<std::uint64_t>(count, m_size - offset);
        std::memcpy(buffer, m_data + offset, static_cast<std::size_t>(n));
        return n;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// Enough to pass many blocks of the largest size, little enough for millions of runs.
constexpr std::uint64_t MAX_DECODED = 64ull * 1024 * 1024;
constexpr std::uint64_t PIECE = 256 * 1024;

[[noreturn]] void wrong(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const MemorySource file(data, size);
    gravik::ContainerOpen result = gravik::ContainerOpen::Opened;
    std::string error;
    std::unique_ptr<gravik::ContainerReader> reader = gravik::openGczReader(file, size, result, error);
    if (!reader) {
        if (result == gravik::ContainerOpen::Opened || error.empty())
            wrong("refused without saying why");
        return 0;
    }
    std::vector<std::uint8_t> buffer(PIECE);
    const std::uint64_t end = std::min(reader->discSize(), MAX_DECODED);
    for (std::uint64_t at = 0; at < end; at += PIECE) {
        const std::uint64_t want = std::min(PIECE, end - at);
        const std::uint64_t got = reader->readAt(at, buffer.data(), want);
        if (got > want)
            wrong("read more than was asked for");
        if (got < want) {
            if (reader->failure().empty())
                wrong("a short read from memory without a failure");
            return 0;
        }
        // The read-back asks again for what lies a little behind.
        if (at >= 2 * PIECE && reader->readAt(at - 2 * PIECE + 7, buffer.data(), 100) != 100)
            wrong("a piece read before no longer reads");
    }
    return 0;
}
