/*
 * Starts this run's log and copies the process's terminal output into it. startRunLog opens the
 * log through run_log and puts a StreamCopy buffer in front of std::cerr and of std::cout, so each
 * finished line also reaches the log. It then writes the launcher's version, its command line and
 * the facts of the desktop, terminal and temporary folder. Folder facts take the file system type
 * from /proc/self/mountinfo, falling back to statfs, and the free space from statvfs. Both
 * StreamCopy objects are function-local statics, and at the end nameLogAfterFailure asks the
 * standard error one whether to point the player at the log.
 */
#include "launcher/run_record.h"

#include "base/run_log.h"
#include "base/text.h"
#include "base/version.h"
#include "disc/sha256_internal.h"
#include "launcher/locations.h"
#include "launcher/text_installer.h"
#include "ui/dialogs.h"
#include "ui/window_chooser.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <vector>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// Passes a standard stream on unchanged and writes each finished line to the log. It
// buffers nothing itself, so that the order on the terminal stays as it was. A
// carriage return starts the line again, as on a terminal: of a progress line only
// its last state is kept.
class StreamCopy : public std::streambuf {
public:
    StreamCopy(std::ostream& stream, std::string_view where)
        : m_stream(stream)
        , m_where(where)
    {
    }
    // Makes itself the stream's buffer and keeps the old one as the target. A second call returns
    // early, so the copy never forwards to itself.
    void install()
    {
        const std::lock_guard lock(m_mutex);
        if (m_target)
            return;
        m_target = m_stream.rdbuf(this);
    }
    ~StreamCopy() override
    {
        if (m_target)
            m_stream.rdbuf(m_target);
    }

    // Whether a line went to standard error, and whether the last one was `text`.
    bool wroteAny()
    {
        const std::lock_guard lock(m_mutex);
        return m_wroteAny;
    }
    bool lastLineWas(const std::string& text)
    {
        const std::lock_guard lock(m_mutex);
        return m_pending.empty() && m_last == text;
    }

protected:
    // Handles single characters. Eof is only a flush request and is answered as success. Any other
    // character is logged, then forwarded, and the target's result (eof on failure) is returned.
    int overflow(int c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        take(&ch, 1);
        return m_target->sputc(ch);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        take(text, static_cast<std::size_t>(count));
        return m_target->sputn(text, count);
    }

    int sync() override { return m_target->pubsync(); }

private:
    // Runs under the mutex, so calls from several threads do not mix in m_pending. E.g.
    // "50%\r100%\n" logs only "100%". A line without a final line feed stays in m_pending and is
    // not logged here.
    void take(const char* text, std::size_t count)
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < count; ++i) {
            if (text[i] == '\r') {
                m_pending.clear();
                continue;
            }
            if (text[i] != '\n') {
                m_pending += text[i];
                continue;
            }
            run_log::shown(m_where, m_pending);
            m_wroteAny = true;
            m_last = std::move(m_pending);
            m_pending.clear();
        }
    }

    std::ostream& m_stream;
    const std::string_view m_where;
    std::mutex m_mutex;
    // Null until install(). The overrides only run once this object is the stream's buffer, and by
    // then it is set.
    std::streambuf* m_target = nullptr;
    std::string m_pending;
    std::string m_last;
    bool m_wroteAny = false;
};

// Static, so that it outlives every line written until the process ends, also one
// written on the way out through exit().
StreamCopy& errorCopy()
{
    static StreamCopy copy(std::cerr, "stderr");
    return copy;
}

StreamCopy& outputCopy()
{
    static StreamCopy copy(std::cout, "stdout");
    return copy;
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return "not set";
    // An unset variable and an empty one are told apart in the log.
    return *value ? quotedPath(value) : "empty";
}

std::string yesNo(bool value)
{
    return value ? "yes" : "no";
}

// E.g. 1536 gives "1.5 KiB" and 1000 gives "1000 bytes". Past TiB the value stays in TiB, so 2 PiB
// reads "2048.0 TiB".
std::string sizeText(unsigned long long bytes)
{
    const char* const UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(UNITS)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    return text;
}

// "/proc/self/mountinfo" writes a space, a tab, a line feed and a backslash in a mount
// point as an octal escape.
std::string unescapedMountPoint(const std::string& field)
{
    std::string result;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs three characters after the backslash; e.g. "\040" becomes a space. Anything else
        // is kept as written.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                result += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        result += field[i];
    }
    return result;
}

struct Mount {
    std::string point;
    std::string type;
};

// The kernel's table of mounts, read once a run: it takes a few milliseconds to make.
const std::vector<Mount>& mountTable()
{
    // Built on the first call by an immediately invoked lambda; the language makes that
    // initialisation happen once, even with several threads.
    static const std::vector<Mount> table = [] {
        std::vector<Mount> mounts;
        std::ifstream file("/proc/self/mountinfo");
        for (std::string line; std::getline(file, line);) {
            // "id parent major:minor root mount-point options [optional...] - type source ..."
            std::istringstream fields(line);
            std::string skip, point, field;
            // The mount point is the fifth field. The optional fields vary in number, so the type
            // is read after the "-" that ends them.
            fields >> skip >> skip >> skip >> skip >> point;
            while (fields >> field && field != "-") {
            }
            std::string type;
            fields >> type;
            if (!type.empty())
                mounts.push_back({unescapedMountPoint(point), type});
        }
        return mounts;
    }();
    return table;
}

