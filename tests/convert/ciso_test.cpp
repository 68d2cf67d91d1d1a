// The launcher's own CISO unpacking, which dolphin-tool will not do.

#include "disc/compressed_header.h"
#include "disc/image_probe.h"
#include "tests/support/test_support.h"

namespace gravik {
namespace {

namespace fs = std::filesystem;

// This is 64 KiB, the size of each stored block in these tests.
constexpr std::uint32_t BLOCK = 0x10000;

// A CISO header with the given block size and map, then the stored blocks.
std::string ciso(std::uint32_t blockSize, const std::vector<std::uint8_t>& map, const std::string& blocks)
{
    // The header is 0x8000 bytes. The magic sits at 0 and the block size, little-endian, at 4.
    // From 8 comes one map byte per block, 1 for stored and 0 for left out. Stored blocks follow
    // in map order.
    std::string header(0x8000, '\0');
    header.replace(0, 4, "CISO");
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<char>((blockSize >> (8 * i)) & 0xFF);
    for (std::size_t i = 0; i < map.size(); ++i)
        header[8 + i] = static_cast<char>(map[i]);
    return header + blocks;
}

class CisoTest : public test::TempFolderTest {};

TEST_F(CisoTest, StoredBlocksInPlaceAndLeftOutBlocksAsZeros)
{
    const std::string first(BLOCK, 'a');
    const std::string third(BLOCK, 'c');
    // Map 1,0,1,0,0 stores blocks 0 and 2. The disc runs up to the last stored block, so
    // convertedSize is 3 × 65536, and the first 16 bytes are block 0's 'a's.
    test::writeFile(dir() / "in.ciso", ciso(BLOCK, {1, 0, 1, 0, 0}, first + third));
    std::string error;
    ImageProbe probe;
    ASSERT_TRUE(probeImage(dir() / "in.ciso", false, probe, error)) << error;
    EXPECT_EQ(probe.format, CompressedFormat::Ciso);
    EXPECT_EQ(compressedDiscStart(probe.file, 16), std::vector<std::uint8_t>(16, 'a'));
    EXPECT_EQ(probe.convertedSize, std::optional<std::uint64_t>(3 * BLOCK));

    int ticks = 0;
    ASSERT_TRUE(expandCiso(dir() / "in.ciso", dir() / "out.iso", [&] { ++ticks; }, error)) << error;
    // Up to the last stored block: the trailing left-out blocks hold nothing to write.
    EXPECT_EQ(test::readFile(dir() / "out.iso"), first + std::string(BLOCK, '\0') + third);
    // There is one tick per block written: blocks 0, 1 and 2.
    EXPECT_EQ(ticks, 3);
}

TEST_F(CisoTest, HostileOrShortImagesFailWithoutFillingTheDisk)
{
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"a stored block far beyond any GameCube disc",
         ciso(64 * 1024 * 1024, [] {
             // This builds 0x7000 map entries of 64 MiB blocks with only the last one stored, so
             // its offset lies far past any disc. The size check must reject it before writing,
             // which keeps out.iso within two blocks.
             std::vector<std::uint8_t> map(0x7000, 0);
             map.back() = 1;
             return map;
         }(), "x"),
         "That CISO image holds more than any GameCube disc."},
        {"a stored block missing from the file", ciso(BLOCK, {1, 1}, std::string(BLOCK, 'a')),
         "Could not read the whole image: it may be damaged, or the drive it is on is returning read errors."},
        {"a block size of zero", ciso(0, {1}, "x"), "Could not read the CISO image."},
        {"a header cut short", "CISO", "Could not read the CISO image."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir() / "in.ciso", c.bytes);
        fs::remove(dir() / "out.iso");
        std::string error;
        EXPECT_FALSE(expandCiso(dir() / "in.ciso", dir() / "out.iso", {}, error));
        EXPECT_EQ(error, c.message);
        EXPECT_LE(fs::exists(dir() / "out.iso") ? fs::file_size(dir() / "out.iso") : 0, 2u * BLOCK);
    }
}

} // namespace
} // namespace gravik
