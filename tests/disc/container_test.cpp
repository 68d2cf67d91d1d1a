// The launcher's own readers of GCZ and CISO images: real files of the real tool
// decode to the ISO, and hostile ones are damaged files before anything reads on.

#include "disc/containers.h"
#include "disc/image_digests.h"
#include "disc/image_probe.h"
#include "tests/support/convert_test_support.h"
#include "tests/support/test_support.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using sample::Region;

// The external converter for the real-image test, which asserts that it exists instead of skipping
// when it is absent.
const fs::path DOLPHIN_TOOL = "/usr/games/dolphin-tool";

// Renders the region's sample disc and returns it as a string, so tests can slice it with substr
// and compare reads against it directly.
std::string bytesOf(Region region)
{
    const std::vector<std::uint8_t> image = sample::renderDiscImage(sample::sampleDisc(region));
    return std::string(image.begin(), image.end());
}

// Writes the low `count` bytes of value at `at`, least significant first, e.g. 0x8000 with count 4
// gives 00 80 00 00; it indexes rather than appends, so those bytes must already exist.
void putLittle(std::string& bytes, std::size_t at, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A CISO of `disc` that leaves out every all-zero block but the last, which it pads
// to a whole block.
std::string cisoOf(const std::string& disc, std::uint32_t blockSize)
{
    // The header is a fixed 0x8000 bytes: the tag, the block size at offset 4, then one map byte
    // per block from offset 8, where 0 means the block is left out.
    std::string header(0x8000, '\0');
    header.replace(0, 4, "CISO");
    putLittle(header, 4, blockSize, 4);
    std::string blocks;
    for (std::size_t i = 0; i * blockSize < disc.size(); ++i) {
        std::string block = disc.substr(i * blockSize, blockSize);
        // For a disc of 5 * 0x8000 + 0x1234 bytes in 0x8000 blocks, only i = 5 is last, since 6 *
        // 0x8000 reaches the size.
        const bool last = (i + 1) * blockSize >= disc.size();
        // A skipped block keeps map byte 0 and adds no bytes, so the reader has to give zeros for
        // it.
        if (!last && block.find_first_not_of('\0') == std::string::npos)
            continue;
        // Only the last block can be short here, because substr gives full blockSize pieces before
        // it.
        block.resize(blockSize, '\0');
        header[8 + i] = 1;
        blocks += block;
    }
    return header + blocks;
}

// A GCZ as dolphin-tool lays it out: each block compressed unless `raw` says it
// is stored as it is; the last block padded with zeros to a whole block.
std::string gczOf(const std::string& disc, std::uint32_t blockSize, const std::vector<bool>& raw = {})
{
    // Rounds up, so 5 * 0x8000 + 0x1234 bytes in 0x8000 blocks gives 6 blocks.
    const std::size_t count = (disc.size() + blockSize - 1) / blockSize;
    std::string data;
    // All 8-byte block pointers come first, then all 4-byte checksums, hence 12 bytes per block.
    std::string tables(12 * count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        std::string block = disc.substr(i * blockSize, blockSize);
        block.resize(blockSize, '\0');
        // The pointer is the block's offset within the data area, not within the whole file.
        std::uint64_t pointer = data.size();
        std::string stored = block;
        if (i >= raw.size() || !raw[i]) {
            // compressBound sizes the buffer for the worst case; compress2 then sets length to the
            // real compressed size, which the resize keeps.
            uLongf length = compressBound(blockSize);
            stored.assign(length, '\0');
            compress2(reinterpret_cast<Bytef*>(stored.data()), &length,
                      reinterpret_cast<const Bytef*>(block.data()), blockSize, 9);
            stored.resize(length);
        } else {
            // The top bit marks a block stored as it is; the low bits still hold its offset.
            pointer |= 1ull << 63;
        }
        putLittle(tables, 8 * i, pointer, 8);
        // The Adler-32 covers the stored bytes, compressed or raw, not the disc block itself.
        putLittle(tables, 8 * count + 4 * i,
                  adler32(1, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size())), 4);
        data += stored;
    }
    // Fixed header: a tag at 0, the data size at 0x08, the disc size at 0x10, the block size at
    // 0x18 and the block count at 0x1C.
    std::string header(0x20, '\0');
    putLittle(header, 0, 0xB10BC001, 4);
    putLittle(header, 0x08, data.size(), 8);
    putLittle(header, 0x10, disc.size(), 8);
    putLittle(header, 0x18, blockSize, 4);
    putLittle(header, 0x1C, count, 4);
    // Block i's stored bytes therefore start at 0x20 + 12 * count + its pointer.
    return header + tables + data;
}

