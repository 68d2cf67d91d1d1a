#include "base/run_log.h"

#include "base/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gravik::run_log {

namespace {

constexpr std::string_view NAME_PREFIX = "gravik-launcher-";
constexpr std::string_view NAME_SUFFIX = ".log";
// Enough for every run of one second, however many start at once.
constexpr int SAME_SECOND_ATTEMPTS = 1000;

struct Log {
    std::mutex mutex;
    UniqueFd fd;
    std::filesystem::path path;
    off_t written = 0; // the bytes of whole lines in the file
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

Log& theLog()
{
    static Log log;
    return log;
}

bool isDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The sort key of one of our names, "gravik-launcher-YYYY-MM-DD_HH-MM-SS[-N].log": its
// time, then its number (1 for none); nothing for any other name.
std::optional<std::pair<std::string, unsigned long>> nameKey(std::string_view name)
{
    if (!name.starts_with(NAME_PREFIX) || !name.ends_with(NAME_SUFFIX))
        return std::nullopt;
    name.remove_prefix(NAME_PREFIX.size());
    name.remove_suffix(NAME_SUFFIX.size());
    constexpr std::string_view SHAPE = "0000-00-00_00-00-00";
    if (name.size() < SHAPE.size())
        return std::nullopt;
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (SHAPE[i] == '0' ? !digit : name[i] != SHAPE[i])
            return std::nullopt;
    }
    const std::string_view time = name.substr(0, SHAPE.size());
    const std::string_view rest = name.substr(SHAPE.size());
    if (rest.empty())
        return std::pair{std::string(time), 1ul};
    if (rest.size() > 7 || rest[0] != '-' || !isDigits(rest.substr(1)) || rest[1] == '0')
        return std::nullopt;
    return std::pair{std::string(time), std::stoul(std::string(rest.substr(1)))};
}

std::string localTimeName(std::time_t now)
{
    std::tm local{};
    char text[32] = {};
    if (!::localtime_r(&now, &local) || std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local) == 0)
        return "0000-00-00_00-00-00";
    return text;
}

// Keeps the `kept` newest of our logs in the folder besides `own`, and removes the
// others. Only regular files of our name pattern are looked at, never through a link.
void removeOldLogs(int folderFd, const std::string& own, std::size_t kept)
{
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return;
    DIR* folder = ::fdopendir(listFd);
    if (!folder) {
        ::close(listFd);
        return;
    }
    std::vector<std::pair<std::pair<std::string, unsigned long>, std::string>> logs;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == own)
            continue;
        const auto key = nameKey(name);
        struct stat status {};
        if (!key || ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        logs.emplace_back(*key, name);
    }
    ::closedir(folder);
    if (logs.size() <= kept)
        return;
    std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kept; i < logs.size(); ++i)
        ::unlinkat(folderFd, logs[i].second.c_str(), 0);
}

// Writes all of `text`, or gives up on the log (a full disk) and takes back what was
// written of the line: the log keeps only whole lines.
void writeOrClose(Log& log, const std::string& text)
{
    std::size_t done = 0;
    while (log.fd.valid() && done < text.size()) {
        const ssize_t wrote = ::write(log.fd.get(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (done > 0) {
                [[maybe_unused]] const int truncated = ::ftruncate(log.fd.get(), log.written);
            }
            log.fd.reset();
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
    log.written += static_cast<off_t>(done);
}

std::string stamped(const Log& log, std::string_view text)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - log.start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%5lld.%03lld ", static_cast<long long>(elapsed / 1000),
                  static_cast<long long>(elapsed % 1000));
    std::string result = stamp;
    result += escaped(text);
    result += '\n';
    return result;
}

} // namespace

std::string escaped(std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The C1 controls in their UTF-8 form: some terminals obey them as escapes.
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (byte == '\\') {
            result += "\\\\";
        } else if (byte == '\n') {
            result += "\\n";
        } else if (byte == '\t') {
            result += "\\t";
        } else if (byte == '\r') {
            result += "\\r";
        } else if (byte < 0x20 || byte == 0x7f || c1) {
            const unsigned value = c1 ? static_cast<unsigned char>(text[++i]) : byte;
            result += c1 ? "\\u00" : "\\x";
            result += HEX[value >> 4];
            result += HEX[value & 15];
        } else {
            result += static_cast<char>(byte);
        }
    }
    return result;
}

void open(const std::filesystem::path& folder)
{
    Log& log = theLog();
    const std::lock_guard lock(log.mutex);
    if (log.fd.valid() || folder.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The folder itself is not taken through a link either: a link planted there would
    // send both the log and the removal of old logs elsewhere.
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folderFd.valid())
        return;
    const std::string time = localTimeName(std::time(nullptr));
    std::string name;
    UniqueFd fd;
    for (int attempt = 1; attempt <= SAME_SECOND_ATTEMPTS && !fd.valid(); ++attempt) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "-" + text.
        name = NAME_PREFIX;
        name += time;
        if (attempt > 1) {
            name += '-';
            name += std::to_string(attempt);
        }
        name += NAME_SUFFIX;
        fd.reset(::openat(folderFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                          0600));
        if (!fd.valid() && errno != EEXIST)
            return;
    }
    if (!fd.valid())
        return;
    log.fd = std::move(fd);
    log.path = folder / name;
    removeOldLogs(folderFd.get(), name, LOGS_KEPT - 1);
}

void line(std::string_view text)
{
    Log& log = theLog();
    const std::lock_guard lock(log.mutex);
    if (log.fd.valid())
        writeOrClose(log, stamped(log, text));
}

void shown(std::string_view where, std::string_view message)
{
    Log& log = theLog();
    const std::lock_guard lock(log.mutex);
    if (!log.fd.valid())
        return;
    std::string text = "shown (";
    text += where;
    text += "): ";
    text += message;
    writeOrClose(log, stamped(log, text));
}

std::filesystem::path path()
{
    Log& log = theLog();
    const std::lock_guard lock(log.mutex);
    return log.path;
}

std::string pathLine()
{
    const std::filesystem::path file = path();
    return file.empty() ? std::string() : "The log of this run: " + file.string();
}

std::string withPathLine(const std::string& message)
{
    const std::string where = pathLine();
    return where.empty() ? message : message + "\n\n" + where;
}

} // namespace gravik::run_log
