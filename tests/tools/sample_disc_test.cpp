/*
 * Checks the generated sample disc images: their bytes are deterministic and match the build's
 * digests and sizes, their header fields hold, and walking their file table gives the expected
 * tree. A raw table is encoded and placed exactly as given, and a full-size layout fills the disc.
 * `sha256Hex`, `be32` and `listTree` read the rendered bytes back without the code that wrote
 * them. A last test round-trips a USA image through the installed dolphin-tool and requires
 * identical bytes.
 */
#include "base/byte_reader.h"
#include "base/process.h"
#include "disc/sha256.h"
#include "tests/support/convert_test_support.h"
#include "tests/support/test_support.h"

#include <map>
#include <set>

namespace gravik {
namespace {

using sample::Region;

// Hashes with the usual sequence: init, one update over all the bytes, then final, shown as hex.
std::string sha256Hex(const std::vector<std::uint8_t>& bytes)
{
    Sha256Context context;
    sha256Init(context);
    sha256Update(context, bytes.data(), bytes.size());
    return digestToHex(sha256Final(context));
}

std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    BigEndianReader reader(bytes);
    std::uint32_t value = 0;
    // A failed seek or read fails the test but still returns 0, so callers carry on with a zero
    // word.
    EXPECT_TRUE(reader.seek(at) && reader.readU32(value));
    return value;
}

// Walks the table of a valid image into "path -> size" (folders get a trailing '/').
std::map<std::string, std::int64_t> listTree(const std::vector<std::uint8_t>& image)
{
    // The big-endian word at 0x424 is taken as the table's offset. The root entry's third word at
    // offset + 8 is the entry count, and the names follow right after the 12-byte entries.
    const std::uint32_t fstOffset = be32(image, 0x424);
    const std::uint32_t count = be32(image, fstOffset + 8);
    const std::size_t strings = fstOffset + 12ull * count;
    std::map<std::string, std::int64_t> tree;
    // Each stack item pairs a folder's end index (one past its last entry) with its path prefix.
    // The root ends at `count`, so it stays at the bottom.
    std::vector<std::pair<std::uint32_t, std::string>> stack = {{count, ""}};
    for (std::uint32_t i = 1; i < count; ++i) {
        // Leaves every folder whose range `i` has passed. With root count 4, folder "a" at 1
        // ending at 3 and files at 2 and 3, entry 2 becomes "a/b", and at 3 "a/" is popped so the
        // file lands at the root.
        while (stack.size() > 1 && i >= stack.back().first)
            stack.pop_back();
        const std::size_t entry = fstOffset + 12ull * i;
        // Only the low 24 bits of the first word are the name offset, because its top byte is the
        // folder flag tested below.
        const std::uint32_t nameOffset = be32(image, entry) & 0xffffff;
        const std::string name(reinterpret_cast<const char*>(&image[strings + nameOffset]));
        const std::string path = stack.back().second + name;
        if (image[entry] != 0) {
            tree[path + "/"] = -1;
            // For a folder, the third word is read as its end index and pushed, so later entries
            // inherit its path.
            stack.push_back({be32(image, entry + 8), path + "/"});
        } else {
            tree[path] = be32(image, entry + 8);
        }
    }
    return tree;
}

TEST(SampleDisc, IsDeterministicAndMatchesTheDefaultDigestsAndSizes)
{
    const auto usa = sample::renderDiscImage(sample::sampleDisc(Region::Usa));
    const auto europe = sample::renderDiscImage(sample::sampleDisc(Region::Europe));
    // Rendering the same description twice must give the same bytes.
    EXPECT_EQ(usa, sample::renderDiscImage(sample::sampleDisc(Region::Usa)));
    // The build's default expected digests are those of the sample discs.
    EXPECT_EQ(sha256Hex(usa), GRAVIK_SAMPLE_USA_DIGEST);
    EXPECT_EQ(sha256Hex(europe), GRAVIK_SAMPLE_EUROPE_DIGEST);
    EXPECT_EQ(usa.size(), GRAVIK_SAMPLE_USA_SIZE);
    EXPECT_EQ(europe.size(), GRAVIK_SAMPLE_EUROPE_SIZE);
}

TEST(SampleDisc, CarriesAProperHeader)
{
    const auto usa = sample::renderDiscImage(sample::sampleDisc(Region::Usa));
    const auto europe = sample::renderDiscImage(sample::sampleDisc(Region::Europe));
    EXPECT_EQ(std::string(usa.begin(), usa.begin() + 6), "GKQE01");
    EXPECT_EQ(usa[7], 1);
    EXPECT_EQ(std::string(europe.begin(), europe.begin() + 6), "GKQP01");
    EXPECT_EQ(europe[7], 0);
    for (const auto* image : {&usa, &europe}) {
        EXPECT_EQ(be32(*image, 0x1C), sample::DISC_MAGIC);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&(*image)[0x20])).substr(0, 6), "Mobrik");
        const std::uint32_t fstOffset = be32(*image, 0x424);
        const std::uint32_t fstSize = be32(*image, 0x428);
        // The field at 0x42C must repeat the size at 0x428.
        EXPECT_EQ(be32(*image, 0x42C), fstSize);
        EXPECT_LE(std::uint64_t{fstOffset} + fstSize, image->size());
        EXPECT_EQ((*image)[fstOffset], 1); // root directory
        // Every image size must be a whole multiple of 2 MiB.
        EXPECT_EQ(image->size() % (2 * 1024 * 1024), 0u);
    }
}

