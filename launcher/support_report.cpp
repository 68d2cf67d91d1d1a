#include "launcher/support_report.h"

#include "base/error.h"
#include "base/fd_io.h"
#include "base/interrupt.h"
#include "base/run_log.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/version.h"
#include "install/replacement_file.h"
#include "launcher/last_image.h"
#include "launcher/locations.h"
#include "launcher/maintenance.h"
#include "launcher/maintenance_tasks.h"
#include "launcher/preflight.h"
#include "launcher/report_archive.h"
#include "launcher/system_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// The logs are read from their ends (where a failure is) into this much text at
// first, halved while the archive comes out too large.
constexpr std::size_t LOG_BUDGET_START = 16 << 20;
constexpr std::size_t LOG_BUDGET_MIN = 4 << 10;
// No one log crowds out the others.
constexpr std::size_t ONE_LOG_MAX = 1 << 20;
// More than the log folder keeps: whatever else lies there is not looked at.
constexpr std::size_t LOGS_CONSIDERED = 2 * run_log::LOGS_KEPT;
constexpr const char* INTERRUPTED = "The support report was interrupted; nothing was written.";

// A member other than a log is a page or two; anything longer is cut.
constexpr std::size_t MEMBER_MAX = 64 << 10;

// The home folder as the report must never show it: HOME's value, and the folder it
// resolves to when a link leads there. Longest first, so that one form is not left
// half replaced by another.
std::vector<std::string> homeForms()
{
    std::vector<std::string> forms;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return forms;
    std::string value = home;
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    if (value == "/")
        return forms;
    forms.push_back(value);
    std::error_code ec;
    const std::string resolved = fs::canonical(value, ec).string();
    if (!ec && resolved != value && resolved != "/")
        forms.push_back(resolved);
    std::sort(forms.begin(), forms.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return forms;
}

std::string hideHome(std::string text, const std::vector<std::string>& forms)
{
    for (const std::string& form : forms) {
        std::string out;
        std::size_t start = 0;
        for (std::size_t found; (found = text.find(form, start)) != std::string::npos; start = found + form.size())
            out.append(text, start, found - start).append("~");
        out.append(text, start);
        text = std::move(out);
    }
    return text;
}

// Everything the tasks write to standard output and standard error while it lives,
// in the order written, instead of on the console.
class CapturedStreams {
public:
    CapturedStreams()
    {
        std::cout.flush();
        std::cerr.flush();
        m_out = std::cout.rdbuf(m_text.rdbuf());
        m_err = std::cerr.rdbuf(m_text.rdbuf());
    }
    ~CapturedStreams()
    {
        std::cout.rdbuf(m_out);
        std::cerr.rdbuf(m_err);
    }
    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;

    // Without a terminal's progress lines, which only a terminal shows well.
    std::string text() const
    {
        std::istringstream lines(m_text.str());
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with('\r'))
                kept += line + "\n";
        }
        return kept.substr(0, MEMBER_MAX);
    }

private:
    std::ostringstream m_text;
    std::streambuf* m_out = nullptr;
    std::streambuf* m_err = nullptr;
};

struct LogFile {
    fs::path path;
    std::string name;
    fs::file_time_type modified;
};

// A file name as it may stand in the archive: letters, digits, ".", "-" and "_",
// at most a ustar name's length, never hidden, never the same as another.
std::string memberNameFor(const std::string& name, std::set<std::string>& used)
{
    std::string safe;
    for (const char c : name.substr(0, ARCHIVE_NAME_MAX - std::string_view(REPORT_LOGS).size() - 8)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    if (safe.empty() || safe.front() == '.')
        safe.insert(safe.begin(), '_');
    std::string unique = safe;
    for (int n = 2; used.contains(unique); ++n)
        unique = safe + "-" + std::to_string(n);
    used.insert(unique);
    return std::string(REPORT_LOGS) + unique;
}

// The plain files of the log folder, newest first; links and everything else are
// left alone.
std::vector<LogFile> logFiles(std::size_t& found)
{
    std::vector<LogFile> logs;
    const fs::path folder = logFolder();
    std::error_code ec;
    if (folder.empty())
        return logs;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError) || it->is_symlink(statusError))
            continue;
        const fs::file_time_type modified = it->last_write_time(statusError);
        if (statusError)
            continue;
        logs.push_back({it->path(), it->path().filename().string(), modified});
    }
    std::sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.name > b.name;
    });
    found = logs.size();
    if (logs.size() > LOGS_CONSIDERED)
        logs.resize(LOGS_CONSIDERED);
    return logs;
}

// At most `limit` bytes from the end of a log, from a line's start, with a first line
// that says how much was left out. False when it is not a plain file to read.
bool readLogEnd(const fs::path& path, std::size_t limit, std::string& text, bool& shortened)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Room for the line that says what was left out.
    constexpr std::size_t NOTE_ROOM = 128;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t start = size > limit ? size - (limit > NOTE_ROOM ? limit - NOTE_ROOM : 0) : 0;
    std::string content(static_cast<std::size_t>(size - start), '\0');
    const std::uint64_t got =
        preadFully(fd.get(), reinterpret_cast<std::uint8_t*>(content.data()), content.size(), start);
    content.resize(static_cast<std::size_t>(got));
    shortened = start > 0;
    if (shortened) {
        const std::size_t feed = content.find('\n');
        const std::size_t cut = feed == std::string::npos ? 0 : feed + 1;
        const std::string note = "[the first " + std::to_string(start + cut) +
                                 " bytes of this log are left out, to keep the report small]\n";
        content = note + content.substr(cut);
    }
    text = std::move(content);
    return true;
}