// Reads eight little-endian bytes, the inverse of putLittle with count 8; used to find block
// offsets in a built GCZ.
std::uint64_t littleEndian(const std::string& bytes, std::size_t at)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
    return value;
}

// One readAt over the whole image, then shrunk to the count it returned, so a short read fails the
// comparison instead of leaving trailing zeros.
std::string readAll(const DiscImage& image)
{
    std::string bytes(static_cast<std::size_t>(image.size()), '\0');
    bytes.resize(static_cast<std::size_t>(
        image.readAt(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())));
    return bytes;
}

class ContainerTest : public test::TempFolderTest {
protected:
    fs::path write(const std::string& name, const std::string& bytes)
    {
        test::writeFile(dir() / name, bytes);
        return dir() / name;
    }

    // The output name carries the block size, so both conversions of one ISO sit side by side; a
    // failed run is recorded but the path is still returned, and the later probe fails on it.
    fs::path dolphinGcz(const fs::path& iso, int blockSize)
    {
        const fs::path gcz = dir() / (iso.stem().string() + "-" + std::to_string(blockSize) + ".gcz");
        const test::RunResult made =
            test::runProgram(test::patientConversion({DOLPHIN_TOOL.string(), "convert", "-u", (dir() / "user").string(),
                                                      "-i", iso.string(), "-o", gcz.string(), "-f", "gcz", "-b",
                                                      std::to_string(blockSize)}));
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        return gcz;
    }
};

TEST_F(ContainerTest, RealGczAndCisoImagesOfBothDiscsReadAsTheIso)
{
    ASSERT_TRUE(fs::exists(DOLPHIN_TOOL)) << "scripts/install-deps.sh installs dolphin-emu";
    for (const Region region : {Region::Usa, Region::Europe}) {
        const std::string disc = bytesOf(region);
        const fs::path iso = write(region == Region::Usa ? "usa.iso" : "europe.iso", disc);
        ImageProbe plain;
        std::string error;
        // The plain ISO's digests, taken through the same probe and digest code, are the reference
        // each container must match.
        ASSERT_TRUE(probeImage(iso, false, plain, error)) << error;
        ImageDigests expected;
        ASSERT_TRUE(computeImageDigests(plain.file, expected, error, {})) << error;

        // Two GCZ block sizes and one CISO, so block boundaries fall in different places.
        const fs::path images[] = {dolphinGcz(iso, 16384), dolphinGcz(iso, 131072),
                                   write(iso.stem().string() + ".ciso", cisoOf(disc, 0x8000))};
        for (const fs::path& image : images) {
            SCOPED_TRACE(image.filename());
            ImageProbe probe;
            ASSERT_TRUE(probeImage(image, false, probe, error)) << error;
            ASSERT_TRUE(probe.readsContainer()) << probe.containerProblem;
            EXPECT_EQ(probe.identity.verdict, ImageVerdict::SupportedDisc);
            EXPECT_EQ(probe.file.size(), disc.size());
            EXPECT_TRUE(readAll(probe.file) == disc);
            // Reads that start inside a block and end in another, backwards and forwards.
            for (const std::uint64_t at : {std::uint64_t{0x3FFF1}, std::uint64_t{0x123}, disc.size() - 0x10011}) {
                std::string part(0x10010, '\0');
                ASSERT_EQ(probe.file.readAt(at, reinterpret_cast<std::uint8_t*>(part.data()), part.size()),
                          part.size());
                EXPECT_TRUE(part == disc.substr(at, part.size())) << at;
            }
            ImageDigests digests;
            ASSERT_TRUE(computeImageDigests(probe.file, digests, error, {})) << error;
            EXPECT_EQ(digests.sha256, expected.sha256);
            EXPECT_EQ(digests.crc32, expected.crc32);
        }
    }
}

