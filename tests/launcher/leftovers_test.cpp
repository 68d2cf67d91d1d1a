// What earlier runs left, and what a run can know before its long work, through the
// real launcher: leftovers are swept first and never beyond their own file system, a
// container's repeated process ID does not block the install, the finishing step is
// all or nothing, and folders and packages that cannot work are refused at once.

#include "base/claimed_folder.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "tests/launcher/launcher_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::launcher_run;

constexpr const char* CHECKING = "Checking the image...";

class LeftoversTest : public LauncherRunTest {
protected:
    // What a killed launcher leaves: a marked folder holding `bytes` of data, made by
    // a process that ended without cleaning up, so that nobody holds its lock.
    void abandon(const fs::path& folder, std::size_t bytes = 1)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ClaimedFolder claimed;
            bool made = !claimed.create(folder, 0700);
            if (made) {
                std::FILE* file = std::fopen((folder / "half.bin").c_str(), "wb");
                made = file && std::fwrite(std::string(bytes, 'x').data(), 1, bytes, file) == bytes &&
                       std::fclose(file) == 0;
            }
            ::_exit(made ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_EQ(status, 0) << "could not leave " << folder;
    }

    gravik::test::RunResult run(const std::vector<std::string>& argv)
    {
        return gravik::test::runProgram(argv, environment());
    }

    std::vector<std::string> checkedArguments(const fs::path& image) const
    {
        std::vector<std::string> argv = arguments(image);
        std::erase(argv, "--skip-verify");
        return argv;
    }
};

// Bind mounts at a leftover's name and below it, from the same file system: the
// mounted files survive, the player is told, and the install goes on.
TEST_F(LeftoversTest, SweepsNeverEnterAMountedFolder)
{
    fs::create_directories(target());
    fs::create_directories(dir() / "saves");
    gravik::test::writeFile(dir() / "saves" / "slot1.sav", "keep");
    abandon(target() / "assets.partial.424242");
    abandon(target() / "assets.partial.434343");
    fs::create_directories(target() / "assets.partial.434343" / "deep" / "mnt");
    const gravik::test::BindMount at(dir() / "saves", target() / "assets.partial.424242");
    if (!at.mounted())
        GTEST_SKIP() << "mounting needs root";
    const gravik::test::BindMount below(dir() / "saves", target() / "assets.partial.434343" / "deep" / "mnt");
    ASSERT_TRUE(below.mounted());

    const auto result = run(arguments(usaImage()));
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* name : {"assets.partial.424242", "assets.partial.434343"})
        EXPECT_NE(result.err.find("Could not remove the leftovers of an interrupted installation: \"" +
                                  (target() / name).string() + "\": Device or resource busy\n"),
                  std::string::npos)
            << result.err;
    EXPECT_EQ(gravik::test::readFile(dir() / "saves" / "slot1.sav"), "keep");
    EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
}

// The room that killed runs held counts as free: their leftovers go before the space
// checks, in the temporary folder and in the install folder.
TEST_F(LeftoversTest, LeftoversAreSweptBeforeTheSpaceChecks)
{
    // The sample disc needs 4 MiB of ISO plus the 64 MiB margin; 24 MiB of leftovers
    // in an 84 MiB folder leave too little unless they go first.
    const test::TmpfsMount smallTmp(tmp(), "size=84m");
    if (!smallTmp.mounted())
        GTEST_SKIP() << "mounting needs root";
    fs::create_directories(target());
    const test::TmpfsMount smallInstall(target(), "size=84m");
    ASSERT_TRUE(smallInstall.mounted());
    abandon(tmp() / "gravik-disc-1-2", 24u << 20);
    abandon(target() / "assets.partial.99999", 24u << 20);

    const fs::path rvz = dir() / "usa.rvz";
    ASSERT_EQ(gravik::test::runProgram(gravik::test::compressCommand(usaImage(), rvz),
                                       {"HOME=" + (dir() / "home").string()})
                  .status,
              0);
    const auto result = run(checkedArguments(rvz));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    for (const fs::path& left : {tmp() / "gravik-disc-1-2", target() / "assets.partial.99999"})
        EXPECT_NE(result.out.find("Removed the leftovers of an interrupted installation: " + quotedPath(left)),
                  std::string::npos)
            << result.out;
    EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
    EXPECT_TRUE(tmpEntries().empty());
}

// A Flatpak's dolphin-tool converts in the cache folder: what killed runs left there
// is swept by the next run too, and a folder without the mark is not the launcher's.
TEST_F(LeftoversTest, ConversionsLeftInTheCacheFolderAreSwept)
{
    const fs::path cache = dir() / "cache" / "gravik-launcher";
    fs::create_directories(cache);
    abandon(cache / "gravik-disc-1-2");
    fs::create_directories(cache / "gravik-disc-3-4");
    std::vector<std::string> environment = this->environment();
    environment.push_back("XDG_CACHE_HOME=" + (dir() / "cache").string());

    const auto result = gravik::test::runProgram(arguments(usaImage()), environment);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Removed the leftovers of an interrupted installation: " +
                              quotedPath(cache / "gravik-disc-1-2")),
              std::string::npos)
        << result.out;
    EXPECT_EQ(namesIn(cache), std::set<std::string>{"gravik-disc-3-4"});
}

