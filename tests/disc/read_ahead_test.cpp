// The read-ahead helper brings the stretches ahead of the reader into the page cache,
// across the end of one range into the next, and a range it cannot read is passed
// over without holding up the rest.

#include "base/unique_fd.h"
#include "disc/read_ahead.h"
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace gravik {
namespace {

constexpr std::uint64_t MIB = 1'048'576;

class ReadAheadTest : public test::TempFolderTest {
protected:
    // A file of `size` bytes on the storage, none of it left in the page cache.
    std::filesystem::path uncachedFile(const std::string& name, std::uint64_t size)
    {
        const auto path = dir() / name;
        test::writeFile(path, std::string(size, 'x'));
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd);
        ::fsync(fd.get());
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
        return path;
    }

    // How many of the pages of [offset, offset + length) are in the page cache.
    static std::size_t cachedPages(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length)
    {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd.get(), static_cast<off_t>(offset));
        if (map == MAP_FAILED)
            return 0;
        const long page = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> in((length + page - 1) / page);
        std::size_t count = 0;
        if (::mincore(map, length, in.data()) == 0)
            for (const unsigned char flags : in)
                count += flags & 1;
        ::munmap(map, length);
        return count;
    }

    static bool eventuallyCached(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length)
    {
        const std::size_t pages = length / static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (cachedPages(path, offset, length) < pages) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
};

TEST_F(ReadAheadTest, TheStretchesAheadOfTheReaderComeIntoThePageCacheAcrossRanges)
{
    const auto first = uncachedFile("first", 6 * MIB);
    const auto unreadable = dir() / "missing";
    const auto second = uncachedFile("second", 6 * MIB);
    if (cachedPages(first, 0, 6 * MIB) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps every file in memory";

    // Every range in the reader's order: the first file from 1 MiB on, a file that
    // cannot be opened, then the second file whole.
    const std::vector<std::pair<std::filesystem::path, std::uint64_t>> ranges = {
        {first, MIB}, {unreadable, 3 * MIB}, {second, 0}};
    std::size_t next = 0;
    ReadAhead ahead(
        [&](UniqueFd& fd, std::uint64_t& offset, std::uint64_t& length) {
            if (next == ranges.size())
                return false;
            const auto& [path, from] = ranges[next++];
            fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            offset = from;
            length = fd ? 6 * MIB - from : 3 * MIB;
            return true;
        },
        16 * MIB);
    ahead.reached(0);

    EXPECT_TRUE(eventuallyCached(first, MIB, 5 * MIB));
    EXPECT_TRUE(eventuallyCached(second, 0, 6 * MIB));
    // Nothing is read ahead for a reader that has not started.
    EXPECT_EQ(cachedPages(first, 0, 4096), 0u);
}

} // namespace
} // namespace gravik
