#include "tests/support/xvfb.h"

#include "base/process.h"
#include "base/unique_fd.h"
#include "tests/support/background_program.h"
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace gravik::test {

XvfbServer::~XvfbServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        waitForProcess(m_pid, true);
    }
}

bool XvfbServer::start(const std::vector<std::string>& extraArguments, std::string& error)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    // With -displayfd the server takes the first free display number and writes
    // it once it accepts connections.
    ProcessOptions options;
    options.program = "Xvfb";
    options.searchPath = true;
    // -noreset: by default the server resets whenever its last client leaves, and a
    // program connecting during that reset is refused ("could not connect to display").
    options.arguments = {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
    options.arguments.insert(options.arguments.end(), extraArguments.begin(), extraArguments.end());
    options.stdoutFd = writeEnd.get();
    options.stderrToNull = true;
    if (const std::error_code ec = startProcess(options, m_pid)) {
        error = "cannot start Xvfb: " + ec.message();
        return false;
    }
    writeEnd.reset();

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd poller{readEnd.get(), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&poller, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            error = "Xvfb did not report a display in time";
            return false;
        }
        char buffer[32];
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = "Xvfb ended without reporting a display (is it installed?)";
            return false;
        }
        number.append(buffer, static_cast<std::size_t>(got));
    }
    // Appended in place from the read text: GCC 12 at -O2 and -O3 reports a false
    // -Wrestrict for ":" + std::string&& and for += of a temporary substring.
    m_display.assign(1, ':');
    m_display.append(number, 0, number.find('\n'));
    return true;
}

