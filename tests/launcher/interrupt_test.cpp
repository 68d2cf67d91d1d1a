// A real launcher interrupted while it writes game data or converts a disc: by the
// signals a terminal, a session end or a kill sends, by SIGKILL, and by a standard
// output that closes early. Nothing of the install may stay behind, and the next run
// must install.

#include "tests/support/convert_test_support.h"
#include "tests/support/background_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path REAL_DOLPHIN_TOOL = "/usr/games/dolphin-tool";
// Large enough that extraction and conversion take a while, small enough for a test.
constexpr std::uint64_t MOVIE_SIZE = 24ull << 20;

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix)
{
    for (const auto& name : names)
        if (name.starts_with(prefix))
            return true;
    return false;
}

// The first child of `pid`, or -1 (the launcher has one thread and one child at most).
pid_t childOf(pid_t pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// True once the process has ended (gone, or a zombie nobody has reaped yet).
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class InterruptTest : public test::ConvertTest {
protected:
    void SetUp() override
    {
        ConvertTest::SetUp();
        fs::create_directories(package());
        fs::create_directories(dir() / "bin");
        fs::copy_file(GRAVIK_LAUNCHER_PATH, package() / "gravik-launcher");
        test::writeFile(package() / "gravik", "#!/bin/sh\necho game started\n");
        fs::permissions(package() / "gravik", fs::perms::owner_all);
    }

    fs::path package() const { return dir() / "package"; }
    fs::path target() const { return dir() / "install"; }

    // A disc of the USA game code with one large file; installed with --skip-verify,
    // since its digest is not the real disc's.
    fs::path bigImage()
    {
        const fs::path path = dir() / "big.iso";
        if (!fs::exists(path)) {
            sample::Tree tree;
            tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1}, {"dataDir/movie/intro.mov", MOVIE_SIZE, 2}};
            test::writeImage(sample::layoutDisc(tree, "GKQE01", 1), path);
        }
        return path;
    }

    fs::path bigCompressedImage()
    {
        const fs::path path = dir() / "big.rvz";
        if (!fs::exists(path)) {
            const test::RunResult made = test::runProgram(
                {REAL_DOLPHIN_TOOL.string(), "convert", "-i", bigImage().string(), "-o", path.string(), "-f", "rvz",
                 "-b", "131072", "-c", "zstd", "-l", "1"},
                {"HOME=" + (dir() / "home").string()});
            EXPECT_EQ(made.status, 0) << made.err;
        }
        return path;
    }

    std::vector<std::string> arguments(const fs::path& image) const
    {
        return {(package() / "gravik-launcher").string(),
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
                "GRAVIK_EXECUTABLE_PATH=" + (package() / "gravik-launcher").string(),
                "HOME=" + (dir() / "home").string(),
                "TMPDIR=" + tmp().string(),
                "XDG_DATA_HOME",
                "MOBRIK_EXECUTABLE_PATH",
                "MOBRIK_LAUNCHER_TERMINAL",
                "DISPLAY",
                "WAYLAND_DISPLAY"};
    }

    // Starts the launcher and stops it (SIGSTOP) as soon as `inPhase` holds, so that a
    // signal sent now is handled in that phase however fast the machine is.
    void startAndStopWhen(test::BackgroundProgram& launcher, const fs::path& image,
                          const std::function<bool(pid_t)>& inPhase)
    {
        std::string error;
        ASSERT_TRUE(launcher.start(arguments(image), environment(), dir(), false, error)) << error;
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
    static int signalAndWait(test::BackgroundProgram& launcher, int signal)
    {
        ::kill(launcher.pid(), signal);
        ::kill(launcher.pid(), SIGCONT);
        return launcher.wait(60s).value_or(-1);
    }

    // A run that is left alone installs, and nothing temporary remains anywhere.
    void expectCleanRunInstalls(const fs::path& image)
    {
        const test::RunResult run = test::runProgram(arguments(image), environment());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
        EXPECT_FALSE(anyStartsWith(namesIn(target()), "assets.partial.")) << run.out;
        EXPECT_TRUE(tmpEntries().empty());
        fs::remove_all(target());
    }
};

