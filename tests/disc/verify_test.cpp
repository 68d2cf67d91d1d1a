/*
 * Tests the launcher's whole-image SHA-256 check on files written into a temporary folder. Each
 * image is opened with DiscImage as the launcher opens it, then passed either to verifyImage,
 * which compares it with a supported disc's expected digest, or to hashImageFile, which only
 * computes the digest. The results are checked three ways: against a digest computed separately
 * with OpenSSL, against the exact mismatch, read-error and open-error texts, and against the list
 * of whole percentages the progress callback receives. Reads go in 1 MiB steps, so each expected
 * list follows from the file size.
 */
#include "disc/disc_header.h"
#include "disc/disc_image.h"
#include "disc/verify.h"
#include "base/unique_fd.h"
#include "tests/support/test_support.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gravik {
namespace {

using sample::Region;

// Bytes in a mebibyte, the unit of the reads that the expected progress lists assume.
constexpr std::uint64_t MIB = 1'048'576;
// Lower-case hex digest that the empty-image test expects hashImageFile to give for a file of zero
// bytes.
constexpr char EMPTY_DIGEST[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The tests compare these texts whole, so any change of wording in the launcher must be made here
// too.
constexpr char READ_ERROR[] =
    "Could not read the whole image: it may be damaged, or the drive it is on is returning read errors.";
constexpr char OPEN_ERROR[] = "Could not open the disc image.";

// The digest computed by another implementation, so that a fault in ours shows.
std::string opensslHex(const std::string& bytes)
{
    // EVP_MAX_MD_SIZE fits any digest; EVP_Digest writes the real length, 32 bytes for SHA-256,
    // into `length`.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // ASSERT macros need a void function, so a failure here is recorded and the loop still runs.
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, lower-case, the same form as EMPTY_DIGEST and the table's digests.
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 0x0f];
    }
    return hex;
}

// Rebuilds verifyImage's mismatch text word for word from a profile's name and expected digest and
// the digest found, so any change of wording fails a test.
std::string mismatchMessage(std::string_view displayName, std::string_view expected, const std::string& found)
{
    return "This image does not match an intact dump of " + std::string(displayName) + ".\nExpected: " +
           std::string(expected) + "\nFound:    " + found +
           "\n\nThe likeliest cause is a copy that was damaged in transit. Copy the file again from the "
           "original and check the hash before installing. If you are sure your dump is good and simply "
           "differs from the reference one, --skip-verify skips this check.";
}

// Pseudo-random bytes that do not start with a supported game code.
std::string noise(std::uint64_t size, std::uint64_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    sample::fillPseudoRandom(seed, 0, bytes);
    std::string text(bytes.begin(), bytes.end());
    // Guards the size-0 case, which has no first byte to overwrite.
    if (!text.empty())
        text[0] = 'X';
    return text;
}

// The image at `path` opened as the launcher opens it, then verified or hashed.
bool verifyFile(const std::filesystem::path& path, std::string& error, const PercentCallback& progress)
{
    // The && means verifyImage runs only on an image that opened, so an open failure never reaches
    // the progress callback.
    DiscImage image;
    return image.open(path, error) && verifyImage(image, error, progress);
}

bool hashFile(const std::filesystem::path& path, std::string& digest, std::string& error,
              const PercentCallback& progress)
{
    DiscImage image;
    return image.open(path, error) && hashImageFile(image, digest, error, progress);
}

// Each test gets its own temporary folder through dir().
class VerifyImageTest : public test::TempFolderTest {
protected:
    // The loops reuse one name per iteration, so each region's disc is written to the same path in
    // turn.
    std::filesystem::path writeSample(Region region, const std::string& name)
    {
        const auto path = dir() / name;
        test::writeImage(sample::sampleDisc(region), path);
        return path;
    }
};