// In a fresh PID namespace every run may have the same process ID: the leftover at
// the run's own staging name is swept when its mark shows it abandoned, and refused
// as before when nothing shows it to be the launcher's.
TEST_F(LeftoversTest, OwnProcessIdInAFreshPidNamespace)
{
    fs::create_directories(target());
    std::vector<std::string> argv = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
    for (const std::string& argument : arguments(usaImage()))
        argv.push_back(argument);
    const auto probe = gravik::test::runProgram({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"});
    if (probe.status != 0)
        GTEST_SKIP() << "no PID namespaces here: " << probe.err;

    // The launcher is the namespace's first process, so its own staging name ends in 1.
    const fs::path own = target() / "assets.partial.1";
    abandon(own);
    const auto swept = run(argv);
    EXPECT_EQ(swept.status, 0) << swept.out << swept.err;
    EXPECT_NE(swept.out.find("Removed the leftovers of an interrupted installation: " + quotedPath(own)),
              std::string::npos)
        << swept.out;
    EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
    EXPECT_FALSE(fs::exists(own));

    fs::remove_all(target() / "assets");
    fs::create_directories(own);
    gravik::test::writeFile(own / "someone.txt", "not the launcher's");
    const auto refused = run(argv);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Installation error: A temporary extraction already exists at " + own.string() +
                               ". Remove it by hand if nothing is using it.\n" + logLine());
    EXPECT_EQ(gravik::test::readFile(own / "someone.txt"), "not the launcher's");
}

// A program copy cut short by a kill is swept by the next finishing step; one that
// another run is writing (locked) and the player's own hidden files stay.
TEST_F(LeftoversTest, AbandonedProgramCopiesAreSwept)
{
    useLoaderPackage(3, 16);
    fs::create_directories(target());
    const fs::path abandoned = target() / ".gravik-launcher.real.Ab12Cd";
    const fs::path inUse = target() / ".gravik.real.Zz99Yy";
    const fs::path players[] = {target() / ".gravik-notes.txt.abcdef", target() / ".profile.Ab12Cd",
                                target() / ".gravik.real.ab"};
    gravik::test::writeFile(abandoned, "half a program");
    // Made by a run that had yet to lock it: goes without a word.
    const fs::path unlocked = target() / ".gravik.Ef34Gh";
    gravik::test::writeFile(unlocked, "");
    gravik::test::writeFile(inUse, "being written");
    for (const fs::path& path : players)
        gravik::test::writeFile(path, "mine");
    UniqueFd lock(::open(inUse.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);

    const auto result = run(arguments(usaImage()));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_NE(result.out.find("Removed the leftovers of an interrupted installation: " + quotedPath(abandoned)),
              std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_EQ(result.out.find(quotedPath(unlocked)), std::string::npos) << result.out;
    EXPECT_EQ(gravik::test::readFile(inUse), "being written");
    for (const fs::path& path : players)
        EXPECT_EQ(gravik::test::readFile(path), "mine") << path;
}

constexpr int INTERRUPTING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The finishing step stops at an interruption like the game data does: the run says
// so, the lib folder is the old one whole or none, and the next run finishes.
TEST_F(LeftoversTest, InterruptedFinishingLeavesAWholeLibOrNone)
{
    useLoaderPackage(53, 1u << 20);
    const fs::path image = usaImage();
    for (const int signal : INTERRUPTING_SIGNALS) {
        SCOPED_TRACE(strsignal(signal));
        // Once with no lib yet, once over the lib of a finished install.
        for (const bool hadLib : {false, true}) {
            SCOPED_TRACE(hadLib ? "over an earlier lib" : "into a fresh folder");
            fs::remove_all(target());
            if (hadLib) {
                ASSERT_EQ(run(arguments(image)).status, 0);
            }
            const std::set<std::string> before = hadLib ? namesIn(target() / "lib") : std::set<std::string>{};
            test::BackgroundProgram launcher;
            startAndStopWhen(launcher, image, [&](pid_t pid) {
                // The staging folder's name is the process ID and a random part.
                for (const std::string& name : namesIn(target()))
                    if (name.starts_with("lib.partial." + std::to_string(pid) + ".") && !name.ends_with(".lock")) {
                        const std::size_t copied = namesIn(target() / name).size();
                        return copied >= 5 && copied < 40;
                    }
                return false;
            });
            if (HasFatalFailure())
                return;
            EXPECT_EQ(signalAndWait(launcher, signal), 128 + signal);
            EXPECT_EQ(launcher.err(), "Installation interrupted.\n" + logLine());
            EXPECT_EQ(fs::exists(target() / "lib") ? namesIn(target() / "lib") : std::set<std::string>{}, before);
            EXPECT_FALSE(anyStartsWith(namesIn(target()), "lib.")) << "nothing of the new lib stays beside it";

            const auto next = run(arguments(image));
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(namesIn(target() / "lib"), installedLibNames());
        }
    }
}

// Two launchers finishing one folder at once each put a whole lib in place; whichever
// comes last stays, and nothing of either is left beside it.
TEST_F(LeftoversTest, TwoLaunchersFinishingOneFolderLeaveAWholeLib)
{
    useLoaderPackage(53, 64u << 10);
    ASSERT_EQ(run(arguments(usaImage())).status, 0);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0)
            fs::remove_all(target() / "lib");
        for (const test::RunResult& run : runTwoAtOnce(arguments(usaImage())))
            EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(namesIn(target() / "lib"), installedLibNames());
        EXPECT_FALSE(anyStartsWith(namesIn(target()), "lib."));
        EXPECT_FALSE(anyStartsWith(namesIn(target()), ".gravik"));
    }
}

// Started under nohup, or as a background job of a script, the launcher keeps the
// signals it was started to ignore ignored.
TEST_F(LeftoversTest, SignalsIgnoredAtStartStayIgnored)
{
    const fs::path image = bigImage();
    std::vector<std::string> argv = {"/usr/bin/env", "--ignore-signal=HUP", "--ignore-signal=INT"};
    for (const std::string& argument : arguments(image))
        argv.push_back(argument);
    test::BackgroundProgram launcher;
    startAndStopWhen(launcher, argv, [&](pid_t pid) {
        return fs::exists(target() / ("assets.partial." + std::to_string(pid)) / "dataDir" / "movie" / "intro.mov");
    });
    if (HasFatalFailure())
        return;
    ::kill(launcher.pid(), SIGHUP);
    EXPECT_EQ(signalAndWait(launcher, SIGINT), 0) << launcher.err();
    EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));

    // SIGTERM was not ignored, and still interrupts.
    fs::remove_all(target());
    test::BackgroundProgram terminated;
    startAndStopWhen(terminated, argv, [&](pid_t pid) {
        return fs::exists(target() / ("assets.partial." + std::to_string(pid)) / "dataDir" / "movie" / "intro.mov");
    });
    if (HasFatalFailure())
        return;
    EXPECT_EQ(signalAndWait(terminated, SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(terminated.err(), "Installation interrupted.\n" + logLine());
}

// What can be known before the long work is said before it: a package without the
// disc's game program, an install folder that cannot be written, and one that is a
// link to nowhere. Nothing is hashed and nothing is written.
TEST_F(LeftoversTest, FoldersAndPackagesThatCannotWorkAreRefusedBeforeTheCheck)
{
    gravik::test::writeImage(sample::sampleDisc(sample::Region::Europe), dir() / "europe.iso");
    const auto europe = run(checkedArguments(dir() / "europe.iso"));
    EXPECT_EQ(europe.status, 1);
    EXPECT_EQ(europe.err, "Installation error: This disc needs gravik-pal, but the package does not include it. Use "
                          "a complete Open Gravik package.\n" + logLine());
    EXPECT_EQ(europe.out.find(CHECKING), std::string::npos) << europe.out;
    EXPECT_FALSE(fs::exists(target()));

    fs::create_symlink(dir() / "usb-drive" / "games", dir() / "games");
    const auto dangling = run({launcher().string(), "--rom", usaImage().string(), "--install-dir",
                               (dir() / "games").string(), "--extract-only"});
    EXPECT_EQ(dangling.status, 1);
    EXPECT_EQ(dangling.err, "Installation error: The install folder " + quotedPath(dir() / "games") +
                                " is a link to " + quotedPath(dir() / "usb-drive" / "games") +
                                ", which does not exist. Connect the drive it leads to, or choose another folder.\n" + logLine());
    EXPECT_EQ(dangling.out.find(CHECKING), std::string::npos) << dangling.out;

    fs::create_directories(dir() / "readonly");
    const test::TmpfsMount readOnly(dir() / "readonly", "size=1m", MS_RDONLY);
    if (!readOnly.mounted())
        GTEST_SKIP() << "mounting needs root";
    const fs::path folder = dir() / "readonly" / "mobrik";
    const auto refused = run({launcher().string(), "--rom", usaImage().string(), "--install-dir", folder.string(),
                              "--extract-only"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Installation error: The install folder " + quotedPath(folder) +
                               " cannot be written: its file system is mounted read-only. Choose another folder.\n" + logLine());
    EXPECT_EQ(refused.out.find(CHECKING), std::string::npos) << refused.out;
}

} // namespace
} // namespace gravik