std::string capturedTask(const std::function<void()>& task)
{
    const CapturedStreams captured;
    task();
    return captured.text();
}

} // namespace

std::string supportReportName(std::time_t now)
{
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    return std::string("gravik-support-") + stamp + ".tar.gz";
}

std::vector<std::string> supportReportSummary(const SupportReportContents& contents)
{
    std::string logs;
    if (contents.logsFound == 0)
        logs = "Logs: none yet (the launcher writes one for every run that does work)";
    else
        logs = "Logs: the " + std::to_string(contents.logsIncluded) + " newest of " +
               std::to_string(contents.logsFound) +
               (contents.logsShortened ? ", " + std::to_string(contents.logsShortened) + " of them shortened to fit"
                                       : std::string());
    const std::string image = contents.lastImage.empty() ? std::string("none recorded") : contents.lastImage;
    return {logs, "Last disc image: " + image,
            "Also: the output of --version, --where and --verify-install, and this system's facts; your home folder "
            "is written as ~"};
}

bool writeSupportReport(const LaunchOptions& options, const fs::path& target, SupportReportContents& contents,
                        std::string& error)
{
    const std::vector<std::string> home = homeForms();
    const std::time_t now = std::time(nullptr);
    std::error_code ec;
    const fs::path file = fs::is_directory(target, ec) ? target / supportReportName(now) : target;

    LaunchOptions asked = options;
    // An install folder chosen in the window counts as named.
    asked.installFolderGiven = options.installFolderGiven || !options.installFolder.empty();
    fs::path folder;
    std::string folderError;
    {
        // The tasks below say it themselves, where they do.
        const CapturedStreams quiet;
        if (!findMaintenanceFolder(asked, folder, folderError))
            folder.clear();
    }
    const std::string whereText = capturedTask([&] { (void)runWhere(asked); });
    std::string verifyText = capturedTask([&] { (void)runVerifyInstall(asked); });
    if (interruptRequested())
        return fail(error, INTERRUPTED);

    const fs::path state = stateFolder();
    std::vector<ArchiveMember> fixed = {
        {REPORT_VERSION, "gravik-launcher " + std::string(launcherVersion()) + "\n"},
        {REPORT_WHERE, whereText},
        {REPORT_VERIFY, verifyText},
        {REPORT_LAST_IMAGE, lastImageText(state)},
        {REPORT_SYSTEM, systemFacts(folder)},
    };
    if (interruptRequested())
        return fail(error, INTERRUPTED);
    for (ArchiveMember& member : fixed)
        member.content = hideHome(member.content.substr(0, MEMBER_MAX), home);
    contents.lastImage = hideHome(lastImageSummary(state), home);

    std::size_t found = 0;
    const std::vector<LogFile> logs = logFiles(found);
    contents.logsFound = found;
    std::string archive;
    for (std::size_t budget = LOG_BUDGET_START;; budget /= 2) {
        std::vector<ArchiveMember> members = fixed;
        std::set<std::string> used;
        const bool withoutLogs = budget < LOG_BUDGET_MIN;
        std::size_t left = withoutLogs ? 0 : budget;
        contents.logsIncluded = 0;
        contents.logsShortened = 0;
        for (const LogFile& log : logs) {
            if (left < LOG_BUDGET_MIN / 4)
                break;
            std::string text;
            bool shortened = false;
            if (!readLogEnd(log.path, std::min(left, ONE_LOG_MAX), text, shortened))
                continue;
            text = hideHome(std::move(text), home);
            left -= std::min(left, text.size());
            contents.logsIncluded += 1;
            contents.logsShortened += shortened ? 1 : 0;
            members.push_back({hideHome(memberNameFor(log.name, used), home), std::move(text)});
        }
        if (!gzipBytes(tarArchive(members, now), archive, error))
            return false;
        if (archive.size() <= SUPPORT_REPORT_MAX || withoutLogs)
            break;
    }
    if (archive.size() > SUPPORT_REPORT_MAX)
        return fail(error, "The support report came out larger than 1 MiB without any log; nothing was written.");
    if (interruptRequested())
        return fail(error, INTERRUPTED);

    const std::string prefix = "Could not write the support report " + quotedPath(file) + ": ";
    ReplacementFile replacement;
    if (const std::error_code opened = replacement.open(file))
        return fail(error, prefix, opened);
    if (const std::error_code written = replacement.write(archive.data(), archive.size()))
        return fail(error, prefix, written);
    if (interruptRequested())
        return fail(error, INTERRUPTED);
    if (const std::error_code committed = replacement.commit())
        return fail(error, prefix, committed);
    contents.written = file;
    contents.bytes = archive.size();
    return true;
}

ReportWriter windowReportWriter(const LaunchOptions& options)
{
    return [options](const fs::path& folder, fs::path& written, std::string& error) {
        SupportReportContents contents;
        if (!writeSupportReport(options, folder, contents, error))
            return false;
        written = contents.written;
        return true;
    };
}

int runSupportReport(const LaunchOptions& options)
{
    const InterruptScope interruptible;
    std::error_code ec;
    const fs::path target =
        options.supportReport.empty() ? fs::path(supportReportName(std::time(nullptr))) : options.supportReport;
    SupportReportContents contents;
    std::string error;
    if (!writeSupportReport(options, fs::absolute(target, ec), contents, error)) {
        std::cerr << error << "\n";
        return interruptSignal() != 0 ? 128 + interruptSignal() : 1;
    }
    std::cout << "Support report: " << quotedPath(contents.written) << " (" << formatDecimalSize(contents.bytes)
              << ")\n";
    for (const std::string& line : supportReportSummary(contents))
        std::cout << "  " << line << "\n";
    return 0;
}

} // namespace gravik
