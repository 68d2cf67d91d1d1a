// What the launcher tells a player about the file they brought, told from its first
// bytes and size before anything long, run through the real launcher: a refusal by
// each route (a plain file, a split dump, each container made by the real
// dolphin-tool) and installs whatever the name. Every verdict and its message on
// bytes is in tests/disc/identify_test.cpp.

#include "tests/support/convert_test_support.h"
#include "tests/support/disc_bytes.h"

#include <cstring>
#include <functional>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using sample::Region;

using test::REAL_DOLPHIN_TOOL;
constexpr std::uint64_t MIB = 1024 * 1024;
const std::string& SUPPORTED = test::SUPPORTED_DISCS;
const std::string ERROR = "Installation error: ";

using test::sampleBytes;
using test::signatureFile;
using test::withHeader;

// A CISO image of `disc`: every 2 MiB block stored.
std::string cisoOf(const std::string& disc)
{
    constexpr std::uint32_t BLOCK = 2 * MIB;
    std::string header(0x8000, '\0');
    header.replace(0, 4, "CISO");
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<char>((BLOCK >> (8 * i)) & 0xFF);
    for (std::size_t block = 0; block * BLOCK < disc.size(); ++block)
        header[8 + block] = 1;
    return header + disc;
}

class IdentifyTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_TRUE(fs::exists(REAL_DOLPHIN_TOOL)) << "scripts/install-deps.sh installs dolphin-emu";
        fs::create_directories(package());
        fs::create_directories(dir() / "bin");
        fs::create_directories(dir() / "tmp");
        fs::copy_file(GRAVIK_LAUNCHER_PATH, package() / "gravik-launcher");
        for (const char* name : {"gravik", "gravik-pal"}) {
            test::writeFile(package() / name, "#!/bin/sh\necho game started\n");
            fs::permissions(package() / name, fs::perms::owner_all);
        }
        // A dolphin-tool that only notes that it was started.
        test::writeFile(markingTool(), "#!/bin/sh\ntouch \"" + (dir() / "tool-ran").string() + "\"\nexit 1\n");
        fs::permissions(markingTool(), fs::perms::owner_all);
    }

    fs::path package() const { return dir() / "package"; }
    fs::path markingTool() const { return dir() / "marking-tool"; }

    // `disc` compressed by the real dolphin-tool into `name`, whose extension is
    // that of the format or any other.
    fs::path compressed(const std::string& disc, const std::string& format, const std::string& name)
    {
        const fs::path plain = dir() / ("plain-for-" + name);
        test::writeFile(plain, disc);
        const fs::path out = dir() / name;
        const test::RunResult made =
            test::runProgram(test::compressCommand(plain, out, format), {"HOME=" + (dir() / "home").string()});
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        fs::remove(plain);
        return out;
    }

    test::RunResult launch(const fs::path& image, const fs::path& tool, bool skipVerify, const fs::path& target)
    {
        std::vector<std::string> argv = {(package() / "gravik-launcher").string(), "--rom", image.string(),
                                         "--install-dir", target.string(), "--dolphin-tool", tool.string(),
                                         "--extract-only"};
        if (skipVerify)
            argv.push_back("--skip-verify");
        return test::runProgram(argv, {"PATH=" + (dir() / "bin").string(),
                                       "GRAVIK_EXECUTABLE_PATH=" + (package() / "gravik-launcher").string(),
                                       "HOME=" + (dir() / "home").string(), "TMPDIR=" + (dir() / "tmp").string(),
                                       "XDG_DATA_HOME", "XDG_STATE_HOME", "MOBRIK_EXECUTABLE_PATH",
                                       "MOBRIK_LAUNCHER_TERMINAL", "DISPLAY", "WAYLAND_DISPLAY"});
    }

    // The line naming the log of the last run, which ends every failure.
    std::string logLine() const { return test::logLine(dir() / "home" / ".local" / "state"); }
};

