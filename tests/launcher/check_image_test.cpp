// --check-image through the real launcher: its digests against the system's own
// tools, plain and after conversion by the real dolphin-tool, and its statuses.

#include "tests/support/convert_test_support.h"

namespace gravik {
namespace {

namespace fs = std::filesystem;
using sample::Region;

using test::REAL_DOLPHIN_TOOL;

// Runs the built launcher in a fresh temporary folder, with HOME and TMPDIR both inside that
// folder.
class CheckImageTest : public test::TempFolderTest {
protected:
    // Passes `arguments` after the launcher's own path and gives it a fixed environment: PATH
    // limited to /usr/bin and /bin, HOME under the temporary folder, and TMPDIR as the folder
    // itself. `logLine` looks for its log under that same HOME.
    test::RunResult check(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {GRAVIK_LAUNCHER_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test::runProgram(argv, {"PATH=/usr/bin:/bin", "HOME=" + (dir() / "home").string(),
                                       "TMPDIR=" + dir().string(), "XDG_STATE_HOME", "DISPLAY", "WAYLAND_DISPLAY"});
    }

    // The line naming the log of the last run, which ends every failure.
    std::string logLine() const { return test::logLine(dir() / "home" / ".local" / "state"); }

    // The first word that the command prints for the file.
    std::string digestBy(const std::vector<std::string>& command)
    {
        // Fails the test, but still returns text, when the command's status is non-zero.
        const test::RunResult run = test::runProgram(command);
        EXPECT_EQ(run.status, 0) << run.err;
        // The tools print "<digest>  <path>" and the CRC script prints "<digest>\n", so the text
        // up to the first space or newline is the digest. With neither character present, npos
        // keeps the whole output.
        return run.out.substr(0, run.out.find_first_of(" \n"));
    }
};

TEST_F(CheckImageTest, DigestsMatchTheSystemsToolsPlainAndConverted)
{
    const fs::path plain = dir() / "usa.iso";
    // The image is compressed with the real tool, and that run gets its own HOME inside the
    // temporary folder.
    test::writeImage(sample::sampleDisc(Region::Usa), plain);
    const fs::path rvz = dir() / "usa.rvz";
    const test::RunResult made =
        test::runProgram(test::compressCommand(plain, rvz), {"HOME=" + (dir() / "home").string()});
    ASSERT_EQ(made.status, 0) << made.err;

    // The launcher prints SHA-256, SHA-1, MD5 and CRC32 in that order, each label padded to ten
    // columns, then the verdict. The CRC is zero-padded to eight lowercase hex digits to match the
    // launcher's form.
    const std::string expected = "SHA-256:  " + digestBy({"/usr/bin/sha256sum", plain.string()}) +
                                 "\nSHA-1:    " + digestBy({"/usr/bin/sha1sum", plain.string()}) +
                                 "\nMD5:      " + digestBy({"/usr/bin/md5sum", plain.string()}) + "\nCRC32:    " +
                                 digestBy({"/usr/bin/python3", "-c",
                                           "import sys, zlib; print('%08x' % zlib.crc32(open(sys.argv[1], 'rb')"
                                           ".read()))",
                                           plain.string()}) +
                                 "\nVerdict:  an intact dump of Mobrik USA Rev. 1.\n";
    // The two sizes agree because the image written is exactly the intact size, 4194304 bytes (4
    // MiB).
    const std::string identity = "Is:       Mobrik USA Rev. 1\nDisc:     GKQE01, revision 1, \"Mobrik\"\n"
                                 "Size:     4194304 bytes (an intact image is 4194304 bytes)\n";

    const test::RunResult direct = check({"--check-image", plain.string()});
    EXPECT_EQ(direct.status, 0) << direct.err;
    // For a plain image nothing comes between the File line and the identity, so the whole output
    // is compared exactly.
    EXPECT_EQ(direct.out, "File:     \"" + plain.string() + "\"\n" + identity + expected);

    const test::RunResult converted = check({"--check-image", rvz.string(), "--dolphin-tool", REAL_DOLPHIN_TOOL});
    EXPECT_EQ(converted.status, 0) << converted.err;
    // Only the converted run has a Format line. Its digests must equal the plain file's, so the
    // conversion has to rebuild the same bytes.
    EXPECT_TRUE(converted.out.starts_with("File:     \"" + rvz.string() +
                                          "\"\nFormat:   RVZ, converted to a plain image for the digests\n"))
        << converted.out;
    EXPECT_TRUE(converted.out.ends_with(identity + expected)) << converted.out;
    // The RVZ the user gave must still exist after the check.
    EXPECT_TRUE(fs::exists(dir() / "usa.rvz"));
    // A fourth entry in the folder would be a converted ISO left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 3) << "a leftover ISO";
}

TEST_F(CheckImageTest, AnythingButAnIntactSupportedDiscIsOneAndUsageIsTwo)
{
    auto damaged = sample::renderDiscImage(sample::sampleDisc(Region::Usa));
    // Flipping one bit keeps the size intact but changes every digest, so the verdict names the
    // expected SHA-256.
    damaged[0x20] ^= 1;
    test::writeFile(dir() / "damaged.iso", std::string(damaged.begin(), damaged.end()));
    // Starts with the ZIP local header signature. Its 4 signature bytes plus " not really" make
    // the 15 bytes reported below.
    test::writeFile(dir() / "notes.txt", "PK\x03\x04 not really");

    const test::RunResult notIntact = check({"--check-image", (dir() / "damaged.iso").string()});
    EXPECT_EQ(notIntact.status, 1);
    EXPECT_TRUE(notIntact.out.ends_with("Verdict:  not intact: its SHA-256 differs from that of an intact dump of "
                                        "Mobrik USA Rev. 1 (" GRAVIK_SAMPLE_USA_DIGEST ").\n"))
        << notIntact.out;

    const test::RunResult archive = check({"--check-image", (dir() / "notes.txt").string()});
    EXPECT_EQ(archive.status, 1);
    EXPECT_NE(archive.out.find("Is:       a ZIP archive\nSize:     15 bytes\nSHA-256:  "), std::string::npos)
        << archive.out;
    EXPECT_NE(archive.out.find("\nVerdict:  not installable. That file is a ZIP archive"), std::string::npos);

    // A file that cannot be opened gets status 1 and a message on stderr, followed by the log
    // line.
    const test::RunResult missing = check({"--check-image", (dir() / "absent.iso").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Could not open the disc image.\n" + logLine());

    // A missing or empty path is a usage error, status 2, not a failed check.
    EXPECT_EQ(check({"--check-image"}).status, 2);
    const test::RunResult empty = check({"--check-image", ""});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err, "--check-image needs the path of a disc image; it was given an empty one.\n" + logLine());
}

} // namespace
} // namespace gravik
