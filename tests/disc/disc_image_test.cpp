// One open image per install: what is checked is what is installed, nothing blocks on
// a FIFO, the long work ticks, and the file table tells what an extraction writes.

#include "disc/assets.h"
#include "disc/disc_header.h"
#include "disc/disc_image.h"
#include "disc/extract.h"
#include "disc/file_table.h"
#include "disc/verify.h"
#include "tests/disc/tree_check.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>

#include <sstream>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using sample::RawEntry;
using sample::Region;

constexpr char OPEN_ERROR[] = "Could not open the disc image.";

class DiscImageTest : public test::TempFolderTest {};

TEST_F(DiscImageTest, APathReplacedAfterTheCheckStillInstallsTheCheckedImage)
{
    const fs::path path = dir() / "disc.iso";
    test::writeImage(sample::sampleDisc(Region::Usa), path);
    test::writeImage(sample::sampleDisc(Region::Europe), dir() / "other.iso");

    DiscImage image;
    std::string error;
    ASSERT_TRUE(image.open(path, error)) << error;
    // Once the hash is complete, another disc takes the checked one's name.
    const PercentCallback replaceWhenChecked = [&](unsigned percent) {
        if (percent == 100)
            fs::rename(dir() / "other.iso", path);
    };
    ASSERT_TRUE(verifyImage(image, error, replaceWhenChecked)) << error;
    ASSERT_FALSE(fs::exists(dir() / "other.iso"));

    ASSERT_TRUE(installAssets(image, dir() / "install", error, {})) << error;
    const fs::path assets = dir() / "install" / "assets";
    EXPECT_EQ(test::readFile(assets / ".mobrik-assets"), "GKQE01 revision=1\n");
    test::expectTree(assets, sample::sampleTree(Region::Usa), {".mobrik-assets", ".mobrik-build", ".mobrik-files"});
    DiscHeader header;
    ASSERT_TRUE(readDiscHeader(image, header, error));
    EXPECT_EQ(header.gameCode, "GKQE01");
}

TEST_F(DiscImageTest, AFifoWithoutWriterFailsAtOnce)
{
    // Nothing ever writes to it: an ordinary open would wait for ever.
    const fs::path fifo = dir() / "pipe.iso";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::string error;
    DiscImage image;
    EXPECT_FALSE(image.open(fifo, error));
    EXPECT_EQ(error, OPEN_ERROR);

}

TEST_F(DiscImageTest, HashingAndExtractionTickThroughOneLargeFile)
{
    // One file of 8 MiB and a bit: a window must get its turn inside it, not only
    // when the percentage moves.
    constexpr std::uint64_t LARGE = 8 * 1'048'576 + 5;
    sample::Tree tree;
    tree.files = {{"dataDir/parms/gamePrms.bin", 16, 1}, {"large.bin", LARGE, 2}};
    const fs::path path = dir() / "large.iso";
    test::writeImage(sample::layoutDisc(tree, "GKQE01", 1), path);

    DiscImage image;
    std::string error;
    ASSERT_TRUE(image.open(path, error)) << error;
    int hashTicks = 0;
    std::string digest;
    ASSERT_TRUE(hashImageFile(image, digest, error, {}, [&] { ++hashTicks; }));
    EXPECT_GE(static_cast<std::uint64_t>(hashTicks), image.size() / 1'048'576);

    int extractionTicks = 0;
    int progressCalls = 0;
    ASSERT_TRUE(installAssets(
        image, dir() / "install", error,
        [&](AssetsStep step, unsigned, const std::string&) { progressCalls += step == AssetsStep::Entry; },
        [&] { ++extractionTicks; }))
        << error;
    // Nine chunks copied and three stretches of up to 4 MiB read back, against a
    // handful of percentages.
    EXPECT_GE(extractionTicks, 12);
    EXPECT_LE(progressCalls, 5);
    test::expectTree(dir() / "install" / "assets", tree, {".mobrik-assets", ".mobrik-build", ".mobrik-files"});
}

std::optional<std::uint64_t> bytesToWrite(const std::vector<RawEntry>& entries, const std::string& strings,
                                          std::uint64_t imageSize)
{
    sample::DiscImage layout;
    layout.fst = sample::encodeFileTable(
        entries, {reinterpret_cast<const std::uint8_t*>(strings.data()), strings.size()});
    layout.imageSize = imageSize;
    const std::vector<std::uint8_t> bytes = sample::renderDiscImage(layout);
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    // The stream stands in for the image; only the table is read from it.
    struct : ImageSource {
        std::istream* in = nullptr;
        std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) const override
        {
            in->clear();
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
            return static_cast<std::uint64_t>(in->gcount());
        }
    } source;
    source.in = &stream;
    FileTable table;
    std::string error;
    EXPECT_TRUE(readFileTable(source, imageSize, table, error)) << error;
    return fileBytesToWrite(table, imageSize);
}

TEST_F(DiscImageTest, TheFileTableTellsTheBytesAnExtractionWrites)
{
    constexpr std::uint64_t IMAGE = 0x200000;
    constexpr std::uint32_t REGION = 0x100000;
    // 300 entries over one 1 MiB region: the image is 2 MiB, the writing 300 MiB.
    std::vector<RawEntry> overlapping = {{1, 0, 0, 301}};
    std::string strings;
    for (int i = 0; i < 300; ++i) {
        overlapping.push_back({0, static_cast<std::uint32_t>(strings.size()), REGION, REGION});
        strings += 'f';
        strings += std::to_string(i);
        strings += '\0';
    }
    EXPECT_EQ(bytesToWrite(overlapping, strings, IMAGE), std::optional<std::uint64_t>(300ull * REGION));

    const struct {
        const char* rule;
        std::vector<RawEntry> entries;
        std::string strings;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"folders count nothing", {{1, 0, 0, 4}, {1, 0, 0, 3}, {0, 2, REGION, 7}, {0, 4, REGION, 9}}, "d\0a\0b\0"s,
         16},
        {"only the root", {{1, 0, 0, 1}}, "", 0},
        {"an unsafe name", {{1, 0, 0, 3}, {0, 0, REGION, 7}, {0, 2, REGION, 9}}, "a\0..\0"s, std::nullopt},
        {"a name outside the table", {{1, 0, 0, 2}, {0, 99, REGION, 7}}, "a\0"s, std::nullopt},
        {"data past the image end", {{1, 0, 0, 3}, {0, 0, REGION, 7}, {0, 2, REGION, REGION + 1}}, "a\0b\0"s,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(bytesToWrite(c.entries, c.strings, IMAGE), c.bytes);
    }
}

} // namespace
} // namespace gravik
