/*
 * Reads, parses and writes the sha256sum-style file list: readFileList opens the list under assets
 * without following a link, bounds its size and reads it whole, then parseFileList splits it into
 * lines, strips the escape marker, checks the digest-and-name shape, unescapes the name and checks
 * both before keeping the entry. fileListLine builds such a line the other way, and any rejected
 * line clears the vector, so a caller never sees part of a list.
 */
#include "base/file_list.h"

#include "base/error.h"
#include "base/fd_io.h"
#include "base/package_layout.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// Checked on the decoded bytes that reach the system: a NUL would end the name there,
// so "..\0/x" would climb out although no component reads "..".
bool isSafeRelativePath(std::string_view path)
{
    // The explicit length 2 puts both NUL and carriage return in the set; the literal alone would
    // stop at its NUL and be empty.
    if (path.empty() || path.front() == '/' || path.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // Each piece between slashes is checked: "a//b" gives an empty middle piece and "a/" an
        // empty last one, both refused, and "x/../y" fails on its second piece.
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
        // A backslash as the last character has nothing to escape, so the name is refused.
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
    // Only a name holding a backslash or line feed gets the leading backslash, as sha256sum writes
    // it; a name "a", line feed, "b" becomes a backslash, the digest, two spaces and "a\nb"
    // spelled with a backslash and n.
    const bool escape = path.find_first_of("\\\n") != std::string_view::npos;
    std::string line;
    // The 4 covers the optional backslash, the two spaces and the line feed; escaped characters
    // can still grow the line past it.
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
    std::unordered_map<std::string, std::size_t> lineOf;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', start);
        // A last line without a line feed is still read, while a final line feed adds no empty
        // line because the loop stops once start reaches the size.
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
            // An unescaped name is copied as it stands, and the comma expression makes that branch
            // count as success.
            if (escaped ? unescapeName(name, file.path) : (file.path = std::string(name), true)) {
                if (isLowerHexDigest(file.digest) && isSafeRelativePath(file.path)) {
                    // An install lists each name once; a second line would be counted
                    // twice, and its digest may contradict the first.
                    if (const auto [earlier, fresh] = lineOf.emplace(file.path, number); !fresh) {
                        files.clear();
                        return fail(error, "The installation's file list is damaged: line " + std::to_string(number) +
                                               " names the same file as line " + std::to_string(earlier->second) +
                                               ".");
                    }
                    files.push_back(std::move(file));
                    continue;
                }
            }
        }
        files.clear();
        return fail(error, "The installation's file list is damaged: line " + std::to_string(number) +
                               " is not a digest and a file inside assets.");
    }
    // Every disc has files, so an empty list lost its lines.
    if (files.empty())
        return fail(error, "The installation's file list is damaged: it names no file.");
    return true;
}

bool readFileList(const fs::path& installFolder, std::vector<ListedFile>& files, bool& present, std::string& error)
{
    present = false;
    const fs::path path = installFolder / ASSETS_FOLDER / FILE_LIST_NAME;
    // O_NOFOLLOW refuses a link at the list's name and O_NONBLOCK keeps a FIFO there from stalling
    // the open; the fstat below refuses anything not a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // A missing list is no error: present stays false, the result is true and files is left as
        // the caller passed it.
        if (errno == ENOENT)
            return true;
        return fail(error, "Could not read the installation's file list " + path.string(),
                    std::error_code(errno, std::generic_category()));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(error, "The installation's file list is damaged: " + path.string() + " is not a file.");
    const std::string tooLarge = "The installation's file list is damaged: it is larger than " +
                                 std::to_string(FILE_LIST_LIMIT >> 20) + " MiB.";
    if (static_cast<std::uint64_t>(info.st_size) > FILE_LIST_LIMIT)
        return fail(error, tooLarge);
    // Bounded as well: the file may grow after the look at its size.
    std::string text;
    if (const std::error_code ec = readToEnd(fd.get(), text, FILE_LIST_LIMIT)) {
        if (ec == std::errc::file_too_large)
            return fail(error, tooLarge);
        return fail(error, "Could not read the installation's file list " + path.string(), ec);
    }
    // present is true once the text is read, even when the parse then fails.
    present = true;
    return parseFileList(text, files, error);
}

} // namespace gravik
