// The launcher run end to end from the command line: a direct-layout package in a
// temporary folder, the sample discs, and a stand-in game that reports how it was
// started.

#include "launcher/game_start.h"
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using sample::Region;

// Prints how it was started, so a test sees its program name, working folder and arguments.
const char* STAND_IN_GAME = "#!/bin/sh\nprintf 'game: %s | %s | %s args\\n' \"$0\" \"$(pwd)\" \"$#\"\n";

// Every test runs the launcher from a package folder that holds the built launcher next to two
// executable scripts, with a USA and a European sample disc beside it.
class InstallFlowTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_package = dir() / "package";
        fs::create_directories(m_package);
        fs::create_directories(dir() / "empty-bin");
        // The launcher checks that the game program sits next to it; the incomplete-package case
        // removes gravik from here to break that.
        fs::copy_file(GRAVIK_LAUNCHER_PATH, m_package / "gravik-launcher");
        // Both game scripts are written; the European test expects its target's gravik to match
        // this script, so gravik-pal is what gets installed under that name.
        for (const char* name : {"gravik", "gravik-pal"}) {
            test::writeFile(m_package / name, STAND_IN_GAME);
            // owner_all replaces the file's permission bits with read, write and execute for the
            // owner, so the launcher can start the script.
            fs::permissions(m_package / name, fs::perms::owner_all);
        }
        test::writeImage(sample::sampleDisc(Region::Usa), dir() / "usa.iso");
        test::writeImage(sample::sampleDisc(Region::Europe), dir() / "europe.iso");
    }

    // No dialog program, no terminal: what a script sees.
    test::RunResult launch(const fs::path& launcher, std::vector<std::string> arguments,
                           std::vector<std::string> environment = {}, const fs::path& workingFolder = {})
    {
        arguments.insert(arguments.begin(), launcher.string());
        // PATH points at an empty folder, so no program is found by name; the missing-front-end
        // case relies on it to find neither Zenity nor KDialog.
        environment.push_back("PATH=" + (dir() / "empty-bin").string());
        environment.push_back("GRAVIK_EXECUTABLE_PATH=" + launcher.string());
        // HOME lies under the temporary folder; logLine and the check of what a run leaves in HOME
        // both read dir()/home/.local/state.
        environment.push_back("HOME=" + (dir() / "home").string());
        environment.push_back("XDG_DATA_HOME");
        environment.push_back("XDG_STATE_HOME");
        environment.push_back("MOBRIK_EXECUTABLE_PATH");
        environment.push_back("MOBRIK_LAUNCHER_TERMINAL");
        environment.push_back("DISPLAY");
        environment.push_back("WAYLAND_DISPLAY");
        return test::runProgram(arguments, environment, workingFolder);
    }

    // The line naming the log of the last run, which ends every failure.
    std::string logLine() const { return test::logLine(dir() / "home" / ".local" / "state"); }

    test::RunResult launch(std::vector<std::string> arguments, std::vector<std::string> environment = {})
    {
        // Runs the package's own copy of the launcher with no working folder given.
        return launch(m_package / "gravik-launcher", std::move(arguments), std::move(environment));
    }

    fs::path package() const { return m_package; }

private:
    fs::path m_package;
};

// The console lines of a successful install, progress line aside.
void expectInstallOutput(const std::string& out, const fs::path& installFolder, bool gameStarts)
{
    // The launcher prints folders inside double quotes, so the expected lines quote them the same
    // way.
    const std::string quotedAssets = "\"" + (installFolder / "assets").string() + "\"";
    const std::string quotedFolder = "\"" + installFolder.string() + "\"";
    // rfind with position 0 matches only at the start: the output must open with the check line,
    // the extraction line and the first "\r[0%] " progress line.
    EXPECT_EQ(out.rfind("Checking the image... ok.\n"
                        "Extracting the game data. Your disc image is not copied or modified...\n\r[0%] ",
                        0),
              0u)
        << out;
    // Progress lines come between, so each later line is searched from where the one before was
    // found, which also fixes their order.
    const auto installed = out.find("\nGame data installed in " + quotedAssets + "\n");
    ASSERT_NE(installed, std::string::npos) << out;
    const auto completion = out.find("Installed in: " + quotedFolder + "\n", installed);
    ASSERT_NE(completion, std::string::npos) << out;
    // With gameStarts false the line must be absent after the completion line, as with
    // --extract-only.
    const auto starts = out.find("The game will start now.\n", completion);
    EXPECT_EQ(starts != std::string::npos, gameStarts) << out;
}

