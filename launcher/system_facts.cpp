/*
 * Builds the plain-text system facts for a support report, one "Name: value" line after another,
 * in the fixed order systemFacts calls its helpers. Each helper reads one source, such as
 * os-release, /proc files, the environment, uname, PATH lookups or the mount table, and answers
 * "unknown", "none" or "(not set)" instead of failing. Every value goes through printable, so no
 * single line can grow long. toolVersion is the only helper that starts a process, and it gives up
 * after three seconds or when an interrupt is requested. fileSystemType and folderFacts share the
 * mount-table lookup by device number.
 */
#include "launcher/system_facts.h"

#include "base/fd_io.h"
#include "base/interrupt.h"
#include "base/process.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "disc/identify.h"
#include "disc/sha256_internal.h"
#include "launcher/locations.h"
#include "launcher/preflight.h"
#include "ui/dialogs.h"
#include "ui/video_facts.h"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// Characters kept per value; the cut is made on the raw text, before printableText sees it.
constexpr std::size_t VALUE_MAX = 200;

std::string printable(std::string_view text)
{
    return printableText(text.substr(0, VALUE_MAX));
}

// A small system file, read only up to `limit` bytes.
std::string readSmallFile(const fs::path& path, std::size_t limit)
{
    // Any failure to open gives an empty string, which callers take as "not there".
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return {};
    std::string content;
    (void)readToEnd(fd.get(), content, limit);
    // The result of readToEnd is ignored: whatever arrived is kept, and the substr trims anything
    // read past the limit.
    return content.substr(0, limit);
}

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? printable(value) : std::string("(not set)");
}

std::string osRelease()
{
    // /usr/lib/os-release is tried only when /etc/os-release gives nothing.
    std::string content = readSmallFile("/etc/os-release", 4096);
    if (content.empty())
        content = readSmallFile("/usr/lib/os-release", 4096);
    if (content.empty())
        return "os-release: none found\n";
    std::string text = "os-release:\n";
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        // Blank lines are dropped; each kept line is indented two spaces under the heading.
        if (!trimWhitespace(line).empty())
            text += "  " + printable(line) + "\n";
    }
    return text;
}

std::string cpuModel()
{
    std::istringstream lines(readSmallFile("/proc/cpuinfo", 64 * 1024));
    std::string model;
    int threads = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = trimWhitespace(std::string_view(line).substr(0, colon));
        // Every "processor" line counts one thread, and only the first "model name" is kept: eight
        // processor lines with model "X" give "X (8 threads)".
        if (key == "processor")
            ++threads;
        else if (key == "model name" && model.empty())
            model = trimWhitespace(std::string_view(line).substr(colon + 1));
    }
    if (model.empty())
        model = "unknown";
    return printable(model) + (threads > 0 ? " (" + std::to_string(threads) + " threads)" : "");
}

std::string memory()
{
    std::istringstream lines(readSmallFile("/proc/meminfo", 16 * 1024));
    std::string total;
    std::string available;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kib = 0;
        // Lines that are not a word followed by a number are skipped; meminfo gives kibibytes, so
        // MemTotal 16000000 becomes 16384000000 bytes.
        if (!(fields >> key >> kib))
            continue;
        if (key == "MemTotal:")
            total = formatDecimalSize(kib * 1024);
        else if (key == "MemAvailable:")
            available = formatDecimalSize(kib * 1024);
    }
    // Without MemTotal the answer is "unknown", even when MemAvailable was read.
    if (total.empty())
        return "unknown";
    return total + " in all" + (available.empty() ? "" : ", " + available + " available");
}

std::string displayServer()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    std::string text;
    // An empty variable counts as unset; with both set the text is "Wayland with X11 (…)".
    if (wayland && *wayland)
        text = "Wayland";
    if (x11 && *x11)
        text += text.empty() ? "X11" : " with X11 (Xwayland or a nested server)";
    return text.empty() ? "none (neither WAYLAND_DISPLAY nor DISPLAY is set)" : text;
}

