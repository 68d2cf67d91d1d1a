// What a file is, told from bytes built here: the verdict and the message for each
// kind of file, and the probe that finds the disc inside each container.

#include "disc/identify.h"
#include "disc/image_probe.h"
#include "tests/support/disc_bytes.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>

#include <cstring>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using sample::Region;

// Reference to the shared list of supported discs, which the expected messages for another game
// and for an unrecognised revision end with.
const std::string& SUPPORTED = test::SUPPORTED_DISCS;
// Suffix shared by every archive case: the expected message is "That file is a <kind>" followed by
// this advice, whichever archive or compressor the signature names.
const std::string ARCHIVE_ADVICE = ", not a disc image, so it cannot be installed as it is. Take the disc image "
                                   "out of it first (open it with your archive manager), then choose the "
                                   "extracted .iso, .gcm, .rvz, .wia, .gcz or .ciso file.";
const std::string WII_MESSAGE = "That file is a Wii disc (RMCE01, \"Kart Racing\"), not a GameCube disc. Mobrik "
                                "is a GameCube game, so it cannot be installed from a Wii disc. Choose an image "
                                "of your Mobrik disc.";
// The header title holds a control byte 0x01 and a backslash; the expected message spells them as
// the text \x01 and \x5c, so both are escaped as hex in the message rather than printed raw.
const std::string OTHER_GAME = "That file is a disc of another game (GALE01, \"Smash\\x01Bros \\x5c Melee\"), "
                               "not Mobrik, so it cannot be installed. Choose an image of your Mobrik disc." +
                               SUPPORTED;

using test::sampleBytes;
using test::signatureFile;

// The start of the USA sample with another header, as much as identification reads.
std::string withHeader(const std::string& code, std::uint8_t revision, const std::string& title, bool wii = false)
{
    // Passing IDENTIFY_BYTES keeps the built start exactly as long as the identification cases
    // read, like `usa` below.
    return test::withHeader(code, revision, title, wii, IDENTIFY_BYTES);
}