namespace {

// Runs a helper program to its end and returns its standard output. Output goes
// through a file, not a pipe: SDL forks to show a message box, and a child forked
// while a pipe's write end is open would keep it open until the box is answered,
// which is what the waiting thread is about to do.
RunResult runHelper(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {})
{
    RunResult result;
    std::string folder = (std::filesystem::temp_directory_path() / "gravik-helper-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return result;
    {
        BackgroundProgram program;
        std::string error;
        if (program.start(argv, environment, folder, false, error)) {
            if (const std::optional<int> status = program.wait(std::chrono::seconds(30))) {
                result.status = *status;
                result.out = program.out();
                result.err = program.err();
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return result;
}

} // namespace

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string xdotool(const std::string& display, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult result = runHelper(argv, {"DISPLAY=" + display});
    return result.status == 0 ? result.out : std::string();
}

namespace {

// Xlib questions go to a helper program: see tests/support/x_probe.cpp for why.
std::string probe(const std::string& display, const std::vector<std::string>& arguments, bool& succeeded)
{
    std::vector<std::string> argv = {GRAVIK_X_PROBE_PATH, display};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult result = runHelper(argv);
    succeeded = result.status == 0;
    return result.out;
}

} // namespace

std::vector<std::string> visibleWindows(const std::string& display, const std::string& name)
{
    bool succeeded = false;
    std::istringstream lines(probe(display, {"windows", name}, succeeded));
    std::vector<std::string> ids;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            ids.push_back(line);
    }
    return ids;
}

std::vector<std::string> waitForWindows(const std::string& display, const std::string& name, std::size_t count,
                                        std::chrono::milliseconds timeout)
{
    std::vector<std::string> ids;
    if (!waitFor([&] { return (ids = visibleWindows(display, name)).size() >= count; }, timeout))
        return {};
    return ids;
}

void clickInWindow(const std::string& display, const std::string& window, int x, int y)
{
    // No --sync: it waits for the pointer to move, forever when it is already there.
    // The server handles the motion before the click either way.
    xdotool(display, {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

bool closeWindow(const std::string& display, const std::string& window)
{
    bool succeeded = false;
    probe(display, {"close", window}, succeeded);
    return succeeded;
}

std::optional<std::chrono::milliseconds> pingWindow(const std::string& display, const std::string& window,
                                                    std::chrono::milliseconds timeout)
{
    bool succeeded = false;
    const std::string answer = probe(display, {"ping", window, std::to_string(timeout.count())}, succeeded);
    if (!succeeded || answer.empty())
        return std::nullopt;
    return std::chrono::milliseconds(std::stoll(answer));
}

std::string windowSize(const std::string& display, const std::string& window)
{
    bool succeeded = false;
    std::string answer = probe(display, {"size", window}, succeeded);
    if (!succeeded)
        return {};
    if (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

int pixelsInColumn(const std::string& display, const std::string& window, int x, std::uint32_t rgb)
{
    char hex[7];
    std::snprintf(hex, sizeof hex, "%06x", rgb & 0xffffffU);
    bool succeeded = false;
    const std::string answer = probe(display, {"column", window, std::to_string(x), hex}, succeeded);
    return succeeded && !answer.empty() ? std::stoi(answer) : -1;
}

std::optional<PixelBox> colourBox(const std::string& display, const std::string& window, std::uint32_t rgb)
{
    char hex[7];
    std::snprintf(hex, sizeof hex, "%06x", rgb & 0xffffffU);
    bool succeeded = false;
    const std::string answer = probe(display, {"box", window, hex}, succeeded);
    PixelBox box;
    if (!succeeded || std::sscanf(answer.c_str(), "%d %d %d %d", &box.x, &box.y, &box.width, &box.height) != 4)
        return std::nullopt;
    return box;
}

bool setXResources(const std::string& display, const std::string& text)
{
    bool succeeded = false;
    probe(display, {"resources", text}, succeeded);
    return succeeded;
}

std::string windowClass(const std::string& display, const std::string& window)
{
    bool succeeded = false;
    std::string answer = probe(display, {"class", window}, succeeded);
    if (!succeeded)
        return {};
    if (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

bool windowPixel(const std::string& display, const std::string& window, int x, int y, std::uint32_t& rgb)
{
    bool succeeded = false;
    const std::string answer = probe(display, {"pixel", window, std::to_string(x), std::to_string(y)}, succeeded);
    if (!succeeded || answer.empty())
        return false;
    rgb = static_cast<std::uint32_t>(std::stoul(answer, nullptr, 16));
    return true;
}

bool pointAndWait(const std::string& display, const std::string& window, int x, int y, int probeX, int probeY,
                  std::uint32_t rgb, std::chrono::milliseconds timeout)
{
    // The pointer goes to where the window is now; a window that the desktop or the
    // program itself moves just after it appears (centring it, on a busy machine
    // late) leaves it elsewhere, so the move is made again while waiting.
    const auto point = [&] { xdotool(display, {"mousemove", "--window", window, std::to_string(x), std::to_string(y)}); };
    point();
    auto lastMove = std::chrono::steady_clock::now();
    return waitFor(
        [&] {
            std::uint32_t shown = 0;
            if (windowPixel(display, window, probeX, probeY, shown) && shown == rgb)
                return true;
            if (std::chrono::steady_clock::now() - lastMove >= std::chrono::milliseconds(500)) {
                point();
                lastMove = std::chrono::steady_clock::now();
            }
            return false;
        },
        timeout);
}

std::uint32_t ScreenPixels::at(double x, double y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    const std::size_t offset =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[offset])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[offset + 1])) << 8 |
           static_cast<unsigned char>(rgb[offset + 2]);
}

bool grabScreen(const std::string& display, int width, int height, const std::filesystem::path& scratch,
                ScreenPixels& pixels)
{
    pixels.width = width;
    pixels.height = height;
    const RunResult grabbed = runHelper(
        {"/usr/bin/import", "-display", display, "-window", "root", "-depth", "8", "rgb:" + scratch.string()},
        {"DISPLAY=" + display});
    if (grabbed.status != 0)
        return false;
    pixels.rgb = readFile(scratch);
    return pixels.rgb.size() == static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) * 3;
}

bool saveScreenshot(const std::string& display, const std::filesystem::path& png)
{
    std::error_code ec;
    std::filesystem::create_directories(png.parent_path(), ec);
    const RunResult result =
        runHelper({"/usr/bin/import", "-display", display, "-window", "root", png.string()}, {"DISPLAY=" + display});
    return result.status == 0;
}

} // namespace gravik::test
