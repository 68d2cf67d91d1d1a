#include "install/menu_entry.h"

#include "base/desktop_id.h"
#include "base/fd_io.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "install/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// The key that tells our entry from a file someone else put under the same name.
constexpr std::string_view OWNER_KEY = "X-Open-Gravik-Launcher";
constexpr std::string_view ENTRY_GROUP = "[Desktop Entry]";
// An entry of ours is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t MAX_ENTRY_BYTES = 64 * 1024;

// True for well-formed UTF-8 without control characters other than tab, line feed
// and carriage return, which the entry's string values can escape.
bool isWritableText(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if ((lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') || lead == 0x7f)
                return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            code = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || (code >= 0xd800 && code <= 0xdfff) ||
            code > 0x10ffff)
            return false;
        i += length;
    }
    return true;
}

// A value of type string: backslash, tab, line feed and carriage return escaped. A
// space at the end is escaped too, so that no reader trims it away.
std::string escapeString(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case ' ':
            escaped += i + 1 == text.size() ? "\\s" : " ";
            break;
        default:
            escaped += text[i];
        }
    }
    return escaped;
}

// One argument of the Exec key, before the string escaping: always between double
// quotes, with '"', '`', '$' and '\' escaped by a backslash, and '%' doubled since a
// single one would start a field code.
std::string quoteExecArgument(std::string_view argument)
{
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> entryText(const fs::path& installFolder)
{
    const fs::path launcher = installFolder / LAUNCHER_PROGRAM;
    const std::string& folder = installFolder.native();
    if (!isWritableText(launcher.native()))
        return std::nullopt;

    std::string text = "# Mobrik in the desktop's menu, written by gravik-launcher after an install.\n";
    text += ENTRY_GROUP;
    text += "\nType=Application\nName=Mobrik\nComment=Play Mobrik, installed from your own game disc\n";
    text += "TryExec=" + escapeString(launcher.native()) + "\n";
    // GLib looks the program up before it turns "%%" into "%", and so drops an entry
    // whose program path holds a "%"; such a path goes to /bin/sh as an argument.
    // (env would take a path holding "=" for a setting.)
    std::string exec = quoteExecArgument(launcher.native());
    if (launcher.native().find('%') != std::string::npos)
        exec = "/bin/sh -c " + quoteExecArgument("exec \"$0\" \"$@\"") + " " + exec;
    text += "Exec=" + escapeString(exec) + "\n";
    text += "Path=" + escapeString(folder) + "\n";
    text += "Icon=" + std::string(DESKTOP_ID) + "\n";
    text += "Terminal=false\nCategories=Game;\n";
    text += "Actions=uninstall;\n";
    text += OWNER_KEY;
    text += "=true\n";
    // Removing the game is one click away, from the same entry; the launcher asks first.
    text += "\n[Desktop Action uninstall]\nName=Uninstall Mobrik\n";
    text += "Exec=" + escapeString(exec + " --uninstall") + "\n";
    return text;
}

enum class Existing { None, Ours, NotOurs };

// Whether the file at path is absent, an entry of ours, or anything else (a file
// of another program, one that cannot be read, a folder, a pipe).
Existing existingEntry(const fs::path& path, std::string* text = nullptr)
{
    // Non-blocking, so that a pipe of that name cannot hold up the install.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? Existing::None : Existing::NotOurs;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > MAX_ENTRY_BYTES)
        return Existing::NotOurs;

    std::string content;
    if (readToEnd(fd.get(), content, MAX_ENTRY_BYTES))
        return Existing::NotOurs;

    std::string_view rest(content);
    bool inEntryGroup = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string line = trimWhitespace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('[')) {
            inEntryGroup = line == ENTRY_GROUP;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (inEntryGroup && equals != std::string::npos &&
            trimWhitespace(std::string_view(line).substr(0, equals)) == OWNER_KEY) {
            if (text)
                *text = std::move(content);
            return Existing::Ours;
        }
    }
    return Existing::NotOurs;
}

// Writes a temporary file beside the target and renames it over the target, so
// that a desktop reading the folder sees the old file or the new one, never half of one.
bool replaceFile(const fs::path& path, std::string_view content)
{
    const fs::path folder = path.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return false;

    // ReplacementFile makes the file private; other programs of the session read these files.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ReplacementFile file;
    if (file.open(path) || file.setMode(0666 & ~mask) || file.write(content.data(), content.size()) || file.commit())
        return false;
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd)
        ::fsync(folderFd.get());
    return true;
}