// The type of the file system mounted deepest above `folder`.
std::string fileSystemType(const fs::path& folder)
{
    std::string best;
    std::size_t bestLength = 0;
    const std::string path = folder.string();
    for (const Mount& mount : mountTable()) {
        // The '/' test keeps "/home" from matching "/homework", and "/" is above every path. The
        // index is in range because starts_with plus inequality means path is the longer string.
        const bool above = path == mount.point || mount.point == "/" ||
                           (path.starts_with(mount.point) && path[mount.point.size()] == '/');
        // Using >= lets a later line at the same point win, as a later mount hides an earlier one
        // there.
        if (above && mount.point.size() >= bestLength) {
            best = mount.type;
            bestLength = mount.point.size();
        }
    }
    if (!best.empty())
        return best;
    // With no match in the table, statfs gives the file system's magic number, shown in hex.
    struct statfs status {};
    if (::statfs(folder.c_str(), &status) != 0)
        return "unknown file system";
    char magic[32];
    std::snprintf(magic, sizeof magic, "file system 0x%lx", static_cast<unsigned long>(status.f_type));
    return magic;
}

} // namespace

bool runDoesWork(const LaunchOptions& options)
{
    // A report gathers what earlier runs left; a log of its own would push one of them out.
    return options.task != LaunchTask::Where && options.task != LaunchTask::SupportReport;
}

std::string folderFacts(const fs::path& folder)
{
    std::error_code ec;
    fs::path existing = fs::absolute(folder, ec);
    if (ec)
        return "its place is unknown";
    std::string note;
    // Climbs to the nearest existing folder and stops at the root. E.g. "/home/p/new/deep" with
    // only "/home/p" present gives the facts of "/home/p" plus a note naming it.
    while (!fs::is_directory(existing, ec) && existing.has_relative_path()) {
        existing = existing.parent_path();
        note = ", not there yet: the facts of " + quotedPath(existing);
    }
    // Resolves symbolic links so the path compares with the mount table's real points; on failure
    // the absolute path is kept.
    const fs::path real = fs::canonical(existing, ec);
    if (!ec)
        existing = real;
    struct statvfs space {};
    std::string facts = fileSystemType(existing);
    if (::statvfs(existing.c_str(), &space) == 0) {
        const auto block = static_cast<unsigned long long>(space.f_frsize);
        // f_bavail counts the blocks free to unprivileged users, and f_frsize is the unit both
        // counts use.
        facts += ", " + sizeText(space.f_bavail * block) + " free of " + sizeText(space.f_blocks * block);
        if (::access(existing.c_str(), W_OK) != 0)
            facts += ", not writable";
    }
    return facts + note;
}

void logFolderFacts(const std::string& label, const fs::path& folder)
{
    run_log::line(label + ": " + quotedPath(folder) + " (" + folderFacts(folder) + ")");
}

void startRunLog(int argc, const char* const* argv, const LaunchOptions& options)
{
    if (!runDoesWork(options))
        return;
    run_log::open(logFolder());
    // An empty path means the log did not open; the streams are then left as they were.
    if (run_log::path().empty())
        return;
    errorCopy().install();
    outputCopy().install();

    run_log::line("gravik-launcher " + std::string(launcherVersion()));
    std::string command = "command line:";
    for (int i = 0; i < argc; ++i) {
        command += ' ';
        command += quotedPath(argv[i] ? argv[i] : "");
    }
    run_log::line(command);
    run_log::line("launcher program: " + quotedPath(executablePath()) + ", package folder " +
                  quotedPath(packageFolder()));
    run_log::line("desktop: XDG_CURRENT_DESKTOP " + variable("XDG_CURRENT_DESKTOP") + ", XDG_SESSION_TYPE " +
                  variable("XDG_SESSION_TYPE") + ", DISPLAY " + variable("DISPLAY") + ", WAYLAND_DISPLAY " +
                  variable("WAYLAND_DISPLAY") + ", game mode " + yesNo(gamescopeSession()));
    run_log::line("terminal: standard input " + yesNo(::isatty(STDIN_FILENO) == 1) + ", standard output " +
                  yesNo(::isatty(STDOUT_FILENO) == 1) + ", standard error " + yesNo(::isatty(STDERR_FILENO) == 1));
    run_log::line("display scale: GDK_SCALE " + variable("GDK_SCALE"));
    run_log::line(std::string("SHA-256 form: ") + sha256_internal::formName(sha256_internal::selectedForm()));
    const char* dialog = findOnPath("zenity") ? "zenity" : findOnPath("kdialog") ? "kdialog" : "none";
    const std::string terminal = firstTerminalEmulator();
    run_log::line(std::string("dialog program: ") + dialog + ", terminal emulator: " +
                  (terminal.empty() ? "none" : terminal));
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    if (ec)
        run_log::line("temporary folder: none found (" + ec.message() + ")");
    else
        logFolderFacts("temporary folder", temporary);
}

int nameLogAfterFailure(int status)
{
    const std::string line = run_log::pathLine();
    // All four must hold: a failure, a log to name, something written to standard error, and the
    // path line not being the last line there. E.g. status 0 never prints.
    if (status != 0 && !line.empty() && errorCopy().wroteAny() && !errorCopy().lastLineWas(line))
        std::cerr << line << "\n";
    return status;
}

} // namespace gravik
