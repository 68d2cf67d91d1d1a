// dolphin-tool from a Flatpak installation of the emulator, through the real launcher:
// a recording flatpak on PATH runs the real dolphin-tool with what it was given, and
// the conversion goes to the cache folder, which the sandbox can see.

#include "tests/launcher/launcher_run.h"

#include <regex>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace test::launcher_run;

// The application name the fake flatpak answers to in both info and run, and the one the launcher
// is expected to name in its --where line.
const std::string APP = "org.DolphinEmu.dolphin-emu";

// Each test puts a fake flatpak in dir()/bin, makes an RVZ the launcher cannot read itself, and
// runs the launcher with one cache setting added to the shared environment.
class FlatpakToolTest : public LauncherRunTest {
protected:
    // A flatpak that knows the emulator's application when `installed`, notes each
    // call, and runs the real dolphin-tool with what follows the application.
    void installFlatpak(bool installed)
    {
        // Every call appends its arguments as one line to this file, and a conversion that finds
        // its lock file appends "marked" as well, so the test can check the order of calls.
        const fs::path log = calls();
        test::writeFile(dir() / "bin" / "flatpak",
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$*\" >> '" + log.string() + "'\n"
                        "if [ \"$1\" = info ]; then\n"
                        "  [ \"$2\" = " + APP + " ] && exit " + (installed ? "0" : "1") + "\n"
                        "  exit 1\n"
                        "fi\n"
                        "[ \"$1\" = run ] || exit 1\n"
                        "shift\n"
                        "printf '%s\\n' \"$@\" > '" + (dir() / "run-arguments").string() + "'\n"
                        "while [ $# -gt 0 ]; do\n"
                        "  argument=$1; shift\n"
                        "  if [ \"$argument\" = " + APP + " ]; then\n"
                        // The conversion folder carries its mark while the tool writes.
                        "    [ -f \"${5%/*}.lock\" ] && echo marked >> '" + log.string() + "'\n"
                        // The real tool cannot read the marked later version either:
                        // it converts the copy made before the mark.
                        "    exec " + REAL_DOLPHIN_TOOL.string() + " \"$1\" \"$2\" \"$3.readable\" \"$4\" \"$5\" \"$6\" \"$7\"\n"
                        "  fi\n"
                        "done\n"
                        "exit 1\n");
        // Only the owner can execute it, which is enough because the launcher runs as the same
        // user as the test.
        fs::permissions(dir() / "bin" / "flatpak", fs::perms::owner_all);
    }

    fs::path calls() const { return dir() / "flatpak-calls"; }

    // The plain ISO is written once and reused by later calls, and the real tool runs with HOME
    // inside the temp folder. overwrite_existing lets a call into a folder that already holds a
    // copy replace it.
    fs::path compressedImage(const fs::path& folder)
    {
        fs::create_directories(folder);
        const fs::path plain = dir() / "usa.iso";
        if (!fs::exists(plain))
            test::writeImage(sample::sampleDisc(sample::Region::Usa), plain);
        const fs::path rvz = folder / "usa.rvz";
        const test::RunResult made = test::runProgram(test::compressCommand(plain, rvz),
                                                      {"HOME=" + (dir() / "home").string()});
        EXPECT_EQ(made.status, 0) << made.err;
        // Marked as a later version of the format, which the launcher cannot read, so
        // that it looks for a dolphin-tool.
        fs::copy_file(rvz, rvz.string() + ".readable", fs::copy_options::overwrite_existing);
        test::markAsLaterWiaVersion(rvz);
        return rvz;
    }