TEST(SampleDisc, HasARealisticTree)
{
    const auto tree = listTree(sample::renderDiscImage(sample::sampleDisc(Region::Europe)));
    std::size_t files = 0;
    std::set<std::string> folders;
    for (const auto& [path, size] : tree) {
        if (size >= 0)
            ++files;
        else
            folders.insert(path);
    }
    EXPECT_GE(files, 300u);
    EXPECT_EQ(tree.at("dataDir/parms/gamePrms.bin"), 4096);
    EXPECT_EQ(tree.at("dataDir/parms/empty.bin"), 0);
    EXPECT_TRUE(tree.contains("dataDir/cache/"));
    // A folder listed with nothing under it; no entry may have its path as a prefix.
    EXPECT_FALSE(tree.contains("dataDir/cache/x")); // an empty folder
    EXPECT_TRUE(tree.contains("dataDir/sound/music/track 01.ast"));
    EXPECT_TRUE(tree.contains("dataDir/text/t\xC3\xADtulo del men\xC3\xBA.txt"));
    EXPECT_TRUE(tree.contains("dataDir/models/props/model_3/texture.tex"));
}

TEST(SampleDisc, FullSizeLayoutFillsARealDisc)
{
    const auto image = sample::sampleDisc(Region::Usa, true);
    EXPECT_EQ(image.imageSize, sample::FULL_DISC_SIZE);
    std::uint64_t data = 0;
    for (const auto& region : image.regions) {
        EXPECT_LE(region.offset + region.size, image.imageSize);
        data += region.size;
    }
    // More than 90% of the full-size image must be covered by region data.
    EXPECT_GT(data, image.imageSize * 9 / 10);
}

TEST(SampleDisc, RawTablesAreEncodedAsGiven)
{
    // One folder-flagged entry and one file entry whose fields fill all their bits, to show the
    // byte order and the 24-bit name offset.
    const sample::RawEntry entries[] = {{1, 0, 0, 2}, {0, 0x123456, 0xDEADBEEF, 7}};
    const std::uint8_t strings[] = {'a', 0};
    const auto table = sample::encodeFileTable(entries, strings);
    // Twelve big-endian bytes per entry (flag byte, 3-byte name offset, two 32-bit words), then
    // the string bytes unchanged.
    const std::vector<std::uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x12, 0x34, 0x56,
                                                0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 7, 'a', 0};
    EXPECT_EQ(table, expected);

    sample::DiscImage image;
    image.fst = table;
    // An offset far past the image: the fields are written as given, yet the table itself lands at
    // 0x10000, as the last check shows.
    image.fstOffsetField = 0xFFFFFFF0;
    image.fstSizeField = 12;
    image.imageSize = 0x20000;
    const auto bytes = sample::renderDiscImage(image);
    EXPECT_EQ(be32(bytes, 0x424), 0xFFFFFFF0u);
    EXPECT_EQ(be32(bytes, 0x428), 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 0x10000, bytes.begin() + 0x10000 + 26), expected);
}

class SampleDiscDolphinTest : public test::TempFolderTest {};

TEST_F(SampleDiscDolphinTest, RoundTripsThroughTheRealDolphinTool)
{
    const std::string tool = "/usr/games/dolphin-tool";
    ASSERT_TRUE(std::filesystem::exists(tool)) << "dolphin-tool (package dolphin-emu) is not installed";
    const auto iso = dir() / "usa.iso";
    const auto rvz = dir() / "usa.rvz";
    const auto back = dir() / "back.iso";
    test::writeImage(sample::sampleDisc(Region::Usa), iso);

    // The `-b` and `-c`/`-l` values set the RVZ block size and the zstd level passed to
    // dolphin-tool.
    const auto toRvz = test::runProgram(test::patientConversion(
        {tool, "convert", "-i", iso.string(), "-o", rvz.string(), "-f", "rvz", "-b", "131072", "-c", "zstd", "-l", "5"}));
    ASSERT_EQ(toRvz.status, 0) << toRvz.out << toRvz.err;
    const auto toIso =
        test::runProgram(test::patientConversion({tool, "convert", "-i", rvz.string(), "-o", back.string(), "-f", "iso"}));
    ASSERT_EQ(toIso.status, 0) << toIso.out << toIso.err;
    // Compares the whole files byte for byte.
    EXPECT_TRUE(test::readFile(iso) == test::readFile(back)) << "the round trip changed the image";
}

} // namespace
} // namespace gravik
