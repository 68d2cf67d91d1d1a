#pragma once

// A real launcher run by a test the way a script runs it, with the means to stop it in
// a chosen phase of its work and to look at what it leaves behind.

#include "tests/support/background_program.h"
#include "tests/support/convert_test_support.h"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace gravik::test {

namespace launcher_run {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gravik::test::REAL_DOLPHIN_TOOL;
// Large enough that extraction and conversion take a while, small enough for a test.
inline constexpr std::uint64_t MOVIE_SIZE = 24ull << 20;

inline std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

inline bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix)
{
    for (const auto& name : names)
        if (name.starts_with(prefix))
            return true;
    return false;
}

// The first child of `pid`, or -1 (the launcher has one thread and one child at most).
inline pid_t childOf(pid_t pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// True once the process has ended (gone, or a zombie nobody has reaped yet).
inline bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class LauncherRunTest : public gravik::test::ConvertTest {
protected:
    void SetUp() override
    {
        ConvertTest::SetUp();
        fs::create_directories(package());
        fs::create_directories(dir() / "bin");
        fs::copy_file(GRAVIK_LAUNCHER_PATH, package() / "gravik-launcher");
        gravik::test::writeFile(package() / "gravik", "#!/bin/sh\necho game started\n");
        fs::permissions(package() / "gravik", fs::perms::owner_all);
    }

    fs::path package() const { return dir() / "package"; }
    fs::path target() const { return dir() / "install"; }
    fs::path launcher() const { return package() / m_launcherName; }
    // The line naming the log of the last run, which ends every failure.
    std::string logLine() const { return gravik::test::logLine(dir() / "home" / ".local" / "state"); }

    // Turns the package into the loader layout: the programs as ".real" files beside a
    // lib folder of `libraries` files of `size` bytes each (the loader among them), so
    // that copying it takes a while.
    void useLoaderPackage(int libraries, std::size_t size)
    {
        fs::rename(package() / "gravik-launcher", package() / "gravik-launcher.real");
        fs::rename(package() / "gravik", package() / "gravik.real");
        m_launcherName = "gravik-launcher.real";
        fs::create_directories(package() / "lib");
        for (int i = 0; i < libraries; ++i) {
            const std::string name = i == 0 ? "ld-linux-x86-64.so.2" : "lib" + std::to_string(i) + ".so.1";
            gravik::test::writeFile(package() / "lib" / name, std::string(size, static_cast<char>('a' + i % 26)));
        }
    }

    // The package's lib with the launcher's mark, as an install leaves it.
    std::set<std::string> installedLibNames() const
    {
        std::set<std::string> names = namesIn(package() / "lib");
        names.insert(".gravik-launcher-lib");
        return names;
    }

    fs::path usaImage() { return sampleImage(sample::Region::Usa); }
    fs::path europeImage() { return sampleImage(sample::Region::Europe); }

    // Two launchers with one command line started at once, each in a working folder of
    // its own, and both waited for: their statuses and what they printed.
    std::array<gravik::test::RunResult, 2> runTwoAtOnce(const std::vector<std::string>& argv)
    {
        std::array<gravik::test::BackgroundProgram, 2> programs;
        std::array<gravik::test::RunResult, 2> results;
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const fs::path folder = dir() / ("run-" + std::to_string(i));
            fs::create_directories(folder);
            std::string error;
            EXPECT_TRUE(programs[i].start(argv, environment(), folder, false, error)) << error;
        }
        for (std::size_t i = 0; i < programs.size(); ++i) {
            results[i].status = programs[i].wait(60s).value_or(-1);
            results[i].out = programs[i].out();
            results[i].err = programs[i].err();
        }
        return results;
    }

    // A disc of the USA game code with one large file; installed with --skip-verify,
    // since its digest is not the real disc's.
    fs::path bigImage()
    {
        const fs::path path = dir() / "big.iso";
        if (!fs::exists(path)) {
            sample::Tree tree;
            tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1}, {"dataDir/movie/intro.mov", MOVIE_SIZE, 2}};
            gravik::test::writeImage(sample::layoutDisc(tree, "GKQE01", 1), path);
        }
        return path;
    }

    fs::path bigCompressedImage()
    {
        const fs::path path = dir() / "big.rvz";
        if (!fs::exists(path)) {
            const gravik::test::RunResult made = gravik::test::runProgram(
                gravik::test::compressCommand(bigImage(), path, "rvz", 1), {"HOME=" + (dir() / "home").string()});
            EXPECT_EQ(made.status, 0) << made.err;
        }
        return path;
    }

    std::vector<std::string> arguments(const fs::path& image) const
    {
        return {launcher().string(),
                "--rom",
                image.string(),
                "--install-dir",
                target().string(),
                "--dolphin-tool",
                REAL_DOLPHIN_TOOL.string(),
                "--skip-verify",
                "--extract-only"};
    }

    // What a script sees: no dialog program, no terminal; TMPDIR is the watched folder.
    std::vector<std::string> environment() const
    {
        return {"PATH=" + (dir() / "bin").string(),
                "GRAVIK_EXECUTABLE_PATH=" + launcher().string(),
                "HOME=" + (dir() / "home").string(),
                "TMPDIR=" + tmp().string(),
                "XDG_DATA_HOME",
                "XDG_STATE_HOME",
                "MOBRIK_EXECUTABLE_PATH",
                "MOBRIK_LAUNCHER_TERMINAL",
                "DISPLAY",
                "WAYLAND_DISPLAY"};
    }

    // Starts the launcher and stops it (SIGSTOP) as soon as `inPhase` holds, so that a
    // signal sent now is handled in that phase however fast the machine is.
    void startAndStopWhen(gravik::test::BackgroundProgram& launcher, const fs::path& image,
                          const std::function<bool(pid_t)>& inPhase)
    {
        startAndStopWhen(launcher, arguments(image), inPhase);
    }

    // The same with a command line of its own, whose program becomes the launcher (env,
    // say, which execs it).
    void startAndStopWhen(gravik::test::BackgroundProgram& launcher, const std::vector<std::string>& argv,
                          const std::function<bool(pid_t)>& inPhase)
    {
        std::string error;
        ASSERT_TRUE(launcher.start(argv, environment(), dir(), false, error)) << error;
        const pid_t pid = launcher.pid();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!inPhase(pid)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << launcher.out() << launcher.err();
            ASSERT_FALSE(hasEnded(pid)) << "the launcher ended before the phase: " << launcher.out() << launcher.err();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        // Stopped for sure once /proc says so.
        while (true) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            if (line.find(") T ") != std::string::npos)
                break;
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(inPhase(pid)) << "the phase ended before the launcher stopped";
    }

    // Sends the signal to the stopped launcher, lets it go on, and returns its status.
    static int signalAndWait(gravik::test::BackgroundProgram& launcher, int signal)
    {
        ::kill(launcher.pid(), signal);
        ::kill(launcher.pid(), SIGCONT);
        return launcher.wait(60s).value_or(-1);
    }

    // A run that is left alone installs, and nothing temporary remains anywhere.
    void expectCleanRunInstalls(const fs::path& image)
    {
        const gravik::test::RunResult run = gravik::test::runProgram(arguments(image), environment());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
        EXPECT_FALSE(anyStartsWith(namesIn(target()), "assets.partial.")) << run.out;
        EXPECT_TRUE(tmpEntries().empty());
        fs::remove_all(target());
    }

private:
    std::string m_launcherName = "gravik-launcher";
};

} // namespace launcher_run

} // namespace gravik::test