    // The cache setting comes last and is either NAME=value or a bare name, the same form
    // environment() uses for variables left unset.
    test::RunResult launch(const std::vector<std::string>& arguments, const std::string& cacheSetting)
    {
        std::vector<std::string> argv = {launcher().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment = this->environment();
        environment.push_back(cacheSetting);
        return test::runProgram(argv, environment);
    }

    // Splits on newlines, so a final newline adds no empty line, and empty text gives no lines.
    static std::vector<std::string> linesOf(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(FlatpakToolTest, ConvertsThroughTheFlatpakInTheCacheFolder)
{
    installFlatpak(true);
    const fs::path home = dir() / "home";
    // The relative value is expected to resolve like an unset one, to HOME/.cache. A colon in the
    // image folder is escaped in the read option, so dir/my:discs becomes "dir/my\:discs:ro".
    const struct {
        const char* name;
        std::string cacheSetting;
        fs::path cache;
        fs::path imageFolder;
        std::string readOption; // flatpak's own escapes for a colon
    } cases[] = {
        {"XDG_CACHE_HOME", "XDG_CACHE_HOME=" + (dir() / "cache").string(), dir() / "cache" / "gravik-launcher",
         dir() / "discs", "--filesystem=" + (dir() / "discs").string() + ":ro"},
        {"relative XDG_CACHE_HOME", "XDG_CACHE_HOME=cache", home / ".cache" / "gravik-launcher",
         dir() / "my:discs", "--filesystem=" + dir().string() + "/my\\:discs:ro"},
        {"unset XDG_CACHE_HOME", "XDG_CACHE_HOME", home / ".cache" / "gravik-launcher", dir() / "more",
         "--filesystem=" + (dir() / "more").string() + ":ro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target());
        fs::remove(calls());
        const fs::path image = compressedImage(c.imageFolder);

        // The last two lines of --where name the conversion folder and the command for
        // dolphin-tool.
        const test::RunResult where = launch({"--where", "--install-dir", target().string()}, c.cacheSetting);
        EXPECT_EQ(where.status, 0) << where.err;
        const std::vector<std::string> lines = linesOf(where.out);
        ASSERT_GE(lines.size(), 2u) << where.out;
        EXPECT_EQ(lines[lines.size() - 2], "Temporary folder for conversions: \"" + c.cache.string() + "\"");
        EXPECT_EQ(lines.back(), "dolphin-tool: flatpak run --command=dolphin-tool " + APP);

        const test::RunResult run =
            launch({"--rom", image.string(), "--install-dir", target().string(), "--extract-only"}, c.cacheSetting);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(test::readFile(target() / "assets" / ".mobrik-assets"), "GKQE01 revision=1\n");

        const std::vector<std::string> arguments = linesOf(test::readFile(dir() / "run-arguments"));
        // The 11 arguments are: --command, the read-only option, the write option, the
        // application, convert, -i, the image, -o, the output, -f and iso. Index 8 is the output,
        // and cutting "/disc.iso" from it leaves the per-run folder, gravik-disc-N-N, inside the
        // cache.
        ASSERT_EQ(arguments.size(), 11u) << test::readFile(dir() / "run-arguments");
        const std::string folder = arguments[8].substr(0, arguments[8].size() - std::string("/disc.iso").size());
        EXPECT_TRUE(std::regex_match(folder, std::regex(c.cache.string() + "/gravik-disc-[0-9]+-[0-9]+"))) << folder;
        EXPECT_EQ(arguments, (std::vector<std::string>{"--command=dolphin-tool", c.readOption,
                                                       "--filesystem=" + folder, APP, "convert", "-i", image.string(),
                                                       "-o", folder + "/disc.iso", "-f", "iso"}));
        std::string runCall = "run";
        for (const std::string& argument : arguments)
            runCall += " " + argument;
        // One info probe comes from each of the two launcher runs, then the run call itself.
        // "marked" shows that the lock existed while the tool wrote.
        EXPECT_EQ(linesOf(test::readFile(calls())),
                  (std::vector<std::string>{"info " + APP, "info " + APP, runCall, "marked"}));
        // After the install, nothing of the conversion is left in the cache folder or in TMPDIR.
        EXPECT_TRUE(namesIn(c.cache).empty());
        EXPECT_TRUE(tmpEntries().empty());
    }
}

// When info fails, the launcher never calls run, never creates the cache folder and installs
// nothing, and --where reports that no tool was found.
TEST_F(FlatpakToolTest, WithoutTheEmulatorsApplicationCompressedImagesStillNeedATool)
{
    installFlatpak(false);
    const fs::path image = compressedImage(dir() / "discs");
    const std::string cache = "XDG_CACHE_HOME=" + (dir() / "cache").string();

    const test::RunResult run = launch({"--rom", image.string(), "--install-dir", target().string()}, cache);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Installation error: Compressed images need dolphin-tool from a Dolphin installation. "
                       "Choose it when prompted, or select an ISO/GCM. For command-line installs, use "
                       "--dolphin-tool PATH.\n" + logLine());
    const test::RunResult where = launch({"--where", "--install-dir", target().string()}, cache);
    EXPECT_NE(where.out.find("\ndolphin-tool: none found"), std::string::npos) << where.out;
    EXPECT_EQ(linesOf(test::readFile(calls())), (std::vector<std::string>{"info " + APP, "info " + APP}));
    EXPECT_FALSE(fs::exists(dir() / "cache"));
    EXPECT_FALSE(fs::exists(target() / "assets"));
}

} // namespace
} // namespace gravik
