#pragma once

#include "base/package_layout.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gravik {

// The list of an installation's game files, "assets/.mobrik-files": one line per file
// in the format of sha256sum, so that `cd assets && sha256sum -c .mobrik-files` checks
// an installation with nothing but coreutils. A name holding a backslash or a line
// feed gets sha256sum's escaping: the line starts with a backslash, and the name
// carries "\\" and "\n" for them.

struct ListedFile {
    std::string path;   // relative to assets, '/'-separated
    std::string digest; // 64 lower-case hexadecimal digits
};

// One line of the list, line feed included.
std::string fileListLine(std::string_view path, std::string_view hexDigest);

// A real list is some tens of kilobytes; a larger file is not one, and is refused
// before it is read, so that a huge or sparse file cannot take the machine's memory.
inline constexpr std::size_t FILE_LIST_LIMIT = 64u << 20;

// Reads a whole list. A line that is not a digest and a safe relative path (absolute,
// "." or "..", an empty name, a doubled or trailing slash, a NUL or a carriage
// return), a name listed twice, and a list naming no file fail, naming the line by its
// number: the list is then damaged and nothing in it may be trusted.
[[nodiscard]] bool parseFileList(std::string_view text, std::vector<ListedFile>& files, std::string& error);

// The install folder's list; `present` is false (and the result true) when it has none.
[[nodiscard]] bool readFileList(const std::filesystem::path& installFolder, std::vector<ListedFile>& files,
                                bool& present, std::string& error);

} // namespace gravik