TEST_F(InstallFlowTest, InstallsTheUsaDiscAndStartsTheGameInTheInstallFolder)
{
    const fs::path target = dir() / "games" / "Mobrik";
    // XDG_DATA_HOME points to a folder the run must never create.
    const auto run = launch({"--rom", (dir() / "usa.iso").string(), "--install-dir", target.string()},
                            {"XDG_DATA_HOME=" + (dir() / "data").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expectInstallOutput(run.out, target, true);
    // Every launcher line arrives before the game's own output, even through a pipe.
    const std::string game = "game: " + (target / "gravik").string() + " | " + target.string() + " | 0 args\n";
    // Ending with the start line and then the game's line shows the launcher's output was all
    // written before the game printed.
    EXPECT_TRUE(run.out.ends_with("The game will start now.\n" + game)) << run.out;
    // The marker written into the assets folder records the game code and the disc revision.
    EXPECT_EQ(test::readFile(target / "assets" / ".mobrik-assets"), "GKQE01 revision=1\n");
    // With a single language no choice is asked and no settings file is written.
    EXPECT_FALSE(fs::exists(target / "mobrik_settings.conf")); // one language: no question, no setting
    EXPECT_TRUE(fs::exists(target / "gravik-launcher"));
    // A script named the folder: no menu entry, neither under XDG_DATA_HOME nor under
    // HOME, which holds the run's log and the record of its disc image, nothing else.
    EXPECT_FALSE(fs::exists(dir() / "data"));
    // The one run log plus last-image are the only files HOME may hold after the run.
    std::vector<fs::path> expected = test::runLogs(dir() / "home" / ".local" / "state");
    ASSERT_EQ(expected.size(), 1u);
    expected.push_back(dir() / "home" / ".local" / "state" / "gravik-launcher" / "last-image");
    std::vector<fs::path> inHome;
    // Directories are skipped, so only the files are compared.
    for (const auto& entry : fs::recursive_directory_iterator(dir() / "home"))
        if (!entry.is_directory())
            inHome.push_back(entry.path());
    // Directory iteration has no set order, so both lists are sorted before comparing.
    std::sort(inHome.begin(), inHome.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(inHome, expected);
}

TEST_F(InstallFlowTest, EuropeanDiscWithoutAnyWayToAskTakesTheFirstLanguage)
{
    const fs::path target = dir() / "eu";
    // No dialog program, no terminal and no display reach the launcher, so no language question
    // can be asked and the first language, English, is chosen.
    const auto run = launch({"--rom", (dir() / "europe.iso").string(), "--install-dir", target.string(),
                             "--extract-only"});
    EXPECT_EQ(run.status, 0) << run.err;
    expectInstallOutput(run.out, target, false);
    // The language line comes right before the completion line and names the settings key to
    // change.
    EXPECT_NE(run.out.find("\nLanguage: English  (change it in mobrik_settings.conf, key 'language')\n"
                           "Installed in: "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("game: "), std::string::npos); // --extract-only does not start the game
    EXPECT_EQ(test::readFile(target / "mobrik_settings.conf"),
              "# Open Gravik settings (F1 in-game to change)\nlanguage = en\n");
    // The European game executable is installed under the name the launcher starts.
    EXPECT_EQ(test::readFile(target / "gravik"), STAND_IN_GAME);
}

TEST_F(InstallFlowTest, SkipVerifyHashesNothingAndSaysNothingAboutChecking)
{
    const fs::path target = dir() / "skip";
    const auto run = launch({"--rom", (dir() / "usa.iso").string(), "--install-dir", target.string(),
                             "--skip-verify", "--extract-only"});
    EXPECT_EQ(run.status, 0) << run.err;
    // With --skip-verify nothing is hashed, so the output starts straight with the extraction
    // line.
    EXPECT_EQ(run.out.find("Checking"), std::string::npos);
    EXPECT_EQ(run.out.rfind("Extracting the game data.", 0), 0u) << run.out;
}

TEST_F(InstallFlowTest, CompleteGameDataNeedsNoDiscAndACompleteInstallationStartsAtOnce)
{
    const fs::path target = dir() / "again";
    // The first run only extracts, leaving game data that the next runs find complete.
    ASSERT_EQ(launch({"--rom", (dir() / "usa.iso").string(), "--install-dir", target.string(), "--extract-only"})
                  .status,
              0);

    // Finishing only: the files are put in place again and the game starts; no disc, no completion.
    const auto finishing = launch({"--install-dir", target.string(), "--rom", (dir() / "missing.iso").string()});
    EXPECT_EQ(finishing.status, 0) << finishing.err;
    // The whole output is the game's line: no check, extraction or completion lines are printed.
    EXPECT_EQ(finishing.out, "game: " + (target / "gravik").string() + " | " + target.string() + " | 0 args\n");

    // The installed launcher finds itself in a complete installation and ignores the options.
    const auto installed = launch(target / "gravik-launcher", {"--rom", "nothing.iso", "--install-dir", "elsewhere"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, "game: " + (target / "gravik").string() + " | " + target.string() + " | 0 args\n");
    EXPECT_FALSE(fs::exists(dir() / "elsewhere"));

    // On a complete installation --extract-only prints nothing and exits 0, and the game's line is
    // absent, so the game does not start.
    const auto extractOnly = launch(target / "gravik-launcher", {"--extract-only"});
    EXPECT_EQ(extractOnly.status, 0);
    EXPECT_EQ(extractOnly.out, "");
}

TEST_F(InstallFlowTest, RelativeInstallFolderStillStartsTheCheckedProgram)
{
    // The run works from dir(), so "rel/games" resolves against it.
    const auto run = launch(package() / "gravik-launcher",
                            {"--rom", (dir() / "usa.iso").string(), "--install-dir", "rel/games", "--skip-verify"},
                            {}, dir());
    EXPECT_EQ(run.status, 0) << run.err;
    const fs::path target = dir() / "rel" / "games";
    // The game line shows the absolute install path for both $0 and the working folder, even
    // though the folder was given relatively.
    EXPECT_TRUE(run.out.ends_with("game: " + (target / "gravik").string() + " | " + target.string() + " | 0 args\n"))
        << run.out;
}

TEST_F(InstallFlowTest, EveryFailureEndsWithItsMessageAndStatusOne)
{
    // The USA sample as raw bytes, so one byte can be changed before writing it out.
    auto damaged = sample::renderDiscImage(sample::sampleDisc(Region::Usa));
    damaged[0x20] ^= 1; // the game name: still identified, but no longer intact
    test::writeFile(dir() / "damaged.iso", std::string(damaged.begin(), damaged.end()));
    // A few bytes of text that no disc image format would accept.
    test::writeFile(dir() / "game.img", "not a disc");

    const auto notIso = launch({"--rom", (dir() / "game.img").string(), "--install-dir", (dir() / "a").string()});
    EXPECT_EQ(notIso.status, 1);
    // The file is rejected before any check starts, so standard output stays empty.
    EXPECT_EQ(notIso.out, "");
    EXPECT_EQ(notIso.err, "Installation error: That file is not a GameCube disc image. Choose an ISO/GCM, or an "
                          "RVZ/WIA/GCZ with dolphin-tool available.\n" +
                              logLine());

    const auto mismatch = launch({"--rom", (dir() / "damaged.iso").string(), "--install-dir", (dir() / "b").string()});
    EXPECT_EQ(mismatch.status, 1);
    // This one gets as far as the check: its line is printed, then the error, which quotes the
    // expected value, goes to standard error.
    EXPECT_EQ(mismatch.out, "Checking the image...\n");
    EXPECT_EQ(mismatch.err.rfind("Installation error: This image does not match an intact dump of Mobrik USA Rev. 1.\n"
                                 "Expected: ",
                                 0),
              0u)
        << mismatch.err;
    // A failed check leaves no assets folder behind.
    EXPECT_FALSE(fs::exists(dir() / "b" / "assets"));

    // Without --rom and with no dialog program to ask, the run ends with no disc chosen.
    const auto noDisc = launch({"--install-dir", (dir() / "c").string()});
    EXPECT_EQ(noDisc.status, 1);
    EXPECT_EQ(noDisc.err, "No disc image was chosen.\n" + logLine());

    // No arguments at all, with MOBRIK_LAUNCHER_TERMINAL set empty, makes the launcher want its
    // graphical installer, and PATH holds neither dialog program.
    const auto noFrontEnd = launch(std::vector<std::string>{}, {"MOBRIK_LAUNCHER_TERMINAL="});
    EXPECT_EQ(noFrontEnd.status, 1);
    EXPECT_EQ(noFrontEnd.err, "The graphical installer needs Zenity or KDialog.\n"
                              "Install zenity (Debian/Ubuntu: sudo apt install zenity; Arch: sudo pacman -S zenity)\n"
                              "or run gravik-launcher from a terminal to use the text installer.\n" +
                                  logLine());

    // This case runs last because removing gravik from the package breaks every later launch in
    // this test.
    fs::remove(package() / "gravik");
    const auto incomplete = launch({"--rom", (dir() / "usa.iso").string(), "--install-dir", (dir() / "d").string(),
                                    "--skip-verify"});
    EXPECT_EQ(incomplete.status, 1);
    EXPECT_EQ(incomplete.err, "Installation error: The package is incomplete: gravik y gravik-launcher must sit next "
                              "to each other.\n" +
                                  logLine());
}

TEST_F(InstallFlowTest, FifosWithoutAWriterNeverBlock)
{
    const fs::path pipe = dir() / "disc.iso";
    // No process ever opens the FIFO for writing, so a blocking open of it for reading would never
    // return.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Both with and without the check, the run must end at once with status 1 and create no
    // install folder.
    for (const bool skipVerify : {false, true}) {
        SCOPED_TRACE(skipVerify);
        std::vector<std::string> arguments = {"--rom", pipe.string(), "--install-dir", (dir() / "fifo").string()};
        if (skipVerify)
            arguments.push_back("--skip-verify");
        const auto run = launch(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Installation error: Could not open the disc image.\n" + logLine());
        EXPECT_FALSE(fs::exists(dir() / "fifo"));
    }

    // A settings file that is a FIFO is left alone, like one that cannot be read.
    const fs::path target = dir() / "eu";
    fs::create_directories(target);
    // The settings file is a FIFO with no writer, placed in the install folder before the run.
    ASSERT_EQ(::mkfifo((target / "mobrik_settings.conf").c_str(), 0600), 0);
    const auto run = launch({"--rom", (dir() / "europe.iso").string(), "--install-dir", target.string(),
                             "--extract-only"});
    EXPECT_EQ(run.status, 0) << run.err;
    expectInstallOutput(run.out, target, false);
    // The launcher neither reads nor replaces it, so no language line is printed and the FIFO is
    // still there afterwards.
    EXPECT_EQ(run.out.find("Language: "), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_fifo(target / "mobrik_settings.conf"));
}

TEST_F(InstallFlowTest, PreflightFailuresComeBeforeTheCheck)
{
    const fs::path small = dir() / "small";
    const fs::path noexec = dir() / "noexec";
    fs::create_directories(small);
    fs::create_directories(noexec);
    // A 16m tmpfs leaves too little room for the game data; the second tmpfs is mounted noexec, so
    // no program can run from it.
    const test::TmpfsMount smallMount(small, "size=16m");
    const test::TmpfsMount noexecMount(noexec, "size=100m", MS_NOEXEC);
    // Both mounts need root; without them the test is skipped rather than failed.
    if (!smallMount.mounted() || !noexecMount.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";

    // Both failures happen before the check, so standard output stays empty.
    const auto full = launch({"--rom", (dir() / "usa.iso").string(), "--install-dir", (small / "mobrik").string()});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "");
    const std::string start = std::string("Installation error: Not enough free space in \"") +
                              (small / "mobrik").string() + "\": the game data needs ";
    EXPECT_EQ(full.err.rfind(start, 0), 0u)
        << full.err;
    // 16m is 16 × 1,048,576 = 16,777,216 bytes, which the message gives as 16.8 MB.
    EXPECT_TRUE(full.err.ends_with(", and 16.8 MB are free.\n" + logLine())) << full.err;

    const auto cannotRun =
        launch({"--rom", (dir() / "usa.iso").string(), "--install-dir", (noexec / "mobrik").string()});
    EXPECT_EQ(cannotRun.status, 1);
    EXPECT_EQ(cannotRun.out, "");
    EXPECT_EQ(cannotRun.err, std::string("Installation error: The install folder \"") + (noexec / "mobrik").string() +
                                 "\" is on a file system that does not allow programs to run (mounted noexec), so "
                                 "the game could not start from it. Choose another folder.\n" + logLine());
    // A run that fails before installing creates nothing in either mounted folder.
    EXPECT_TRUE(fs::is_empty(small));
    EXPECT_TRUE(fs::is_empty(noexec));
}

// The package as players receive it: the launcher and the game run through their
// starter scripts and the bundled loader.
TEST_F(InstallFlowTest, LoaderLayoutPackageInstallsTheEuropeanDiscAndStartsItsGame)
{
    const fs::path packaged = fs::path(GRAVIK_PACKAGE_DIR) / "open-gravik";
    // The assembled package is made outside the tests; if it is missing the test fails at once.
    ASSERT_TRUE(fs::exists(packaged / "gravik-launcher.real")) << "the package was not assembled";
    // The starter scripts need a shell and two tools; nothing else is on PATH.
    const fs::path tools = dir() / "script-tools";
    fs::create_directories(tools);
    // The starter scripts find the shell, readlink and dirname by name through PATH, so only these
    // three are linked into the PATH folder.
    for (const char* tool : {"/bin/sh", "/usr/bin/readlink", "/usr/bin/dirname"})
        fs::create_symlink(tool, tools / fs::path(tool).filename());

    const fs::path target = dir() / "my games" / "Mobrik";
    std::vector<std::string> arguments = {(packaged / "gravik-launcher").string(), "--rom",
                                          (dir() / "europe.iso").string(), "--install-dir", target.string()};
    // This calls runProgram directly instead of launch, so PATH holds only the tool links.
    const auto run = test::runProgram(arguments, {"PATH=" + tools.string(), "GRAVIK_EXECUTABLE_PATH",
                                                  "MOBRIK_EXECUTABLE_PATH", "MOBRIK_LAUNCHER_TERMINAL", "DISPLAY"});
    EXPECT_EQ(run.status, 0) << run.err;
    expectInstallOutput(run.out, target, true);
    // The packaged game prints its own line, naming the game code, the language, gravik.real as
    // the executable, and no arguments.
    EXPECT_TRUE(run.out.ends_with("The game will start now.\nStand-in of the game started in \"" + target.string() +
                                  "\": game code GKQP01, language en, executable \"" +
                                  (target / "gravik.real").string() + "\", arguments\n"))
        << run.out;
    // The bundled loader is installed under lib in the target folder.
    EXPECT_TRUE(fs::exists(target / "lib" / "ld-linux-x86-64.so.2"));
}

// Runs startGame in a child and returns its exit status and standard error.
test::RunResult startGameInChild(const fs::path& installFolder, const fs::path& program)
{
    // The child's standard error is sent into the pipe, and the parent collects everything written
    // there.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    // The child calls startGame directly in place of the test's own process, with standard error
    // pointed at the pipe.
    if (pid == 0) {
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        startGame(installFolder, program);
    }
    ::close(fds[1]);
    test::RunResult result;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1 instead of an exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class GameStartTest : public test::TempFolderTest {};

TEST_F(GameStartTest, ReportsAMissingOrUnstartableGame)
{
    // The folder name holds double quotes, so the messages must show them escaped as \" inside the
    // quoted path.
    const fs::path folder = dir() / "with \"quote\"";
    fs::create_directories(folder);
    fs::path program;
    testing::internal::CaptureStderr();
    // With no gravik in the folder the check fails and prints the path where the game program was
    // expected.
    EXPECT_FALSE(checkGameProgram(folder, program));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The game executable is not next to the launcher: \"" + dir().string() + "/with \\\"quote\\\"/gravik\"\n");

    test::writeFile(folder / "gravik", "#!/bin/sh\n");
    // Read and write only: the file exists, so the check passes, but starting it fails with
    // Permission denied and status 1.
    fs::permissions(folder / "gravik", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(checkGameProgram(folder, program));
    const auto notExecutable = startGameInChild(folder, program);
    EXPECT_EQ(notExecutable.status, 1);
    EXPECT_EQ(notExecutable.err, "No se pudo iniciar \"" + dir().string() +
                                     "/with \\\"quote\\\"/gravik\": Permission denied\n");

    // The install folder itself is missing, so the start fails on entering it and reports No such
    // file or directory.
    const auto noFolder = startGameInChild(dir() / "gone", dir() / "gone" / "gravik");
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.err, "No se pudo entrar en \"" + (dir() / "gone").string() + "\": No such file or directory\n");
}

} // namespace
} // namespace gravik