// The first line dolphin-tool answers --version with, waited for a few seconds at most:
// a tool that does not know the option may wait for input or print its usage.
std::string toolVersion(const fs::path& tool)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "unknown";
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    ProcessOptions options;
    options.program = tool.string();
    options.arguments = {"--version"};
    options.stdoutFd = writeEnd.get();
    options.stderrToNull = true;
    options.endWithLauncher = true;
    pid_t pid = -1;
    // A true result from startProcess is taken as the tool not starting.
    if (startProcess(options, pid))
        return "unknown (it does not start)";
    // The parent's write end is closed so that read sees end of file once the child's copy goes.
    writeEnd.reset();
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    ProcessStatus status;
    for (;;) {
        char buffer[512];
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        // Past 4096 bytes the output is still read, to keep the pipe drained, but thrown away.
        if (got > 0 && output.size() < 4096)
            output.append(buffer, static_cast<std::size_t>(got));
        status = waitForProcess(pid, false);
        if (status.kind != ProcessStatus::Kind::Running)
            break;
        // On timeout or interrupt the child is killed and reaped with a blocking wait before
        // answering.
        if (std::chrono::steady_clock::now() > deadline || interruptRequested()) {
            ::kill(pid, SIGKILL);
            status = waitForProcess(pid, true);
            return "unknown (it did not answer --version)";
        }
        // The pause comes only when nothing arrived, so a tool that writes a lot is read without
        // delay.
        if (got <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever the child wrote before exiting is drained, up to the same 4096-byte cap.
    for (char buffer[512];;) {
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got <= 0 || output.size() >= 4096)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    // Only the first line counts; a failed exit or an empty line gives "unknown".
    const std::string line = trimWhitespace(output.substr(0, output.find('\n')));
    if (!status.succeeded() || line.empty())
        return "unknown (it does not answer --version)";
    return printable(line);
}

std::string folderFacts(const fs::path& folder)
{
    if (folder.empty())
        return "none";
    // A folder not made yet is judged by the one that will hold it.
    fs::path existing = folder;
    std::error_code ec;
    // Walks up until an existing folder is found, stopping at the root: for /games/new/sub with
    // only /games present, /games is used.
    while (!existing.empty() && !fs::is_directory(existing, ec) && existing.has_relative_path())
        existing = existing.parent_path();
    std::string text = quotedPath(folder);
    if (existing != folder)
        text += " (not there yet; its nearest folder is " + quotedPath(existing) + ")";
    const std::string type = fileSystemType(existing);
    text += ", on " + (type.empty() ? std::string("an unknown file system") : type);
    struct statvfs space {};
    // Free space is f_bavail, the blocks open to an unprivileged user, widened to 64 bits before
    // the multiplication.
    if (::statvfs(existing.c_str(), &space) == 0)
        text += ", " + formatDecimalSize(std::uint64_t(space.f_bavail) * space.f_frsize) + " free of " +
                formatDecimalSize(std::uint64_t(space.f_blocks) * space.f_frsize);
    return text;
}

// Looked up on PATH in this order; the report lists the ones found in the same order.
const char* const TERMINALS[] = {
    "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal", "lxterminal", "xterm",
};

} // namespace

std::string fileSystemType(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    // The device as "major:minor", the form in mountinfo's third field.
    const std::string device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    std::istringstream lines(readSmallFile("/proc/self/mountinfo", 1 << 20));
    std::string type;
    for (std::string line; std::getline(lines, line);) {
        // id parent major:minor root mount-point options [optional...] - type source options
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string numbers;
        // Only lines whose third field matches the device are looked at further.
        if (!(fields >> id >> parent >> numbers) || numbers != device)
            continue;
        // The type is the first field after " - ", because the optional fields before it vary in
        // number.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream rest(line.substr(dash + 3));
        // Each matching line overwrites the type, so the last match wins.
        rest >> type;
    }
    // Several mounts of one device name the same type; the last is the one on top.
    return printable(type);
}

std::string systemFacts(const fs::path& installFolder)
{
    std::string text = osRelease();
    struct utsname names {};
    // Each uname field is cut to VALUE_MAX on its own.
    if (::uname(&names) == 0)
        text += "Kernel: " + printable(names.sysname) + " " + printable(names.release) + " " +
                printable(names.version) + " " + printable(names.machine) + "\n";
    text += "glibc: " + printable(gnu_get_libc_version()) + "\n";
    text += "CPU: " + cpuModel() + "\n";
    // Names the SHA-256 implementation form selected on this machine.
    text += std::string("SHA-256 form: ") + sha256_internal::formName(sha256_internal::selectedForm()) + "\n";
    text += "Memory: " + memory() + "\n";
    text += "Desktop: " + environmentValue("XDG_CURRENT_DESKTOP") + " (DESKTOP_SESSION: " +
            environmentValue("DESKTOP_SESSION") + ")\n";
    text += "Session type: " + environmentValue("XDG_SESSION_TYPE") + "\n";
    text += "Display server: " + displayServer() + "\n";
    text += "SDL video driver: " + videoDriverFacts() + "\n";

    std::string dialogs;
    for (const char* program : {"zenity", "kdialog"})
        dialogs += std::string(dialogs.empty() ? "" : ", ") + program + (findOnPath(program) ? " found" : " not found");
    text += "Dialog programs: " + dialogs + "\n";
    std::string terminals;
    for (const char* program : TERMINALS) {
        if (findOnPath(program))
            terminals += std::string(terminals.empty() ? "" : ", ") + program;
    }
    text += "Terminal emulators: " + (terminals.empty() ? std::string("none found") : terminals) + "\n";
    // An empty path means not found, and then the tool is never run.
    const fs::path tool = findDolphinTool();
    text += "dolphin-tool: " +
            (tool.empty() ? std::string("none found beside the launcher or on PATH")
                          : quotedPath(tool) + ", version " + toolVersion(tool)) +
            "\n";

    text += "Install folder: " + folderFacts(installFolder) + "\n";
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    // When temp_directory_path fails, the line says "none found" instead of folder facts.
    text += "Temporary folder: " + (ec ? std::string("none found") : folderFacts(temporary)) + "\n";
    return text;
}

} // namespace gravik
