// A real launcher replacing the programs and starter scripts of an install folder:
// links planted at their names are replaced, never written through, and a reinstall
// killed while it copies leaves a whole program, old or new.
#include "install/replacement_file.h"
#include "tests/support/background_program.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path PACKAGES = GRAVIK_PACKAGE_DIR;

class ReplaceTest : public test::TempFolderTest {
protected:
    fs::path copyPackage(const std::string& name)
    {
        const fs::path into = dir() / name;
        fs::copy(PACKAGES / name, into, fs::copy_options::recursive);
        return into;
    }

    // Complete game data, so the launcher only puts its programs in place.
    static void putGameData(const fs::path& folder)
    {
        fs::create_directories(folder / "assets" / "dataDir" / "parms");
        test::writeFile(folder / "assets" / ".mobrik-assets", "GKQE01 revision=1\n");
        test::writeFile(folder / "assets" / ".mobrik-build", "gravik\n");
        test::writeFile(folder / "assets" / "dataDir" / "parms" / "gamePrms.bin", "parms");
    }

    std::vector<std::string> launcherArguments(const fs::path& package, const fs::path& target) const
    {
        return {(package / "gravik-launcher").string(), "--install-dir", target.string(), "--extract-only"};
    }

    std::vector<std::string> environment() const
    {
        return {"PATH=/usr/bin:/bin", "HOME=" + (dir() / "home").string(), "GRAVIK_EXECUTABLE_PATH",
                "MOBRIK_EXECUTABLE_PATH", "MOBRIK_LAUNCHER_TERMINAL", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"};
    }
};

TEST_F(ReplaceTest, LinksAtProgramAndScriptNamesAreReplacedNotFollowed)
{
    const struct {
        const char* package;
        const char* name;
    } cases[] = {
        {"open-gravik", "gravik.real"},      {"open-gravik", "gravik-launcher.real"},
        {"open-gravik", "gravik"},           {"open-gravik", "gravik-launcher"},
        {"open-gravik-direct", "gravik"},    {"open-gravik-direct", "gravik-launcher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.package) + " " + c.name);
        const fs::path package = copyPackage(c.package);
        const fs::path target = dir() / "install";
        putGameData(target);
        const fs::path victim = dir() / "someone-elses-file";
        test::writeFile(victim, "not yours to change");
        fs::permissions(victim, fs::perms(0640));
        fs::create_symlink(victim, target / c.name);

        const test::RunResult run = test::runProgram(launcherArguments(package, target), environment());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(test::readFile(victim), "not yours to change");
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0640));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / c.name)));
        // The package carries the same programs and starter scripts.
        EXPECT_EQ(test::readFile(target / c.name), test::readFile(package / c.name));
        fs::remove_all(target);
        fs::remove_all(package);
        fs::remove(victim);
    }
}

TEST_F(ReplaceTest, ReinstallKilledWhileCopyingLeavesAWholeProgram)
{
    const fs::path package = copyPackage("open-gravik");
    const fs::path target = dir() / "install";
    putGameData(target);
    ASSERT_EQ(test::runProgram(launcherArguments(package, target), environment()).status, 0);
    const std::string oldProgram = test::readFile(target / "gravik.real");

    // A newer game, large enough that its copy takes a while; trailing bytes leave it runnable.
    {
        std::ofstream grown(package / "gravik.real", std::ios::binary | std::ios::app);
        const std::string block(1 << 20, 'n');
        for (int i = 0; i < 64; ++i)
            grown << block;
    }
    const std::string newProgram = test::readFile(package / "gravik.real");

    test::BackgroundProgram launcher;
    std::string error;
    ASSERT_TRUE(launcher.start(launcherArguments(package, target), environment(), dir(), false, error)) << error;
    // Killed as soon as the copy shows: a temporary file beside the program, or the
    // program itself no longer the old one.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool copying = false;
    while (!copying && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(target, ec))
            copying = copying || entry.path().filename().string().starts_with(".gravik.real.");
        copying = copying || fs::file_size(target / "gravik.real", ec) != oldProgram.size();
        if (!copying)
            std::this_thread::sleep_for(1ms);
    }
    ::kill(launcher.pid(), SIGKILL);
    EXPECT_EQ(launcher.wait(30s), 128 + SIGKILL);
    EXPECT_TRUE(copying) << "the copy was not seen";

    const std::string left = test::readFile(target / "gravik.real");
    EXPECT_TRUE(left == oldProgram || left == newProgram) << "a program of " << left.size() << " bytes";
    // And the next run puts the new one in place.
    ASSERT_EQ(test::runProgram(launcherArguments(package, target), environment()).status, 0);
    EXPECT_TRUE(test::readFile(target / "gravik.real") == newProgram);
}

// Two launchers finishing one folder: one sweeps for a killed install's copies while
// the other makes its own. A copy that had its name a moment before its lock was
// taken for a leftover (and said so), many times in a few hundred.
TEST_F(ReplaceTest, ASweepNeverTakesACopyBeingMade)
{
    std::atomic<bool> done = false;
    int removed = 0;
    std::streambuf* const console = std::cout.rdbuf(nullptr);
    std::thread sweeper([&] {
        while (!done)
            removed += sweepAbandonedProgramCopies(dir());
    });
    std::error_code failed;
    for (int i = 0; i < 500 && !failed; ++i) {
        ReplacementFile copy;
        failed = copy.open(dir() / "gravik");
        if (!failed)
            failed = copy.commit();
    }
    done = true;
    sweeper.join();
    std::cout.rdbuf(console);
    EXPECT_FALSE(failed) << failed.message();
    EXPECT_EQ(removed, 0);
}

} // namespace
} // namespace gravik