bool writeIcon(const fs::path& dataFolder, const RgbaImage& icon)
{
    std::string png;
    if (!encodePng(icon, png))
        return false;
    const fs::path theme = dataFolder / "icons" / "hicolor";
    if (!replaceFile(theme / "64x64" / "apps" / (std::string(DESKTOP_ID) + ".png"), png))
        return false;
    // Icon caches compare the theme folder's time with their own; a new time makes
    // them look again, as the icon theme conventions ask of whoever adds an icon.
    ::utimensat(AT_FDCWD, theme.c_str(), nullptr, 0);
    return true;
}

} // namespace

fs::path userDataFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && fs::path(dataHome).is_absolute())
        return dataHome;
    const char* home = std::getenv("HOME");
    if (home && fs::path(home).is_absolute())
        return fs::path(home) / ".local" / "share";
    return {};
}

namespace {

// The entry's file under the data folder, and the install folder resolved (links and
// all), so that the entry names the folder a later run of the installed launcher sees;
// false when there is no data folder or the folder cannot be made absolute.
bool entryPlaces(const fs::path& dataFolder, const fs::path& installFolder, fs::path& entry, fs::path& folder)
{
    std::error_code ec;
    folder = fs::canonical(installFolder, ec);
    if (ec)
        folder = fs::absolute(installFolder, ec);
    entry = dataFolder / "applications" / (std::string(DESKTOP_ID) + ".desktop");
    return !dataFolder.empty() && !ec;
}

// The value of the entry group's Path key with the string escapes undone; empty when
// there is none.
std::string entryFolder(std::string_view text)
{
    std::string_view rest = text;
    bool inEntryGroup = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('[')) {
            inEntryGroup = line == ENTRY_GROUP;
            continue;
        }
        if (!inEntryGroup || !line.starts_with("Path="))
            continue;
        std::string value;
        for (std::size_t i = 5; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            switch (line[++i]) {
            case 's':
                value += ' ';
                break;
            case 't':
                value += '\t';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            default:
                value += line[i];
            }
        }
        return value;
    }
    return {};
}

// Whether the entry's folder is the install folder: the same folder on disk, however
// either was reached (an older entry may name it through a link).
bool namesFolder(const std::string& entryPath, const fs::path& folder)
{
    if (entryPath.empty())
        return false;
    struct stat named {};
    struct stat installed {};
    if (::stat(entryPath.c_str(), &named) == 0 && ::stat(folder.c_str(), &installed) == 0)
        return named.st_dev == installed.st_dev && named.st_ino == installed.st_ino;
    return fs::path(entryPath) == folder;
}

} // namespace

bool writeMenuEntry(const fs::path& dataFolder, const fs::path& installFolder, const RgbaImage& icon)
{
    fs::path entry;
    fs::path folder;
    if (!entryPlaces(dataFolder, installFolder, entry, folder))
        return false;
    const std::optional<std::string> text = entryText(folder);
    if (!text)
        return false;
    if (existingEntry(entry) == Existing::NotOurs)
        return false;
    // The icon goes first, so that a new entry never names an icon that is not there yet.
    const bool iconWritten = writeIcon(dataFolder, icon);
    return replaceFile(entry, *text) && iconWritten;
}

fs::path menuEntryFolder(const fs::path& dataFolder)
{
    if (dataFolder.empty())
        return {};
    std::string text;
    if (existingEntry(dataFolder / "applications" / (std::string(DESKTOP_ID) + ".desktop"), &text) != Existing::Ours)
        return {};
    return entryFolder(text);
}

bool removeMenuEntry(const fs::path& dataFolder, const fs::path& installFolder)
{
    fs::path entry;
    fs::path folder;
    if (!entryPlaces(dataFolder, installFolder, entry, folder))
        return false;
    std::string text;
    if (existingEntry(entry, &text) != Existing::Ours)
        return false;
    // Only the entry of this installation: the menu may start another one by now.
    if (!namesFolder(entryFolder(text), folder))
        return false;
    if (::unlink(entry.c_str()) != 0)
        return false;
    ::unlink((dataFolder / "icons" / "hicolor" / "64x64" / "apps" / (std::string(DESKTOP_ID) + ".png")).c_str());
    return true;
}

} // namespace gravik
