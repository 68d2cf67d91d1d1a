// Compressed sample discs installed end to end by the launcher from the command
// line, converted by the real dolphin-tool.

#include "tests/support/convert_test_support.h"

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace gravik {
namespace {

using sample::Region;

using test::REAL_DOLPHIN_TOOL;
// The launcher prints this first whenever it converts through dolphin-tool. Its absence shows the
// launcher read the image itself.
const std::string CONVERTING = "Converting the disc to a temporary ISO...\n";

class CompressedInstallTest : public test::ConvertTest {
protected:
    void SetUp() override
    {
        ConvertTest::SetUp();
        ASSERT_TRUE(fs::exists(REAL_DOLPHIN_TOOL)) << "scripts/install-deps.sh installs dolphin-emu";
        fs::create_directories(package());
        fs::create_directories(dir() / "bin");
        // The launcher runs from package, which GRAVIK_EXECUTABLE_PATH also names, so a
        // dolphin-tool copied here counts as beside it. The two game scripts only print, so no
        // real game starts.
        fs::copy_file(GRAVIK_LAUNCHER_PATH, package() / "gravik-launcher");
        for (const char* name : {"gravik", "gravik-pal"}) {
            test::writeFile(package() / name, "#!/bin/sh\necho game started\n");
            fs::permissions(package() / name, fs::perms::owner_all);
        }
    }

    fs::path package() const { return dir() / "package"; }

    // The sample disc as a plain image and compressed by the real tool.
    fs::path compressedSample(Region region, const std::string& extension)
    {
        // The plain ISO is written once and reused. The compressed copy is made from it by the
        // real tool, with HOME inside the temp folder.
        const std::string name = region == Region::Usa ? "usa" : "europe";
        const fs::path plain = dir() / (name + ".iso");
        if (!fs::exists(plain))
            test::writeImage(sample::sampleDisc(region), plain);
        const fs::path compressed = dir() / (name + extension);
        const test::RunResult made =
            test::runProgram(test::compressCommand(plain, compressed), {"HOME=" + (dir() / "home").string()});
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        return compressed;
    }

    // A real RVZ of the sample disc marked as written by a later format version:
    // recognised, but not read by the launcher.
    fs::path laterVersionRvz(Region region)
    {
        const fs::path rvz = compressedSample(region, ".rvz");
        const fs::path later = dir() / ("later-" + rvz.filename().string());
        // The copy keeps the plain .rvz unchanged for other cases that reuse compressedSample.
        fs::copy_file(rvz, later, fs::copy_options::overwrite_existing);
        test::markAsLaterWiaVersion(later);
        return later;
    }

    // A stand-in dolphin-tool that "converts" by copying the plain sample disc, and
    // notes each run in calls.txt.
    fs::path copyingTool(const fs::path& folder, Region region)
    {
        const std::string name = region == Region::Usa ? "usa" : "europe";
        fs::create_directories(folder);
        const fs::path tool = folder / "dolphin-tool";
        // The script appends its arguments to calls.txt, then copies the plain ISO to its fifth
        // argument, taken as the output path. The plain ISO must already exist, which
        // laterVersionRvz ensures through compressedSample.
        test::writeFile(tool, "#!/bin/sh\necho \"$@\" >> '" + (dir() / "calls.txt").string() + "'\n/bin/cp '" +
                                  (dir() / (name + ".iso")).string() + "' \"$5\"\n");
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }

    // A compressed sample made by the real tool with the given arguments after
    // "-f FORMAT"; the plain image is written beside it first.
    fs::path toolSample(Region region, const std::string& name, const std::vector<std::string>& settings)
    {
        const std::string plainName = region == Region::Usa ? "usa" : "europe";
        const fs::path plain = dir() / (plainName + ".iso");
        if (!fs::exists(plain))
            test::writeImage(sample::sampleDisc(region), plain);
        const fs::path out = dir() / name;
        // -u points dolphin-tool at a user folder inside the temp folder, so it never uses the
        // real home.
        std::vector<std::string> argv = {REAL_DOLPHIN_TOOL.string(), "convert", "-u", (dir() / "user").string(),
                                         "-i", plain.string(), "-o", out.string()};
        argv.insert(argv.end(), settings.begin(), settings.end());
        const test::RunResult made = test::runProgram(test::patientConversion(argv));
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        return out;
    }

    // Every file under `folder` with its bytes, by relative path.
    static std::map<std::string, std::string> treeOf(const fs::path& folder)
    {
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = fs::relative(entry.path(), folder).string();
            // Folders map to "/", so an empty folder still shows and differs from an empty file.
            // Comparing two maps then compares every name and every byte.
            tree[name] = entry.is_regular_file() ? test::readFile(entry.path()) : std::string("/");
        }
        return tree;
    }

    // What a script sees: no dialog program, no terminal; TMPDIR is the watched folder.
    test::RunResult launch(const std::vector<std::string>& arguments, const fs::path& pathFolder)
    {
        std::vector<std::string> argv = {(package() / "gravik-launcher").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // PATH is only the given folder, so the only dolphin-tool found on PATH is one placed
        // there. HOME moves the state folder, and with it the log, under the temp folder.
        return test::runProgram(argv, {"PATH=" + pathFolder.string(),
                                       "GRAVIK_EXECUTABLE_PATH=" + (package() / "gravik-launcher").string(),
                                       "HOME=" + (dir() / "home").string(), "TMPDIR=" + tmp().string(),
                                       "XDG_DATA_HOME", "XDG_STATE_HOME", "MOBRIK_EXECUTABLE_PATH",
                                       "MOBRIK_LAUNCHER_TERMINAL", "DISPLAY", "WAYLAND_DISPLAY"});
    }

    // The line naming the log of the last run, which ends every failure.
    std::string logLine() const { return test::logLine(dir() / "home" / ".local" / "state"); }
};

TEST_F(CompressedInstallTest, InstallsEachFormatWithTheToolGiven)
{
    // Each format is installed with the real tool. marker is the text expected in .mobrik-assets,
    // disc id plus revision, so it shows the right disc was extracted.
    const struct {
        Region region;
        const char* extension;
        const char* marker;
    } cases[] = {
        {Region::Usa, ".rvz", "GKQE01 revision=1\n"},
        {Region::Usa, ".wia", "GKQE01 revision=1\n"},
        {Region::Usa, ".gcz", "GKQE01 revision=1\n"},
        {Region::Europe, ".rvz", "GKQP01 revision=0\n"},
    };
    for (const auto& c : cases) {
        const fs::path image = compressedSample(c.region, c.extension);
        SCOPED_TRACE(image.filename());
        const fs::path target = dir() / ("install-" + image.filename().string());
        const auto run = launch({"--rom", image.string(), "--install-dir", target.string(), "--dolphin-tool",
                                 REAL_DOLPHIN_TOOL.string(), "--extract-only"},
                                dir() / "bin");
        EXPECT_EQ(run.status, 0) << run.err;
        // dolphin-tool's own lines may follow the launcher's; the check comes after both.
        EXPECT_EQ(run.out.rfind(CONVERTING, 0), 0u) << run.out;
        EXPECT_NE(run.out.find("Checking the image... ok.\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Installed in: \"" + target.string() + "\"\n"), std::string::npos) << run.out;
        EXPECT_EQ(test::readFile(target / "assets" / ".mobrik-assets"), c.marker);
        // The temporary ISO from the conversion must be gone after each install.
        EXPECT_TRUE(tmpEntries().empty());
    }
    // The European disc's language step read the converted image before it went.
    EXPECT_TRUE(fs::exists(dir() / "install-europe.rvz" / "mobrik_settings.conf"));
}

TEST_F(CompressedInstallTest, GczAndCisoInstallWithoutTheToolAsTheIsoDoes)
{
    // A dolphin-tool on PATH that would leave a mark if it were ever started.
    const fs::path marks = dir() / "tool-started";
    fs::create_directories(dir() / "tools");
    // This tool records each start and then fails. marks still being absent at the end proves
    // neither GCZ nor CISO reached dolphin-tool.
    test::writeFile(dir() / "tools" / "dolphin-tool", "#!/bin/sh\necho \"$@\" >> '" + marks.string() + "'\nexit 1\n");
    fs::permissions(dir() / "tools" / "dolphin-tool", fs::perms::owner_all);

    for (const Region region : {Region::Usa, Region::Europe}) {
        const std::string name = region == Region::Usa ? "usa" : "europe";
        // Block sizes of 16 KiB and 128 KiB exercise the launcher's own GCZ reader at both sizes.
        const fs::path gcz16 = toolSample(region, name + "-16k.gcz", {"-f", "gcz", "-b", "16384"});
        const fs::path gcz128 = toolSample(region, name + "-128k.gcz", {"-f", "gcz", "-b", "131072"});
        const fs::path iso = dir() / (name + ".iso");
        const fs::path ciso = dir() / (name + ".ciso");
        {
            // Every block stored: CISO's own layout, with nothing left out.
            const std::string disc = test::readFile(iso);
            std::string header(0x8000, '\0');
            // The bytes 0,0,1,0 at offset 4 are 0x00010000 little-endian, so 65536-byte blocks.
            // Then one 1 follows for each whole 64 KiB block of the ISO.
            header.replace(0, 8, std::string("CISO\0\0\1\0", 8));
            std::fill(header.begin() + 8, header.begin() + 8 + static_cast<long>(disc.size() / 0x10000), '\1');
            test::writeFile(ciso, header + disc);
        }
        const fs::path reference = dir() / ("install-" + name + ".iso");
        // The ISO install is the reference: every image must produce the same tree, byte for byte.
        const auto plain = launch({"--rom", iso.string(), "--install-dir", reference.string(), "--extract-only"},
                                  dir() / "tools");
        ASSERT_EQ(plain.status, 0) << plain.err;
        const auto isoCheck = launch({"--check-image", iso.string()}, dir() / "tools");
        // Everything from "SHA-256:" onward is kept as the digest text. Each compressed image's
        // check must repeat it, since all of them hold the same disc.
        const std::string digests = isoCheck.out.substr(isoCheck.out.find("SHA-256:"));

        for (const fs::path& image : {gcz16, gcz128, ciso}) {
            SCOPED_TRACE(image.filename());
            const fs::path target = dir() / ("install-" + image.filename().string());
            const auto run =
                launch({"--rom", image.string(), "--install-dir", target.string(), "--extract-only"}, dir() / "tools");
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out.find(CONVERTING), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Checking the image... ok.\n"), std::string::npos) << run.out;
            EXPECT_TRUE(treeOf(target) == treeOf(reference));

            const auto check = launch({"--check-image", image.string()}, dir() / "tools");
            EXPECT_EQ(check.status, 0) << check.err;
            EXPECT_NE(check.out.find(digests), std::string::npos) << check.out;
            // The container line names the format, the compression and the block size. The CISO's
            // 65536 comes from its header.
            const std::string container = image.extension() == ".ciso" ? "Container: CISO, none, 65536-byte chunks, "
                                                                       : "Container: GCZ, zlib, ";
            EXPECT_NE(check.out.find(container + (image == gcz16 ? "16384" : image == gcz128 ? "131072" : "")),
                      std::string::npos)
                << check.out;
            // The check also reports the compressed file's own size in bytes.
            EXPECT_NE(check.out.find(std::to_string(fs::file_size(image)) + " bytes, "), std::string::npos)
                << check.out;
        }
    }
    EXPECT_FALSE(fs::exists(marks));
    EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(CompressedInstallTest, ADamagedImageNeverFallsBackAndLeavesNothing)
{
    const fs::path marks = dir() / "tool-started";
    fs::create_directories(dir() / "tools");
    test::writeFile(dir() / "tools" / "dolphin-tool", "#!/bin/sh\necho \"$@\" >> '" + marks.string() + "'\nexit 1\n");
    fs::permissions(dir() / "tools" / "dolphin-tool", fs::perms::owner_all);
    const fs::path gcz = toolSample(Region::Usa, "usa.gcz", {"-f", "gcz", "-b", "16384"});
    const std::string good = test::readFile(gcz);
    // Bytes 0x1C and 0x1D give the low 16 bits of the block count, little-endian. The checksum
    // offset below depends on it.
    const std::uint32_t blocks = static_cast<std::uint8_t>(good[0x1C]) | static_cast<std::uint8_t>(good[0x1D]) << 8;
    // The block that holds the largest file's last byte, from the ISO's file table.
    const std::string iso = test::readFile(dir() / "usa.iso");
    const auto big = [&iso](std::size_t at) {
        return std::uint32_t{static_cast<std::uint8_t>(iso[at])} << 24 |
               std::uint32_t{static_cast<std::uint8_t>(iso[at + 1])} << 16 |
               std::uint32_t{static_cast<std::uint8_t>(iso[at + 2])} << 8 | static_cast<std::uint8_t>(iso[at + 3]);
    };
    // big reads a big-endian 32-bit value. The value at 0x424 is used as the file table's offset,
    // and the entry count is read at fst+8.
    const std::uint32_t fst = big(0x424);
    std::uint32_t fileBlock = 0;
    std::uint32_t largest = 0;
    for (std::uint32_t entry = 1; entry < big(fst + 8); ++entry) {
        const std::size_t at = fst + 12 * entry;
        // An entry whose first byte is 0 is a file: +4 is taken as its offset and +8 as its size.
        // For example, offset 0x100000 with size 0x8000 gives (1048576 + 32767) / 16384 = block
        // 65.
        if (iso[at] == 0 && big(at + 8) > largest) {
            largest = big(at + 8);
            fileBlock = (big(at + 4) + largest - 1) / 16384;
        }
    }
    ASSERT_GT(fileBlock, 0u);
    const auto withBadChecksum = [&](std::uint32_t block) {
        std::string bytes = good;
        // Past the 0x20-byte header and 8 bytes per block comes a 4-byte entry per block. Flipping
        // one bit there must surface as that block's wrong checksum.
        bytes[0x20 + 8 * blocks + 4 * block] ^= 1;
        test::writeFile(dir() / "damaged.gcz", bytes);
        return dir() / "damaged.gcz";
    };
    const std::string damaged = "The compressed image \"" + (dir() / "damaged.gcz").string() +
                                "\" is damaged: ";
    const struct {
        const char* name;
        std::uint32_t block;
        std::vector<std::string> options;
        std::string prefix;
    } cases[] = {
        {"the header's block, before anything runs", 0, {}, ""},
        {"a block of a file, in the check", fileBlock, {}, ""},
        {"a block of a file, in the extraction", fileBlock, {"--skip-verify"}, "Extraction failed: "},
    };
    // Block 0 is caught before anything runs. The file's block is caught in the image check, or,
    // with --skip-verify, during extraction, which adds the "Extraction failed: " prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir() / "install";
        std::vector<std::string> arguments = {"--rom", withBadChecksum(c.block).string(), "--install-dir",
                                              target.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto run = launch(arguments, dir() / "tools");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Installation error: " + c.prefix + damaged + "block " + std::to_string(c.block) + " has a wrong checksum\n" +
                               logLine());
        // Whatever stage failed, the install folder is left with no assets and no other entry
        // either.
        EXPECT_FALSE(fs::exists(target / "assets"));
        if (fs::exists(target)) {
            for (const auto& entry : fs::directory_iterator(target))
                ADD_FAILURE() << "left behind: " << entry.path();
        }
    }
    EXPECT_FALSE(fs::exists(marks));
    EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(CompressedInstallTest, RepairTakesACompressedImageWithoutTheTool)
{
    const fs::path gcz = toolSample(Region::Usa, "usa.gcz", {"-f", "gcz", "-b", "131072"});
    const fs::path target = dir() / "install";
    ASSERT_EQ(launch({"--rom", (dir() / "usa.iso").string(), "--install-dir", target.string(), "--extract-only"},
                     dir() / "bin")
                  .status,
              0);
    const auto before = treeOf(target);
    fs::path damaged;
    // Hidden files such as .mobrik-assets and empty files are skipped; the last match in iteration
    // order is the one damaged.
    for (const auto& entry : fs::recursive_directory_iterator(target / "assets")) {
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".") && entry.file_size() > 0)
            damaged = entry.path();
    }
    ASSERT_FALSE(damaged.empty());
    std::string bytes = test::readFile(damaged);
    // One bit in the middle is flipped. The repair must bring the tree back to exactly what the
    // ISO install produced.
    bytes[bytes.size() / 2] ^= 1;
    test::writeFile(damaged, bytes);

    // PATH holds no dolphin-tool here, so the repair must read the GCZ itself.
    const auto repair = launch({"--repair", "--rom", gcz.string(), "--install-dir", target.string()}, dir() / "bin");
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_TRUE(treeOf(target) == before);
    EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(CompressedInstallTest, WhereSaysWhichPathACompressedImageTakes)
{
    const fs::path gcz = toolSample(Region::Usa, "usa.gcz", {"-f", "gcz", "-b", "16384"});
    std::string bytes = test::readFile(gcz);
    bytes[0x18] = 0; // a block size of 0, with the 16 KiB bits cleared
    bytes[0x19] = 0;
    test::writeFile(dir() / "damaged.gcz", bytes);
    const fs::path later = laterVersionRvz(Region::Usa);
    const struct {
        fs::path image;
        bool toolGiven;
        std::string line;
    } cases[] = {
        {gcz, false, "Compressed image: GCZ, read by the launcher itself (no dolphin-tool, no temporary ISO)\n"},
        {gcz, true, "Compressed image: GCZ, converted by the dolphin-tool given with --dolphin-tool\n"},
        {later, false, "Compressed image: RVZ, converted by dolphin-tool: the launcher cannot read it ("},
        {dir() / "damaged.gcz", false,
         "Compressed image: GCZ, damaged (its block size of 0 bytes is not allowed), so it cannot be installed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> arguments = {"--where", "--rom", c.image.string(), "--install-dir",
                                              (dir() / "none").string()};
        if (c.toolGiven)
            arguments.insert(arguments.end(), {"--dolphin-tool", REAL_DOLPHIN_TOOL.string()});
        const auto run = launch(arguments, dir() / "bin");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    }
}

TEST_F(CompressedInstallTest, AnImageTheLauncherCannotReadFallsBackToTheToolBesideItOrOnPath)
{
    const fs::path image = laterVersionRvz(Region::Usa);
    // The first install finds the copying tool on PATH. The second has a PATH without it, so it
    // must use the copy beside the launcher in package.
    copyingTool(dir() / "tools", Region::Usa);
    const auto onPath = launch({"--rom", image.string(), "--install-dir", (dir() / "a").string(), "--extract-only"},
                               dir() / "tools");
    EXPECT_EQ(onPath.status, 0) << onPath.err;
    EXPECT_EQ(onPath.out.rfind(CONVERTING, 0), 0u) << onPath.out;
    EXPECT_TRUE(fs::exists(dir() / "a" / "assets" / ".mobrik-assets"));

    fs::copy_file(dir() / "tools" / "dolphin-tool", package() / "dolphin-tool");
    const auto beside = launch({"--rom", image.string(), "--install-dir", (dir() / "b").string(), "--extract-only"},
                               dir() / "bin");
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(fs::exists(dir() / "b" / "assets" / ".mobrik-assets"));
    const std::string calls = test::readFile(dir() / "calls.txt");
    // Two lines in calls.txt show the tool ran exactly once per install.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;
    EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(CompressedInstallTest, ConversionFailuresEndTheRunAndLeaveNothing)
{
    const fs::path image = laterVersionRvz(Region::Usa);
    // script comes from ConvertTest. This tool writes a partial output and then exits 1.
    const fs::path failing = script("failing-tool", "printf 'half' > \"$5\"\nexit 1\n");

    // No tool is given, and none is on PATH or beside the launcher, so the run fails before
    // printing anything to stdout.
    const auto noTool = launch({"--rom", image.string(), "--install-dir", (dir() / "a").string()}, dir() / "bin");
    EXPECT_EQ(noTool.status, 1);
    EXPECT_EQ(noTool.out, "");
    EXPECT_EQ(noTool.err, "Installation error: Compressed images need dolphin-tool from a Dolphin installation. "
                          "Choose it when prompted, or select an ISO/GCM. For command-line installs, use "
                          "--dolphin-tool PATH.\n" +
                              logLine());

    const auto fails = launch({"--rom", image.string(), "--install-dir", (dir() / "b").string(), "--dolphin-tool",
                               failing.string()},
                              dir() / "bin");
    EXPECT_EQ(fails.status, 1);
    EXPECT_EQ(fails.out, CONVERTING);
    EXPECT_EQ(fails.err, "Installation error: Disc conversion failed. Check that dolphin-tool runs, the temporary "
                         "folder has free space, and the disc image opens in Dolphin.\n" +
                             logLine());

    // A later step that fails still takes the temporary ISO with it.
    auto damaged = sample::renderDiscImage(sample::sampleDisc(Region::Usa));
    // Flipping one bit of the plain disc still gives a valid RVZ. Conversion succeeds, and the
    // launcher's later check rejects the result as not an intact dump.
    damaged[0x20] ^= 1;
    test::writeFile(dir() / "damaged.iso", std::string(damaged.begin(), damaged.end()));
    const fs::path damagedImage = dir() / "damaged.rvz";
    const test::RunResult made = test::runProgram(test::compressCommand(dir() / "damaged.iso", damagedImage),
                                                  {"HOME=" + (dir() / "home").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto mismatch = launch({"--rom", damagedImage.string(), "--install-dir", (dir() / "c").string(),
                                  "--dolphin-tool", REAL_DOLPHIN_TOOL.string()},
                                 dir() / "bin");
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_EQ(mismatch.err.rfind("Installation error: This image does not match an intact dump", 0), 0u)
        << mismatch.err;

    // None of the three failures left assets behind. An empty tmpEntries shows the temporary ISO
    // was removed each time.
    EXPECT_FALSE(fs::exists(dir() / "a" / "assets"));
    EXPECT_FALSE(fs::exists(dir() / "b" / "assets"));
    EXPECT_FALSE(fs::exists(dir() / "c" / "assets"));
    EXPECT_TRUE(tmpEntries().empty());
}

} // namespace
} // namespace gravik