TEST_F(ContainerTest, StoredBlocksAndTheLastShortBlockReadAsTheDisc)
{
    // A disc that ends inside its last block, with blocks stored as they are among
    // compressed ones; the CISO leaves out its second block.
    std::string disc = bytesOf(Region::Usa).substr(0, 5 * 0x8000 + 0x1234);
    // Zeroing the second block makes the CISO leave it out, so its zeros must come from the
    // reader.
    std::fill(disc.begin() + 0x8000, disc.begin() + 0x10000, '\0');
    // Blocks 1, 3 and 5 are stored as they are, the last, short block among them.
    const std::string images[] = {gczOf(disc, 0x8000, {false, true, false, true, false, true}),
                                  cisoOf(disc, 0x8000)};
    for (const std::string& bytes : images) {
        ImageProbe probe;
        std::string error;
        ASSERT_TRUE(probeImage(write("image", bytes), true, probe, error)) << error;
        ASSERT_TRUE(probe.readsContainer()) << probe.containerProblem;
        std::string expected = disc;
        // The CISO keeps no disc size, so it reads as six whole blocks with zero padding, while
        // the GCZ reads to the disc size in its header.
        if (probe.format == CompressedFormat::Ciso)
            expected.resize(6 * 0x8000, '\0');
        EXPECT_TRUE(readAll(probe.file) == expected);
    }
}

TEST_F(ContainerTest, AWiiDiscInAGczKeepsItsVerdict)
{
    std::string disc = bytesOf(Region::Usa).substr(0, 4 * 0x8000);
    // Only the first six bytes and eight bytes at 0x18 change; the verdict has to come through the
    // GCZ's decoded bytes.
    disc.replace(0, 6, "RMCE01");
    disc.replace(0x18, 8, std::string("\x5D\x1C\x9E\xA3\0\0\0\0", 8));
    ImageProbe probe;
    std::string error;
    ASSERT_TRUE(probeImage(write("wii.gcz", gczOf(disc, 0x8000)), false, probe, error)) << error;
    EXPECT_TRUE(probe.readsContainer());
    EXPECT_EQ(probe.identity.verdict, ImageVerdict::WiiDisc);
}