std::span<const std::uint8_t> spanOf(const std::string& bytes)
{
    // A view over the string's own bytes, with no copy; it is valid only while the string lives,
    // which holds in the loops because each case outlives its call.
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

void putLittle(std::string& bytes, std::size_t offset, std::uint64_t value, int count)
{
    // Writes the low `count` bytes of `value`, least significant first: 0x0102 with count 4 gives
    // 02 01 00 00. Nothing checks that offset + count fits the string.
    for (int i = 0; i < count; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putBig(std::string& bytes, std::size_t offset, std::uint64_t value, int count)
{
    // Most significant byte first: 0x0102 with count 4 gives 00 00 01 02.
    for (int i = 0; i < count; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * (count - 1 - i))) & 0xFF);
}

// A WIA or RVZ image's headers: the ISO size its first header states, and the copy of
// the disc's first 0x80 bytes that its second header keeps.
std::string wiaOf(const std::string& magic, const std::string& disc, std::uint64_t isoSize)
{
    // A zero-filled 0x200-byte header: the magic at 0, the ISO size as 8 big-endian bytes at 0x24,
    // and the disc copy at 0x58 to 0xD8. Cutting it to 0x50 keeps the size but loses the disc
    // copy, which is the "rvz cut inside its headers" case.
    std::string bytes(0x200, '\0');
    bytes.replace(0, 4, magic);
    putBig(bytes, 0x24, isoSize, 8);
    bytes.replace(0x58, 0x80, disc.substr(0, 0x80));
    return bytes;
}

// A GCZ image of one block stored as it is (the top bit of its pointer set).
std::string gczOf(const std::string& block, std::uint64_t dataSize)
{
    std::string bytes(0x20 + 12, '\0');
    bytes.replace(0, 4, std::string("\x01\xC0\x0B\xB1", 4));
    // Header fields, little-endian: the stored size at 0x08 and the block size at 0x18 both equal
    // the block's length, the stated disc size is at 0x10, and the block count is 1 at 0x1C.
    putLittle(bytes, 0x08, block.size(), 8);
    putLittle(bytes, 0x10, dataSize, 8);
    putLittle(bytes, 0x18, block.size(), 4);
    putLittle(bytes, 0x1C, 1, 4);
    // The block's pointer: offset 0 with the top bit set, so the block is read raw from just past
    // the table.
    putLittle(bytes, 0x20, 1ull << 63, 8);
    return bytes + block;
}

// A CISO image whose one block of `blockSize` holds `disc`'s start.
std::string cisoOf(const std::string& disc, std::uint32_t blockSize)
{
    // A 0x8000-byte header: "CISO", then the block size little-endian at 4, then one map byte per
    // block from 8. Byte 8 set to 1 marks block 0 as stored, so the stated size is one block of
    // 0x8000, and the "ciso" case expects WrongSize.
    std::string bytes(0x8000, '\0');
    bytes.replace(0, 4, "CISO");
    putLittle(bytes, 4, blockSize, 4);
    bytes[8] = 1;
    // The single stored block follows the header and holds the disc's first `blockSize` bytes.
    return bytes + disc.substr(0, blockSize);
}

// Only the start of a file and its stated size reach identifyImage, and nothing is read from the
// path.
TEST(IdentifyImage, EachKindOfFileHasItsVerdictAndItsMessage)
{
    // intact is 4194304 bytes. The "too small" case states 2 MiB (2097152) and gets the trimmed
    // message; "too large" states 4194304 + 1048576 = 5242880 and gets the padded one.
    const std::string usa = sampleBytes().substr(0, IDENTIFY_BYTES);
    const std::uint64_t intact = sampleBytes().size();
    // Identical to the USA start except for "NKIT" at 0x200. Without --skip-verify this gives
    // NKitImage; with it, the same bytes count as a supported disc.
    std::string nkit = usa;
    nkit.replace(0x200, 4, "NKIT");
    const std::string cutShort = "This image of Mobrik USA Rev. 1 is 2097152 bytes, and an intact one is 4194304 "
                                 "bytes, so it was trimmed or cut short. Copy the whole file again from the "
                                 "original, or dump the disc again. A trimmed image may still hold every file of "
                                 "the game: --skip-verify tries it as it is.";

    // --skip-verify lets a wrong size or an NKit image through. It does not change the Archive
    // verdict of the bzip2 case, the WiiDisc verdict, or AnotherGame and AnotherRevision. "BZhx"
    // lacks a block-size digit, so it is not taken as bzip2.
    const struct {
        const char* name;
        std::string start;
        std::optional<std::uint64_t> size;
        bool skipVerify;
        ImageVerdict verdict;
        std::string message; // empty for a supported disc
    } cases[] = {
        {"zip", signatureFile("PK\x03\x04"), 4096, false, ImageVerdict::Archive, "That file is a ZIP archive" + ARCHIVE_ADVICE},
        {"empty zip", signatureFile("PK\x05\x06"), 4096, false, ImageVerdict::Archive, "That file is a ZIP archive" + ARCHIVE_ADVICE},
        {"7z", signatureFile("7z\xBC\xAF\x27\x1C"), 4096, false, ImageVerdict::Archive, "That file is a 7z archive" + ARCHIVE_ADVICE},
        {"rar", signatureFile("Rar!\x1A\x07\x01"), 4096, false, ImageVerdict::Archive, "That file is a RAR archive" + ARCHIVE_ADVICE},
        {"gzip", signatureFile("\x1F\x8B\x08"), 4096, false, ImageVerdict::Archive,
         "That file is a gzip-compressed file" + ARCHIVE_ADVICE},
        {"xz", signatureFile(std::string("\xFD" "7zXZ\0", 6)), 4096, false, ImageVerdict::Archive,
         "That file is a xz-compressed file" + ARCHIVE_ADVICE},
        {"bzip2", signatureFile("BZh9"), 4096, true, ImageVerdict::Archive,
         "That file is a bzip2-compressed file" + ARCHIVE_ADVICE},
        {"BZh without a block size", signatureFile("BZhx"), 4096, false, ImageVerdict::NotADisc,
         "That file is not a GameCube disc image. Choose an ISO/GCM, or an RVZ/WIA/GCZ with dolphin-tool available."},
        {"zstd", signatureFile("\x28\xB5\x2F\xFD"), 4096, false, ImageVerdict::Archive,
         "That file is a zstd-compressed file" + ARCHIVE_ADVICE},
        {"tar", signatureFile("ustar", 257), 4096, false, ImageVerdict::Archive, "That file is a tar archive" + ARCHIVE_ADVICE},
        {"wii", withHeader("RMCE01", 0, "Kart Racing", true), intact, true, ImageVerdict::WiiDisc, WII_MESSAGE},
        {"nkit", nkit, intact, false, ImageVerdict::NKitImage,
         "That file is an NKit image of Mobrik USA Rev. 1: a reduced dump that is not a copy of the disc, so it "
         "cannot be checked against an intact dump. Restore it to a full image with the NKit tools, or dump the "
         "disc again. To try it as it is, --skip-verify skips the check."},
        {"nkit with --skip-verify", nkit, intact, true, ImageVerdict::SupportedDisc, ""},
        {"text", "just some text\n", 15, false, ImageVerdict::NotADisc,
         "That file is not a GameCube disc image. Choose an ISO/GCM, or an RVZ/WIA/GCZ with dolphin-tool available."},
        {"header cut before the magic word", usa.substr(0, 0x1E), 0x1E, false, ImageVerdict::NotADisc,
         "That file is not a GameCube disc image. Choose an ISO/GCM, or an RVZ/WIA/GCZ with dolphin-tool available."},
        {"another game", withHeader("GALE01", 0, "Smash\x01" "Bros \\ Melee"), intact, true, ImageVerdict::AnotherGame,
         OTHER_GAME},
        {"another revision", withHeader("GKQE01", 0, "Mobrik"), intact, true, ImageVerdict::AnotherRevision,
         "Unrecognised disc: GKQE01, revision 0." + SUPPORTED},
        {"another region", withHeader("GKQJ01", 0, "Mobrik"), intact, false, ImageVerdict::AnotherRevision,
         "Unrecognised disc: GKQJ01, revision 0." + SUPPORTED},
        {"too small", usa, 2 * 1024 * 1024, false, ImageVerdict::WrongSize, cutShort},
        {"too large", usa, intact + 1024 * 1024, false, ImageVerdict::WrongSize,
         "This image of Mobrik USA Rev. 1 is 5242880 bytes, and an intact one is 4194304 bytes, so it was padded. "
         "Copy the whole file again from the original, or dump the disc again. A trimmed image may still hold every "
         "file of the game: --skip-verify tries it as it is."},
        {"too large with --skip-verify", usa, intact + 1, true, ImageVerdict::SupportedDisc, ""},
        {"size unknown", usa, std::nullopt, false, ImageVerdict::SupportedDisc, ""},
        {"usa", usa, intact, false, ImageVerdict::SupportedDisc, ""},
        {"europe", sampleBytes(Region::Europe).substr(0, IDENTIFY_BYTES), sampleBytes(Region::Europe).size(), false,
         ImageVerdict::SupportedDisc, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is never created; the verdict rests only on the bytes, the size and the flag.
        const ImageIdentity identity = identifyImage(spanOf(c.start), c.size, "/discs/image.iso", c.skipVerify);
        EXPECT_EQ(identity.verdict, c.verdict);
        EXPECT_EQ(identityMessage(identity), c.message);
        // The stated size comes back unchanged, including nullopt when the size is unknown.
        EXPECT_EQ(identity.size, c.size);
    }
}

class IdentifyFileTest : public test::TempFolderTest {};

TEST_F(IdentifyFileTest, AFirstPartWithItsOtherPartsBesideItIsASplitDumpWhateverSkipVerifySays)
{
    const std::string usa = sampleBytes().substr(0, IDENTIFY_BYTES);
    // The part0 suffix in the name is what lets the sibling part be found. The file can stay empty
    // because the bytes come from `usa`.
    const fs::path first = dir() / "GKQE01.part0.iso";
    test::writeFile(first, "");
    // Half of the 4194304-byte intact size.
    const std::uint64_t half = 2 * 1024 * 1024;
    for (const bool skipVerify : {false, true}) {
        SCOPED_TRACE(skipVerify);
        // Each pass starts with the first part alone, undoing the part1 written by the previous
        // pass.
        fs::remove(dir() / "GKQE01.part1.iso");
        ImageIdentity identity = identifyImage(spanOf(usa), half, first, skipVerify);
        // Alone, the part is just 2 MiB short: WrongSize, which --skip-verify overrides.
        EXPECT_EQ(identity.verdict, skipVerify ? ImageVerdict::SupportedDisc : ImageVerdict::WrongSize)
            << "a part alone is only short";

        // Once part1 is beside it, the verdict is SplitDump under either flag, with the parts in
        // order. The suggested command joins them into GKQE01.iso in the same folder, each path
        // single-quoted.
        test::writeFile(dir() / "GKQE01.part1.iso", "");
        identity = identifyImage(spanOf(usa), half, first, skipVerify);
        EXPECT_EQ(identity.verdict, ImageVerdict::SplitDump);
        EXPECT_EQ(identity.parts, (std::vector<fs::path>{first, dir() / "GKQE01.part1.iso"}));
        EXPECT_EQ(identityMessage(identity),
                  "That file is only the first part of a dump of Mobrik USA Rev. 1 split into 2 parts "
                  "(GKQE01.part0.iso, GKQE01.part1.iso). Join the parts into one image with this command, then "
                  "choose the joined image:\n  cat '" + first.string() + "' '" +
                      (dir() / "GKQE01.part1.iso").string() + "' > '" + (dir() / "GKQE01.iso").string() + "'");
    }
}

// Each container is told by its content whatever the file's name, and the disc inside
// it is identified from its header without converting anything.
TEST_F(IdentifyFileTest, TheProbeFindsTheDiscInsideEachContainer)
{
    const std::string& usa = sampleBytes();
    const std::uint64_t intact = usa.size();
    const std::string other = withHeader("GALE01", 0, "Smash\x01" "Bros \\ Melee");
    // convertedSize is the disc size the container states; it is nullopt for a plain file and for
    // a container cut before its size field.
    const struct {
        const char* name;
        std::string bytes;
        CompressedFormat format;
        std::optional<std::uint64_t> convertedSize;
        ImageVerdict verdict;
    } cases[] = {
        {"plain", usa, CompressedFormat::None, std::nullopt, ImageVerdict::SupportedDisc},
        {"wia", wiaOf(std::string("WIA\x01", 4), usa, intact), CompressedFormat::Wia, intact,
         ImageVerdict::SupportedDisc},
        {"rvz of another game", wiaOf(std::string("RVZ\x01", 4), other, intact), CompressedFormat::Rvz, intact,
         ImageVerdict::AnotherGame},
        {"rvz stating a short iso", wiaOf(std::string("RVZ\x01", 4), usa, 1024), CompressedFormat::Rvz, 1024,
         ImageVerdict::WrongSize},
        // Its disc header lies past the file's end: only the conversion can tell.
        {"rvz cut inside its headers", wiaOf(std::string("RVZ\x01", 4), usa, intact).substr(0, 0x50),
         CompressedFormat::Rvz, intact, ImageVerdict::NotADisc},
        {"rvz cut before its size", std::string("RVZ\x01", 4), CompressedFormat::Rvz, std::nullopt,
         ImageVerdict::NotADisc},
        {"gcz", gczOf(usa.substr(0, 0x8000), intact), CompressedFormat::Gcz, intact, ImageVerdict::SupportedDisc},
        {"ciso", cisoOf(usa, 0x8000), CompressedFormat::Ciso, 0x8000, ImageVerdict::WrongSize},
        {"ciso with its first block left out", [&] {
             // The map byte of block 0 is cleared and that of block 1 set. The stated size becomes
             // two blocks, 0x10000, while the block holding the disc header is not stored, so the
             // disc cannot be identified.
             std::string bytes = cisoOf(usa, 0x8000);
             bytes[8] = 0;
             bytes[9] = 1;
             return bytes;
         }(), CompressedFormat::Ciso, 0x10000, ImageVerdict::NotADisc},
        {"empty", "", CompressedFormat::None, std::nullopt, ImageVerdict::NotADisc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case, whatever its format, is written with an .iso name, so the format must come
        // from content.
        const fs::path file = dir() / (std::string(c.name) + ".iso");
        test::writeFile(file, c.bytes);
        ImageProbe probe;
        // The preset text shows that a successful probe leaves the error alone.
        std::string error = "untouched";
        // The probe succeeds even for the empty file and the cut containers; their failure shows
        // only in the verdict.
        ASSERT_TRUE(probeImage(file, false, probe, error)) << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(probe.format, c.format);
        EXPECT_EQ(probe.convertedSize, c.convertedSize);
        EXPECT_EQ(probe.identity.verdict, c.verdict);
        // For a plain file the size is the file's own; for a container it is the size the
        // container states.
        EXPECT_EQ(probe.identity.size, c.format == CompressedFormat::None ? c.bytes.size() : c.convertedSize);
        EXPECT_EQ(probe.file.path(), file);
        // The probe's descriptor is the one later steps read.
        std::uint8_t first = 0;
        // readAt returns the count it read: one byte, or zero for the empty file.
        EXPECT_EQ(probe.file.readAt(0, &first, 1), c.bytes.empty() ? 0u : 1u);
    }
}

TEST_F(IdentifyFileTest, WhatCannotBeOpenedWithoutWaitingIsRefused)
{
    // A FIFO with no writer would block a reading open. Its .rvz name would make it a container if
    // only the name counted.
    ASSERT_EQ(::mkfifo((dir() / "pipe.rvz").c_str(), 0600), 0);
    for (const fs::path& file : {dir() / "pipe.rvz", dir() / "missing.iso"}) {
        SCOPED_TRACE(file);
        ImageProbe probe;
        std::string error;
        EXPECT_FALSE(probeImage(file, false, probe, error));
        // The FIFO and the missing file get the same refusal.
        EXPECT_EQ(error, "Could not open the disc image.");
    }
}

} // namespace
} // namespace gravik
