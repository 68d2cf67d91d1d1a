// The finishing step through the real launcher: another program's lib is never taken,
// a kill between the two renames of a file system without exchange leaves an
// installation that starts, two launchers at once (in one PID namespace or in two)
// both finish and start the game, a full disk says so, and a European disc installed
// into the package folder starts the European program.

#include "tests/launcher/launcher_run.h"

#include <sys/mount.h>
#include <sys/vfs.h>

#include <fstream>
#include <sstream>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::launcher_run;

constexpr const char* FOREIGN_LIB =
    "Installation error: The existing lib folder does not belong to Open Gravik. Choose another install folder, or "
    "remove this one by hand: ";

// Stands in for the bundled loader: "--library-path DIR PROGRAM ARGS..." runs PROGRAM.
constexpr const char* STAND_IN_LOADER = "#!/bin/sh\nshift 2\nexec \"$@\"\n";

// `source` seen through a FUSE file system at the existing folder `path` while the
// object lives; such a file system knows no rename flags.
class BindfsMount {
public:
    BindfsMount(const fs::path& source, const fs::path& path) : m_path(path)
    {
        if (::geteuid() != 0 || !fs::exists("/usr/bin/bindfs"))
            return;
        const test::RunResult mounted = test::runProgram({"/usr/bin/bindfs", source.string(), path.string()});
        struct statfs facts {};
        constexpr long FUSE_MAGIC = 0x65735546;
        m_mounted = mounted.status == 0 && ::statfs(path.c_str(), &facts) == 0 && facts.f_type == FUSE_MAGIC;
    }
    ~BindfsMount()
    {
        if (m_mounted && test::runProgram({"/usr/bin/fusermount", "-u", m_path.string()}).status != 0)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    BindfsMount(const BindfsMount&) = delete;
    BindfsMount& operator=(const BindfsMount&) = delete;
    bool mounted() const { return m_mounted; }

private:
    fs::path m_path;
    bool m_mounted = false;
};

class FinishingSafetyTest : public LauncherRunTest {
protected:
    test::RunResult run(const std::vector<std::string>& argv) { return test::runProgram(argv, environment()); }

    // The launcher's command line without --extract-only: the game starts at the end.
    std::vector<std::string> startingArguments(const fs::path& image, const fs::path& folder) const
    {
        std::vector<std::string> argv = arguments(image);
        std::erase(argv, "--extract-only");
        argv[4] = folder.string();
        return argv;
    }

    // A loader package whose loader and programs really run, through the starter scripts.
    void useRunnableLoaderPackage(int libraries, std::size_t size)
    {
        useLoaderPackage(libraries, size);
        makeProgram(package() / "lib" / "ld-linux-x86-64.so.2", STAND_IN_LOADER);
        fs::create_directories(dir() / "script-tools");
        for (const char* tool : {"/bin/sh", "/usr/bin/readlink", "/usr/bin/dirname"})
            fs::create_symlink(tool, dir() / "script-tools" / fs::path(tool).filename());
    }

    static void makeProgram(const fs::path& path, const std::string& script)
    {
        test::writeFile(path, script);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }

