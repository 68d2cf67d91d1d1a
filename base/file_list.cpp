#include "base/file_list.h"

#include "base/error.h"
#include "base/fd_io.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace gravik {

namespace fs = std::filesystem;

namespace {

bool isSafeRelativePath(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

bool isLowerHexDigest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// sha256sum's unescaping: "\\" and "\n" only; anything else after a backslash is
// not a name sha256sum writes.
bool unescapeName(std::string_view escaped, std::string& name)
{
    name.clear();
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            name += escaped[i];
            continue;
        }
        if (++i == escaped.size())
            return false;
        if (escaped[i] == '\\')
            name += '\\';
        else if (escaped[i] == 'n')
            name += '\n';
        else
            return false;
    }
    return true;
}

} // namespace

std::string fileListLine(std::string_view path, std::string_view hexDigest)
{
    const bool escape = path.find_first_of("\\\n") != std::string_view::npos;
    std::string line;
    line.reserve(hexDigest.size() + path.size() + 4);
    if (escape)
        line += '\\';
    line += hexDigest;
    line += "  ";
    for (const char c : path) {
        if (escape && c == '\\')
            line += "\\\\";
        else if (escape && c == '\n')
            line += "\\n";
        else
            line += c;
    }
    line += '\n';
    return line;
}

bool parseFileList(std::string_view text, std::vector<ListedFile>& files, std::string& error)
{
    files.clear();
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        const bool escaped = !line.empty() && line.front() == '\\';
        if (escaped)
            line.remove_prefix(1);
        ListedFile file;
        // "DIGEST  NAME", or "DIGEST *NAME" for binary mode; both mean the same here.
        const bool shaped = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*');
        if (shaped) {
            file.digest = std::string(line.substr(0, 64));
            const std::string_view name = line.substr(66);
            if (escaped ? unescapeName(name, file.path) : (file.path = std::string(name), true)) {
                if (isLowerHexDigest(file.digest) && isSafeRelativePath(file.path)) {
                    files.push_back(std::move(file));
                    continue;
                }
            }
        }
        files.clear();
        return fail(error, "The installation's file list is damaged: line " + std::to_string(number) +
                               " is not a digest and a file inside assets.");
    }
    return true;
}

bool readFileList(const fs::path& installFolder, std::vector<ListedFile>& files, bool& present, std::string& error)
{
    present = false;
    const fs::path path = installFolder / "assets" / FILE_LIST_NAME;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return true;
        return fail(error, "Could not read the installation's file list " + path.string(),
                    std::error_code(errno, std::generic_category()));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(error, "The installation's file list is damaged: " + path.string() + " is not a file.");
    std::string text;
    if (const std::error_code ec = readToEnd(fd.get(), text))
        return fail(error, "Could not read the installation's file list " + path.string(), ec);
    present = true;
    return parseFileList(text, files, error);
}

} // namespace gravik
