#include "install/settings_file.h"

#include "base/package_layout.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SETTINGS_HEADER = "# Open Gravik settings (F1 in-game to change)";

// Links are followed by hand so that a dangling link still leads to the file it
// names; the rewrite then replaces that file and the link stays a link.
constexpr int MAX_LINK_HOPS = 40;

enum class ReadResult { Read, Missing, Failed };

ReadResult readWholeFile(const fs::path& path, std::string& content, struct stat& info)
{
    // Without O_NONBLOCK a FIFO with no writer would block here for ever; whatever
    // is not a regular file is left alone like a file that cannot be read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return ReadResult::Failed;
    return readToEnd(fd.get(), content) ? ReadResult::Failed : ReadResult::Read;
}

bool resolveLinks(fs::path& path)
{
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (status.type() != fs::file_type::symlink)
            return true;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec)
            return false;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return false;
}

// Replaces the file's content in one step: a crash or a full disk leaves either the
// old file or the new one, never a truncated mix.
bool replaceFile(const fs::path& path, const std::string& content, const struct stat* previous)
{
    const fs::path folder = path.parent_path();
    std::string pattern = (folder / ("." + std::string(SETTINGS_FILE_NAME) + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd)
        return false;
    const fs::path temporary = pattern;

    // mkostemp makes the file private; give it the old file's mode, or the mode a
    // newly created file would get under the current umask.
    mode_t mode = 0;
    if (previous) {
        mode = previous->st_mode & 07777;
        // Keeps the owner when an administrator rewrites a player's file; without the
        // privilege the call fails harmlessly and the file stays the writer's.
        [[maybe_unused]] const int ignored = ::fchown(fd.get(), previous->st_uid, previous->st_gid);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    const bool written = ::fchmod(fd.get(), mode) == 0 && !writeAll(fd.get(), content) && ::fsync(fd.get()) == 0 &&
                         ::close(fd.release()) == 0;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }

    // Makes the rename itself durable; if this fails the new content is still in place.
    UniqueFd folderFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd)
        ::fsync(folderFd.get());
    return true;
}

// The lines of the file, without their line feeds; the last one may lack its own.
std::vector<std::string_view> splitLines(std::string_view content)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool isKeyLine(std::string_view line, std::string_view key)
{
    const std::size_t equals = line.find('=');
    return equals != std::string_view::npos && trimWhitespace(line.substr(0, equals)) == key;
}

} // namespace

bool hasSetting(const fs::path& folder, const std::string& key)
{
    fs::path path = folder / SETTINGS_FILE_NAME;
    std::string content;
    struct stat info {};
    if (!resolveLinks(path) || readWholeFile(path, content, info) != ReadResult::Read)
        return false;
    for (const std::string_view line : splitLines(content))
        if (isKeyLine(line, key))
            return true;
    return false;
}

bool writeSetting(const fs::path& folder, const std::string& key, const std::string& value)
{
    fs::path path = folder / SETTINGS_FILE_NAME;
    if (!resolveLinks(path))
        return false;

    std::string content;
    struct stat info {};
    const ReadResult read = readWholeFile(path, content, info);
    // A file that exists but cannot be read is left alone: rewriting it from nothing
    // would throw away the player's other settings.
    if (read == ReadResult::Failed)
        return false;

    const std::vector<std::string_view> lines = splitLines(content);

    const std::string setting = key + " = " + value;
    std::string output;
    output.reserve(content.size() + setting.size() + SETTINGS_HEADER.size() + 2);
    bool found = false;
    for (const std::string_view line : lines) {
        if (isKeyLine(line, key)) {
            output += setting;
            found = true;
        } else {
            output += line;
        }
        output += '\n';
    }
    if (!found) {
        if (lines.empty()) {
            output += SETTINGS_HEADER;
            output += '\n';
        }
        output += setting;
        output += '\n';
    }

    return replaceFile(path, output, read == ReadResult::Read ? &info : nullptr);
}

} // namespace gravik