    // What a start from the menu sees: the installed program found by its own path,
    // and only what the starter scripts need on PATH.
    std::vector<std::string> installedEnvironment() const
    {
        std::vector<std::string> environment = this->environment();
        for (std::string& setting : environment) {
            if (setting.starts_with("GRAVIK_EXECUTABLE_PATH="))
                setting = "GRAVIK_EXECUTABLE_PATH";
            if (setting.starts_with("PATH="))
                setting = "PATH=" + (dir() / "script-tools").string();
        }
        return environment;
    }
};

// Another program's lib (a loader and its own libraries, nothing of ours) is refused
// before the run writes anything, and stays whole; an older lib of ours without the
// mark, beside the game data of an earlier run, is still replaced.
TEST_F(FinishingSafetyTest, AnotherProgramsLibIsRefusedBeforeAnythingIsWritten)
{
    useLoaderPackage(3, 16);
    for (const bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "with the check of the image" : "with --skip-verify");
        fs::remove_all(target());
        fs::create_directories(target() / "lib");
        test::writeFile(target() / "lib" / "ld-linux-x86-64.so.2", "their loader");
        test::writeFile(target() / "lib" / "libgame.so", "their library");
        std::vector<std::string> argv = arguments(usaImage());
        if (checked)
            std::erase(argv, "--skip-verify");
        const test::RunResult refused = run(argv);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, FOREIGN_LIB + (target() / "lib").string() + "\n" + logLine());
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(namesIn(target()), std::set<std::string>{"lib"});
        EXPECT_EQ(namesIn(target() / "lib"), (std::set<std::string>{"ld-linux-x86-64.so.2", "libgame.so"}));
        EXPECT_EQ(test::readFile(target() / "lib" / "libgame.so"), "their library");
    }

    fs::remove_all(target());
    ASSERT_EQ(run(arguments(usaImage())).status, 0);
    fs::remove(target() / "lib" / ".gravik-launcher-lib");
    fs::remove(target() / "gravik");
    fs::remove(target() / "gravik-launcher");
    test::writeFile(target() / "lib" / "stale.so", "from an older package");
    const test::RunResult older = run(arguments(usaImage()));
    EXPECT_EQ(older.status, 0) << older.err;
    EXPECT_EQ(namesIn(target() / "lib"), installedLibNames());
}

// On a file system without RENAME_EXCHANGE a kill between the two renames of the lib
// leaves no lib, only the old and the new one aside. The installed launcher, started
// through its starter script, still starts, puts the new lib back and starts the game.
TEST_F(FinishingSafetyTest, AKillBetweenTheTwoRenamesLeavesAnInstallationThatStarts)
{
    useRunnableLoaderPackage(5, 16);
    fs::create_directories(dir() / "backing");
    fs::create_directories(target());
    const BindfsMount fuse(dir() / "backing", target());
    if (!fuse.mounted())
        GTEST_SKIP() << "needs root, bindfs and FUSE";
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "needs strace";
    ASSERT_EQ(run(arguments(usaImage())).status, 0);
    test::writeFile(package() / "lib" / "new.so", "of the new package");

    // Which rename puts the new lib in place: the one whose target is the lib itself.
    const fs::path trace = dir() / "renames.txt";
    std::vector<std::string> traced = {"/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=rename"};
    for (const std::string& argument : arguments(usaImage()))
        traced.push_back(argument);
    // LeakSanitizer cannot work under a tracer; a sanitizer build leaves it out there.
    std::vector<std::string> tracedEnvironment = environment();
    tracedEnvironment.push_back("ASAN_OPTIONS=detect_leaks=0");
    const test::RunResult dryRun = test::runProgram(traced, tracedEnvironment);
    ASSERT_EQ(dryRun.status, 0) << dryRun.err;
    std::ifstream lines(trace);
    int count = 0;
    int intoPlace = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("rename(") == std::string::npos)
            continue;
        ++count;
        if (line.find(", \"" + (target() / "lib").string() + "\")") != std::string::npos)
            intoPlace = count;
    }
    ASSERT_GT(intoPlace, 1) << test::readFile(trace);

    for (const std::string starter : {"gravik-launcher", "gravik"}) {
        SCOPED_TRACE("started through " + starter);
        std::vector<std::string> killed = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                           "inject=rename:signal=KILL:when=" + std::to_string(intoPlace)};
        for (const std::string& argument : arguments(usaImage()))
            killed.push_back(argument);
        test::runProgram(killed, tracedEnvironment);
        const std::set<std::string> left = namesIn(target());
        ASSERT_FALSE(left.contains("lib"));
        ASSERT_TRUE(anyStartsWith(left, "lib.old.") && anyStartsWith(left, "lib.partial.")) << left.size();

        const test::RunResult started = test::runProgram({(target() / starter).string()}, installedEnvironment());
        EXPECT_EQ(started.status, 0) << started.out << started.err;
        EXPECT_TRUE(started.out.ends_with("game started\n")) << started.out << started.err;
        if (starter == "gravik-launcher") {
            // The launcher put the new lib back and swept the old one.
            EXPECT_EQ(namesIn(target() / "lib"), installedLibNames());
            EXPECT_FALSE(anyStartsWith(namesIn(target()), "lib.")) << started.out;
        } else {
            // The game alone starts from the new lib aside; the next launcher puts it back.
            ASSERT_EQ(run(arguments(usaImage())).status, 0);
            EXPECT_EQ(namesIn(target() / "lib"), installedLibNames());
        }
    }
}