TEST_F(IdentifyTest, EachRouteRefusesWithItsMessageReadingOnlyTheStart)
{
    const std::string usa = sampleBytes();
    const std::string padded = usa + std::string(MIB, '\0');
    const fs::path splitFirst = dir() / "split" / "GKQE01.part0.iso";
    fs::create_directories(splitFirst.parent_path());
    test::writeFile(splitFirst, usa.substr(0, 2 * MIB));
    test::writeFile(splitFirst.parent_path() / "GKQE01.part1.iso", usa.substr(2 * MIB));

    const std::string cutShort = "This image of Mobrik USA Rev. 1 is 2097152 bytes, and an intact one is 4194304 "
                                 "bytes, so it was trimmed or cut short. Copy the whole file again from the "
                                 "original, or dump the disc again. A trimmed image may still hold every file of "
                                 "the game: --skip-verify tries it as it is.";
    const std::string archiveAdvice = ", not a disc image, so it cannot be installed as it is. Take the disc image "
                                      "out of it first (open it with your archive manager), then choose the "
                                      "extracted .iso, .gcm, .rvz, .wia, .gcz or .ciso file.";
    const std::string wiiMessage = "That file is a Wii disc (RMCE01, \"Kart Racing\"), not a GameCube disc. Mobrik "
                                   "is a GameCube game, so it cannot be installed from a Wii disc. Choose an image "
                                   "of your Mobrik disc.";
    const std::string otherGame = "That file is a disc of another game (GALE01, \"Smash\\x01Bros \\x5c Melee\"), "
                                  "not Mobrik, so it cannot be installed. Choose an image of your Mobrik disc." +
                                  SUPPORTED;

    struct Row {
        const char* name;
        std::function<fs::path()> make;
        bool skipVerify = false;
        int status = 1;
        std::string err; // after "Installation error: "; empty for a successful install
        bool realTool = false;
        // A refusal reads less than this of the file. A WIA file's disc starts in its
        // first group, which is 2 MiB here, so that group is read whole.
        std::uint64_t readLimit = MIB;
    };
    auto file = [this](const std::string& name, const std::string& bytes) {
        return [this, name, bytes] {
            test::writeFile(dir() / name, bytes);
            return dir() / name;
        };
    };
    const Row rows[] = {
        {"zip", file("a.iso", signatureFile("PK\x03\x04")), false, 1, "That file is a ZIP archive" + archiveAdvice},
        {"not a disc", file("notes.iso", "just some text\n"), false, 1,
         "That file is not a GameCube disc image. Choose an ISO/GCM, or an RVZ/WIA/GCZ with dolphin-tool "
         "available."},
        {"too small", file("cut.iso", usa.substr(0, 2 * MIB)), false, 1, cutShort},
        {"split with its second part", [&] { return splitFirst; }, false, 1,
         "That file is only the first part of a dump of Mobrik USA Rev. 1 split into 2 parts (GKQE01.part0.iso, "
         "GKQE01.part1.iso). Join the parts into one image with this command, then choose the joined image:\n  cat '" +
             splitFirst.string() + "' '" + (splitFirst.parent_path() / "GKQE01.part1.iso").string() + "' > '" +
             (splitFirst.parent_path() / "GKQE01.iso").string() + "'"},
        {"wii rvz", [&] {
             // The real tool's RVZ of a GameCube disc, with the copy of the disc header it keeps made a Wii one's.
             const fs::path rvz = compressed(usa, "rvz", "wii.rvz");
             std::string bytes = test::readFile(rvz);
             bytes.replace(0x58, 0x80, withHeader("RMCE01", 0, "Kart Racing", true).substr(0, 0x80));
             test::writeFile(rvz, bytes);
             return rvz;
         }, false, 1, wiiMessage},
        {"another game gcz", [&] { return compressed(withHeader("GALE01", 0, "Smash\x01" "Bros \\ Melee"), "gcz",
                                                     "other.gcz"); }, false, 1, otherGame},
        {"another revision wia", [&] { return compressed(withHeader("GKQP01", 1, "Mobrik"), "wia", "rev.wia"); },
         false, 1, "Unrecognised disc: GKQP01, revision 1." + SUPPORTED, false, 3 * MIB},
        {"another game ciso", file("other.ciso", cisoOf(withHeader("GALE01", 0, "Smash\x01" "Bros \\ Melee"))), false,
         1, otherGame},
        {"cut-short rvz", [&] { return compressed(usa.substr(0, 2 * MIB), "rvz", "cut.rvz"); }, false, 1, cutShort},
        {"usa named .bin", file("usa.bin", usa), false, 0, ""},
        {"padded with --skip-verify", file("padded2.iso", padded), true, 0, ""},
        {"rvz named .iso", [&] { return compressed(usa, "rvz", "rvz-named.iso"); }, false, 0, "", true},
        {"gcz named .img", [&] { return compressed(sampleBytes(Region::Europe), "gcz", "gcz-named.img"); }, false, 0,
         "", true},
        {"ciso", file("usa.ciso", cisoOf(usa)), false, 0, ""},
    };

    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path image = row.make();
        const fs::path target = dir() / ("install-" + std::to_string(index++));
        fs::remove(dir() / "tool-ran");
        const auto run = launch(image, row.realTool || row.status == 0 ? REAL_DOLPHIN_TOOL : markingTool(),
                                row.skipVerify, target);
        EXPECT_EQ(run.status, row.status) << run.out << run.err;
        if (row.status == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(fs::exists(target / "assets" / ".mobrik-assets"));
            continue;
        }
        EXPECT_EQ(run.err, ERROR + row.err + "\n" + logLine());
        EXPECT_EQ(run.out, "") << "nothing is converted or checked";
        EXPECT_FALSE(fs::exists(dir() / "tool-ran")) << "dolphin-tool must not be started";
        EXPECT_FALSE(fs::exists(target));
        ASSERT_TRUE(run.bytesRead.has_value());
        // The image is 2 MiB or more (4 MiB for the WIA one): hashing or converting it
        // would read all of it.
        EXPECT_LT(*run.bytesRead, row.readLimit);
        EXPECT_TRUE(fs::is_empty(dir() / "tmp"));
    }
}

} // namespace
} // namespace gravik