constexpr int INTERRUPTING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

TEST_F(InterruptTest, SignalDuringExtractionRemovesTheStagingFolder)
{
    const fs::path image = bigImage();
    for (const int signal : INTERRUPTING_SIGNALS) {
        SCOPED_TRACE(strsignal(signal));
        test::BackgroundProgram launcher;
        startAndStopWhen(launcher, image, [&](pid_t pid) {
            // Files are being written into the staging folder, and nothing is moved yet.
            const fs::path staging = target() / ("assets.partial." + std::to_string(pid));
            return fs::exists(staging / "dataDir" / "movie" / "intro.mov") && !fs::exists(target() / "assets");
        });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(signalAndWait(launcher, signal), 128 + signal);
        EXPECT_EQ(launcher.err(), "Installation interrupted.\n");
        EXPECT_EQ(namesIn(target()), std::set<std::string>{});
        expectCleanRunInstalls(image);
    }
}

TEST_F(InterruptTest, SignalDuringConversionStopsTheToolAndRemovesItsFolder)
{
    const fs::path image = bigCompressedImage();
    for (const int signal : INTERRUPTING_SIGNALS) {
        SCOPED_TRACE(strsignal(signal));
        test::BackgroundProgram launcher;
        pid_t tool = -1;
        startAndStopWhen(launcher, image, [&](pid_t pid) {
            tool = childOf(pid);
            for (const auto& name : namesIn(tmp()))
                if (name.starts_with("gravik-disc-") && fs::exists(tmp() / name / "disc.iso"))
                    return tool > 0;
            return false;
        });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(signalAndWait(launcher, signal), 128 + signal);
        EXPECT_EQ(launcher.err(), "Installation interrupted.\n");
        EXPECT_TRUE(hasEnded(tool));
        EXPECT_TRUE(tmpEntries().empty());
        EXPECT_FALSE(fs::exists(target() / "assets"));
        expectCleanRunInstalls(image);
    }
}

TEST_F(InterruptTest, KilledDuringConversionTheToolEndsTooAndTheNextRunSweeps)
{
    const fs::path image = bigCompressedImage();
    test::BackgroundProgram launcher;
    pid_t tool = -1;
    std::string folder;
    startAndStopWhen(launcher, image, [&](pid_t pid) {
        tool = childOf(pid);
        for (const auto& name : namesIn(tmp()))
            if (name.starts_with("gravik-disc-") && !name.ends_with(".lock") && fs::exists(tmp() / name / "disc.iso"))
                folder = name;
        return tool > 0 && !folder.empty();
    });
    if (HasFatalFailure())
        return;
    EXPECT_EQ(signalAndWait(launcher, SIGKILL), 128 + SIGKILL);
    // The kernel ends the tool with the launcher; it does not go on filling the folder.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!hasEnded(tool) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(hasEnded(tool));
    EXPECT_EQ(namesIn(tmp()), (std::set<std::string>{folder, folder + ".lock"}));

    const test::RunResult run = test::runProgram(arguments(image), environment());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Converting the disc to a temporary ISO...\n"
                           "Removed the leftovers of an interrupted installation: \"" +
                           (tmp() / folder).string() + "\"\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(tmpEntries().empty());
    EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
}

TEST_F(InterruptTest, ClosedStandardOutputDoesNotEndTheInstall)
{
    // gravik-launcher ... | head -c 0: the reader is gone before the first line.
    test::writeImage(sample::sampleDisc(sample::Region::Usa), dir() / "usa.iso");
    std::vector<std::string> argv = arguments(dir() / "usa.iso");
    std::erase(argv, "--skip-verify");
    const test::ExecVectors vectors(argv, environment());
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execve(vectors.argv()[0], vectors.argv(), vectors.envp());
        ::_exit(127);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
    EXPECT_FALSE(anyStartsWith(namesIn(target()), "assets.partial."));
}

} // namespace
} // namespace gravik