// Two launchers finishing one folder, each the first process of its own PID namespace
// (both PID 1), both succeed, and a whole lib is in place.
TEST_F(FinishingSafetyTest, TwoLaunchersWithTheSameProcessIdFinishOneFolder)
{
    const auto probe = test::runProgram({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"});
    if (probe.status != 0)
        GTEST_SKIP() << "no PID namespaces here: " << probe.err;
    useLoaderPackage(53, 64u << 10);
    ASSERT_EQ(run(arguments(usaImage())).status, 0);
    std::vector<std::string> argv = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
    for (const std::string& argument : arguments(usaImage()))
        argv.push_back(argument);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0)
            fs::remove_all(target() / "lib");
        for (const test::RunResult& run : runTwoAtOnce(argv))
            EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(namesIn(target() / "lib"), installedLibNames());
        EXPECT_FALSE(anyStartsWith(namesIn(target()), "lib."));
    }
}

// Two launchers finishing one folder at once each start the game: the program one of
// them puts in place is never still open for writing when the other starts it.
TEST_F(FinishingSafetyTest, TwoLaunchersAtOnceStartTheGameEveryTime)
{
    const std::vector<std::string> argv = startingArguments(usaImage(), target());
    ASSERT_EQ(run(argv).status, 0);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const test::RunResult& run : runTwoAtOnce(argv)) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "game started\n");
        }
    }
}

// A lib larger than the room left: the player reads the system's own reason, and
// nothing of the copy stays.
TEST_F(FinishingSafetyTest, AFullDiskDuringTheLibCopySaysSo)
{
    useLoaderPackage(48, 2u << 20);
    fs::create_directories(target());
    const test::TmpfsMount small(target(), "size=90m");
    if (!small.mounted())
        GTEST_SKIP() << "mounting needs root";
    const test::RunResult full = run(arguments(usaImage()));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "Installation error: Could not copy the lib folder: No space left on device\n" + logLine());
    EXPECT_FALSE(anyStartsWith(namesIn(target()), "lib")) << full.out;
}

// A European disc starts the European program wherever it is installed, in both
// package layouts: into the package folder (which holds both programs), and into a
// folder elsewhere that is then started from itself (which holds it as gravik).
TEST_F(FinishingSafetyTest, TheEuropeanDiscStartsTheEuropeanProgram)
{
    for (const bool loaderLayout : {false, true}) {
        for (const bool intoPackage : {true, false}) {
            SCOPED_TRACE(std::string(loaderLayout ? "loader layout" : "direct layout") +
                         (intoPackage ? ", into the package folder" : ", elsewhere, started from itself"));
            // A fresh package of the layout, with a European program that says which it is.
            fs::remove_all(target());
            fs::remove_all(package());
            fs::remove_all(dir() / "script-tools");
            fs::create_directories(package());
            fs::copy_file(GRAVIK_LAUNCHER_PATH, package() / "gravik-launcher");
            makeProgram(package() / "gravik", "#!/bin/sh\necho game started\n");
            if (loaderLayout)
                useRunnableLoaderPackage(3, 16);
            makeProgram(package() / (loaderLayout ? "gravik-pal.real" : "gravik-pal"),
                        "#!/bin/sh\necho European game started\n");

            // The game starts through the installed starter script in the loader layout.
            std::vector<std::string> environment = this->environment();
            for (std::string& setting : environment)
                if (setting.starts_with("PATH="))
                    setting = "PATH=" + (dir() / "script-tools").string();
            std::vector<std::string> argv = startingArguments(europeImage(), intoPackage ? package() : target());
            if (!intoPackage)
                argv.push_back("--extract-only");
            const test::RunResult installed = test::runProgram(argv, environment);
            ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
            const test::RunResult started =
                intoPackage ? installed
                            : test::runProgram({(target() / "gravik-launcher").string()}, installedEnvironment());
            EXPECT_EQ(started.status, 0) << started.out << started.err;
            EXPECT_TRUE(started.out.ends_with("European game started\n")) << started.out << started.err;
        }
    }
}

} // namespace
} // namespace gravik
