// Direct reads of a stretch split into several reads in flight: what arrives is the
// file's bytes in their places, up to the end of the file, whichever part the end
// falls in.

#include "base/unique_fd.h"
#include "disc/direct_reads.h"
#include "tests/support/test_support.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace gravik {
namespace {

constexpr std::uint64_t MIB = 1'048'576;
constexpr std::size_t ALIGNMENT = 4096;

struct AlignedFree {
    void operator()(std::uint8_t* memory) const { std::free(memory); }
};

class DirectReadsTest : public test::TempFolderTest {};

TEST_F(DirectReadsTest, EachStretchArrivesWholeUpToTheEndOfTheFile)
{
    // Every byte differs from its neighbours' places, so a part read into the wrong
    // place shows.
    const std::uint64_t fileSize = 9 * MIB + 123;
    std::string content(fileSize, '\0');
    for (std::uint64_t i = 0; i < fileSize; ++i)
        content[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    test::writeFile(dir() / "file", content);
    UniqueFd fd(::open((dir() / "file").c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (!fd)
        GTEST_SKIP() << "the temporary folder's file system refuses direct reads";

    const struct {
        const char* what;
        std::uint64_t from;
        std::uint64_t length;
    } cases[] = {
        {"one part", 0, MIB},
        {"less than a part", 4096, 8192},
        {"four whole parts", MIB, 4 * MIB},
        {"parts that are not whole MiB", 2 * MIB + 4096, 3 * MIB + 8192},
        {"more than four parts", 0, 6 * MIB},
        {"the end inside the last part", 8 * MIB, 2 * MIB},
        {"the end inside the first part", 9 * MIB, 4 * MIB},
        {"all past the end", 10 * MIB, 4 * MIB},
    };
    DirectReads reads;
    const std::unique_ptr<std::uint8_t[], AlignedFree> buffer(
        static_cast<std::uint8_t*>(std::aligned_alloc(ALIGNMENT, 6 * MIB)));
    ASSERT_TRUE(buffer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t expected = c.from >= fileSize ? 0 : std::min(c.length, fileSize - c.from);
        const ssize_t got = reads.read(fd.get(), buffer.get(), c.length, c.from);
        ASSERT_EQ(got, static_cast<ssize_t>(expected)) << std::strerror(errno);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(buffer.get()), expected) ==
                    content.substr(c.from < fileSize ? c.from : 0, expected));
    }
}

} // namespace
} // namespace gravik