TEST_F(ContainerTest, HostileImagesAreDamagedFiles)
{
    const std::string disc = bytesOf(Region::Usa).substr(0, 8 * 0x8000);
    const std::string gcz = gczOf(disc, 0x8000);
    // Where the data area starts for the eight 0x8000 blocks: the 0x20 header plus 12 table bytes
    // per block.
    const std::size_t dataStart = 0x20 + 12 * 8;
    // Takes the bytes by value, so each case edits its own copy of gcz.
    const auto changed = [](std::string bytes, std::size_t at, std::uint64_t value, int count) {
        putLittle(bytes, at, value, count);
        return bytes;
    };
    // A block that inflates to twice its size, its checksum right.
    const std::string bomb = [&] {
        // Eight 0x10000 blocks of 'a'; the header below then claims eight 0x8000 blocks, so the
        // table and checksums stay valid while each block inflates to twice its claimed size.
        std::string bytes = gczOf(std::string(16 * 0x8000, 'a'), 0x10000);
        putLittle(bytes, 0x10, disc.size(), 8);
        putLittle(bytes, 0x18, 0x8000, 4);
        putLittle(bytes, 0x1C, 8, 4);
        return bytes;
    }();
    // A non-empty problem means opening must already report damage; otherwise the open succeeds
    // and readFailure must appear on a full read.
    const struct {
        const char* name;
        std::string bytes;
        std::string problem; // when opening
        std::string readFailure; // when reading, for what opens
    } cases[] = {
        {"gcz: a block table past the end", gcz.substr(0, 0x40), "its block table reaches past the end of the file", ""},
        {"gcz: a block count that does not fit the disc size", changed(gcz, 0x1C, 0xFFFFFFFF, 4),
         "its block count of 4294967295 does not fit its disc size", ""},
        {"gcz: a disc size of 2^63", changed(gcz, 0x10, 1ull << 63, 8),
         "its disc size of 9223372036854775808 bytes is not possible", ""},
        {"gcz: a block size of 0", changed(gcz, 0x18, 0, 4), "its block size of 0 bytes is not allowed", ""},
        {"gcz: a block size past the cap", changed(gcz, 0x18, 1u << 31, 4),
         "its block size of 2147483648 bytes is not allowed", ""},
        {"gcz: a block offset past the file", changed(gcz, 0x20 + 8 * 3, 1ull << 40, 8),
         "block 2 lies past the end of the file", ""},
        {"gcz: blocks out of order", changed(gcz, 0x20 + 8 * 3, 0, 8), "block 2 is out of order", ""},
        {"gcz: a data size past the file", changed(gcz, 0x08, gcz.size(), 8), "its blocks reach past the end of the file",
         ""},
        {"gcz: truncated", gcz.substr(0, gcz.size() - 100), "its blocks reach past the end of the file", ""},
        {"gcz: a header cut short", gcz.substr(0, 0x1F), "its header is cut short", ""},
        {"gcz: a wrong Adler-32", changed(gcz, 0x20 + 8 * 8 + 4 * 5, 0x12345678, 4), "",
         "block 5 has a wrong checksum"},
        {"gcz: a block changed under its checksum", [&] {
             std::string bytes = gcz;
             // Three bytes from the end lies inside the last block's stored bytes, so block 7
             // fails its checksum.
             bytes[bytes.size() - 3] ^= 0x55;
             return bytes;
         }(), "", "block 7 has a wrong checksum"},
        {"gcz: a bomb", bomb, "block 0 inflates past its size of 32768 bytes", ""},
        {"gcz: a block that does not decompress", [&] {
             // Its Adler-32 made right again, so that only zlib can tell.
             std::string bytes = gcz;
             // Block 3's start and end, as offsets into the data area, taken from consecutive
             // pointers.
             const std::uint64_t start = littleEndian(bytes, 0x20 + 8 * 3);
             const std::uint64_t end = littleEndian(bytes, 0x20 + 8 * 4);
             // Skips zlib's two-byte header and four-byte trailer, corrupting only the deflate
             // body.
             for (std::uint64_t at = start + 2; at < end - 4; at += 7)
                 bytes[dataStart + at] ^= 0x5A;
             putLittle(bytes, 0x20 + 8 * 8 + 4 * 3,
                       adler32(1, reinterpret_cast<const Bytef*>(bytes.data() + dataStart + start),
                               static_cast<uInt>(end - start)),
                       4);
             return bytes;
         }(), "", "block 3 does not decompress (zlib: "},
        {"ciso: stored blocks far beyond any GameCube disc", [] {
             // The block size field reads 0x04000000 little-endian, and a map entry far into the
             // map is set, so the stored blocks claim far more than the file holds.
             std::string bytes(0x8000 + 16, 'x');
             bytes.replace(0, 8, std::string("CISO\0\0\0\4", 8));
             std::fill(bytes.begin() + 8, bytes.begin() + 0x8000, '\0');
             bytes[0x7000] = 1;
             return bytes;
         }(), "it holds more than any GameCube disc", ""},
        {"ciso: a stored block missing from the file", [&] {
             const std::string bytes = cisoOf(disc, 0x8000);
             // Cutting 0x100 bytes leaves the last stored block incomplete.
             return bytes.substr(0, bytes.size() - 0x100);
         }(),
         "the file ends before its last stored block", ""},
        {"ciso: a block size of 0", [] {
             std::string bytes = cisoOf(std::string(0x8000, 'a'), 0x8000);
             // Built whole and then its block size field zeroed, so only that one field is wrong.
             putLittle(bytes, 4, 0, 4);
             return bytes;
         }(), "its block size of 0 bytes is not allowed", ""},
        {"ciso: a map cut short", std::string("CISO\0\x80\0\0\1", 9), "its block map is cut short", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageProbe probe;
        std::string error;
        // Probing itself succeeds for every case; damage shows in probe.container, not as a probe
        // error.
        ASSERT_TRUE(probeImage(write("hostile", c.bytes), true, probe, error)) << error;
        if (!c.problem.empty()) {
            EXPECT_EQ(probe.container, ContainerOpen::Damaged);
            // Only the start is compared, since a message can carry further detail after it.
            EXPECT_EQ(probe.containerProblem.substr(0, c.problem.size()), c.problem) << probe.containerProblem;
            continue;
        }
        ASSERT_TRUE(probe.readsContainer()) << probe.containerProblem;
        ImageDigests digests;
        EXPECT_FALSE(computeImageDigests(probe.file, digests, error, {}));
        // The expected read error is the failure text wrapped by damagedContainerMessage with the
        // file's path; again only its start is compared, which lets the zlib case end in zlib's
        // own text.
        const std::string expected = damagedContainerMessage(dir() / "hostile", c.readFailure);
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    }
}

} // namespace
} // namespace gravik