TEST_F(VerifyImageTest, SampleDiscsVerifyAgainstTheDefaultDigests)
{
    // The sample digests are compiled in; a build whose table holds other digests would reject the
    // sample discs, so the test is skipped rather than failed.
    if (supportedDiscs[0].expectedDigest != GRAVIK_SAMPLE_USA_DIGEST ||
        supportedDiscs[1].expectedDigest != GRAVIK_SAMPLE_EUROPE_DIGEST)
        GTEST_SKIP() << "this build carries a packager's digests, not the sample discs' ones";
    // Both sample discs are 4 MiB: four 1 MiB reads.
    const struct {
        Region region;
        const char* name;
        std::vector<unsigned> calls;
    } cases[] = {
        {Region::Usa, "USA", {25, 50, 75, 100}},
        {Region::Europe, "Europe", {25, 50, 75, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = writeSample(c.region, "disc.iso");
        // Guards the 4 MiB premise behind the four expected progress calls.
        ASSERT_EQ(std::filesystem::file_size(path), 4 * MIB);
        std::vector<unsigned> calls;
        // Sentinel text: a successful check must not touch `error`.
        std::string error = "left alone";
        EXPECT_TRUE(verifyFile(path, error, [&](unsigned percent) { calls.push_back(percent); }));
        EXPECT_EQ(error, "left alone");
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(VerifyImageTest, HashImageFileGivesTheDigestOfTheWholeFile)
{
    const auto path = writeSample(Region::Europe, "europe.iso");
    std::string digest;
    std::string error = "left alone";
    ASSERT_TRUE(hashFile(path, digest, error, {}));
    EXPECT_EQ(digest, opensslHex(test::readFile(path)));
    EXPECT_EQ(error, "left alone");
}

TEST_F(VerifyImageTest, OneChangedByteGivesTheMismatchMessageWithBothDigests)
{
    const struct {
        Region region;
        const DiscProfile& profile;
    } cases[] = {{Region::Usa, supportedDiscs[0]}, {Region::Europe, supportedDiscs[1]}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile.displayName));
        const auto path = writeSample(c.region, "disc.iso");
        std::string bytes = test::readFile(path);
        // Far from the header, so the disc is still identified.
        bytes[bytes.size() / 2 + 7] ^= 0x01;
        test::writeFile(path, bytes);

        std::string error;
        EXPECT_FALSE(verifyFile(path, error, {}));
        // The expected text names this disc's own profile, not the fallback one, because its
        // header still identifies it.
        EXPECT_EQ(error, mismatchMessage(c.profile.displayName, c.profile.expectedDigest, opensslHex(bytes)));
    }
}

TEST_F(VerifyImageTest, UnidentifiableImagesAreComparedWithTheUsaDisc)
{
    // The first table entry is the profile that images matching no supported disc are compared
    // with.
    const DiscProfile& usa = supportedDiscs[0];
    // Pins which entry comes first, so a reordered table fails here rather than in the message
    // checks below.
    ASSERT_EQ(usa.displayName, "Mobrik USA Rev. 1");

    // Too small for a header, a game code not in the table, a known code with another revision.
    sample::DiscImage otherCode = sample::sampleDisc(Region::Europe);
    otherCode.gameCode = "ABCD01";
    sample::DiscImage otherRevision = sample::sampleDisc(Region::Europe);
    otherRevision.revision = 1;
    const auto europeBytes = sample::renderDiscImage(otherCode);
    const auto revisionBytes = sample::renderDiscImage(otherRevision);
    // The six-byte image finishes in one read and reports only 100; the rendered images report
    // four quarters, like the 4 MiB samples.
    const struct {
        std::string bytes;
        std::vector<unsigned> calls;
    } images[] = {
        {"GKQP01", {100}},
        {std::string(europeBytes.begin(), europeBytes.end()), {25, 50, 75, 100}},
        {std::string(revisionBytes.begin(), revisionBytes.end()), {25, 50, 75, 100}},
    };
    for (const auto& [bytes, expectedCalls] : images) {
        SCOPED_TRACE(bytes.substr(0, 8));
        const auto path = dir() / "unknown.iso";
        test::writeFile(path, bytes);
        std::vector<unsigned> calls;
        std::string error;
        EXPECT_FALSE(verifyFile(path, error, [&](unsigned percent) { calls.push_back(percent); }));
        // Every case is compared with the fallback profile, and the found digest is computed from
        // the exact bytes written.
        EXPECT_EQ(error, mismatchMessage(usa.displayName, usa.expectedDigest, opensslHex(bytes)));
        EXPECT_EQ(calls, expectedCalls);
    }
}

TEST_F(VerifyImageTest, EmptyImageIsHashedWithoutCallbackAndMismatches)
{
    const auto path = dir() / "empty.iso";
    test::writeFile(path, "");
    int calls = 0;
    std::string digest;
    std::string error;
    // Hashing succeeds on zero bytes, because it has no notion of a wrong image.
    ASSERT_TRUE(hashFile(path, digest, error, [&](unsigned) { ++calls; }));
    EXPECT_EQ(digest, EMPTY_DIGEST);
    // Reuses `error` from hashFile, which success left empty. No read happens in either call, so
    // not even 100 is reported.
    EXPECT_FALSE(verifyFile(path, error, [&](unsigned) { ++calls; }));
    EXPECT_EQ(error, mismatchMessage(supportedDiscs[0].displayName, supportedDiscs[0].expectedDigest, EMPTY_DIGEST));
    EXPECT_EQ(calls, 0);
}

TEST_F(VerifyImageTest, CallbackSeesEachWholePercentageOnceAndEndsAtHundred)
{
    // Worked cases: 3 MiB is three reads reporting 1/3, 2/3 and 3/3 rounded down, which gives 33,
    // 66, 100. MIB + 1 reports 99 first, because 1048576 / 1048577 is just under 1. Anything up to
    // 1 MiB finishes in one read and reports only 100.
    const struct {
        std::uint64_t size;
        std::vector<unsigned> calls;
    } cases[] = {
        {1, {100}},
        {MIB - 1, {100}},
        {MIB, {100}},
        {MIB + 1, {99, 100}},
        {3 * MIB, {33, 66, 100}},
        {5 * MIB / 2, {40, 80, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto path = dir() / "image.iso";
        // The size doubles as the seed, so each size gets different bytes.
        test::writeFile(path, noise(c.size, c.size));
        std::vector<unsigned> calls;
        std::string digest;
        std::string error;
        ASSERT_TRUE(hashFile(path, digest, error, [&](unsigned percent) { calls.push_back(percent); }));
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(VerifyImageTest, ImageAboveHundredMebibytesReportsEveryPercentageFromZero)
{
    // Sparse, so the test writes almost nothing; every read advances by less than 1%.
    const auto path = dir() / "large.iso";
    test::writeFile(path, "");
    // Extends the empty file with a hole that reads as zeros. At 101 MiB + 1 the first 1 MiB read
    // is under 1%, so 0 is reported, and each later percentage must be reported exactly once.
    std::filesystem::resize_file(path, 101 * MIB + 1);
    std::vector<unsigned> calls;
    std::string digest;
    std::string error;
    ASSERT_TRUE(hashFile(path, digest, error, [&](unsigned percent) { calls.push_back(percent); }));
    std::vector<unsigned> all(101);
    for (unsigned i = 0; i <= 100; ++i)
        all[i] = i;
    EXPECT_EQ(calls, all);
    // The reference digest is of the same count of zero bytes, built in memory.
    EXPECT_EQ(digest, opensslHex(std::string(101 * MIB + 1, '\0')));
}

TEST_F(VerifyImageTest, FileThatShrinksWhileReadGivesTheReadErrorMessage)
{
    const auto path = dir() / "shrinking.iso";
    test::writeFile(path, noise(3 * MIB, 3));
    std::vector<unsigned> calls;
    // The callback runs between two reads: cut the file there, as a failing copy would.
    const auto shrink = [&](unsigned percent) {
        calls.push_back(percent);
        // Cuts only after the first 1 MiB read. At 1.5 MiB the second read comes up short of the 3
        // MiB the progress was reckoned from.
        if (calls.size() == 1)
            std::filesystem::resize_file(path, MIB + MIB / 2);
    };
    std::string digest = "left alone";
    std::string error;
    EXPECT_FALSE(hashFile(path, digest, error, shrink));
    EXPECT_EQ(error, READ_ERROR);
    // A failed hash leaves `digest` as it was.
    EXPECT_EQ(digest, "left alone");
    // Only 33 is reported: the failing second read reports nothing.
    EXPECT_EQ(calls, std::vector<unsigned>{33});

    // Restores the full 3 MiB and clears `calls`, so shrink cuts again after verifyFile's first
    // read.
    test::writeFile(path, noise(3 * MIB, 3));
    calls.clear();
    error.clear();
    EXPECT_FALSE(verifyFile(path, error, shrink));
    EXPECT_EQ(error, READ_ERROR);
}

TEST_F(VerifyImageTest, PathsThatAreNotReadableFilesGiveTheOpenMessage)
{
    // Declared outside the cases so the write end stays open through every verifyFile call, until
    // the test ends.
    UniqueFd writer;
    const struct {
        const char* what;
        std::function<std::filesystem::path()> make;
        bool readErrorToo;
    } cases[] = {
        {"missing file", [&] { return dir() / "missing.iso"; }, false},
        // A pipe has no end to seek to. Holding it open for writing here keeps the
        // launcher's open from waiting for a writer.
        {"fifo",
         [&] {
             const auto path = dir() / "pipe.iso";
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             // Opening with O_RDWR does not wait for a peer, and it counts as a writer for the
             // later open.
             writer.reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
             EXPECT_TRUE(writer.valid());
             // Queues eight bytes in the pipe, so data is there and the failure comes from the
             // pipe itself.
             EXPECT_EQ(::write(writer.get(), "GKQE01\x01\0", 8), 8);
             return path;
         },
         false},
        // Linux opens a folder for reading; the file system then refuses either the
        // seek to its end (ext4) or the read (tmpfs, EISDIR).
        {"folder", [&] { return dir(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Any progress call fails the test, since each path must fail before a read succeeds.
        EXPECT_FALSE(verifyFile(c.make(), error, [](unsigned) { FAIL() << "no progress expected"; }));
        // The folder case accepts either text, because which step fails depends on the file
        // system.
        if (c.readErrorToo)
            EXPECT_TRUE(error == OPEN_ERROR || error == READ_ERROR) << error;
        else
            EXPECT_EQ(error, OPEN_ERROR);
    }
}

} // namespace
} // namespace gravik
