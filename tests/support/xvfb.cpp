#include "tests/support/xvfb.h"

#include "base/process.h"
#include "base/unique_fd.h"
#include "tests/support/test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

bool XvfbServer::start(std::string& error)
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
    // Built in two steps: GCC 12 at -O2 warns wrongly about ":" + std::string&&.
    m_display = ":";
    m_display += number.substr(0, number.find('\n'));
    return true;
}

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
    const RunResult result = runProgram(argv, {"DISPLAY=" + display});
    return result.status == 0 ? result.out : std::string();
}

namespace {

// The window's title: _NET_WM_NAME when set (SDL's message boxes write it, and
// WM_NAME, in UTF-8, which xdotool's name search does not read), else WM_NAME.
std::string windowName(Display* connection, Window window)
{
    const Atom netName = XInternAtom(connection, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(connection, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(connection, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == utf8 && format == 8) {
        name.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data)
        XFree(data);
    if (!name.empty())
        return name;
    XTextProperty text{};
    if (XGetWMName(connection, window, &text) && text.value && text.format == 8)
        name.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    if (text.value)
        XFree(text.value);
    return name;
}

} // namespace

std::vector<std::string> visibleWindows(const std::string& display, const std::string& name)
{
    std::vector<std::string> ids;
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return ids;
    // Without a window manager every top-level window is a child of the root.
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(connection, children[i], &attributes) && attributes.map_state == IsViewable &&
                windowName(connection, children[i]) == name)
                ids.push_back(std::to_string(children[i]));
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(connection);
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
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(connection, event.xclient.window, False, NoEventMask, &event);
    XSync(connection, False);
    XCloseDisplay(connection);
    return sent != 0;
}

bool saveScreenshot(const std::string& display, const std::filesystem::path& png)
{
    std::error_code ec;
    std::filesystem::create_directories(png.parent_path(), ec);
    const RunResult result =
        runProgram({"/usr/bin/import", "-display", display, "-window", "root", png.string()}, {"DISPLAY=" + display});
    return result.status == 0;
}

} // namespace gravik::test
