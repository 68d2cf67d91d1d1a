#pragma once

// What the install's two halves, the programs and the lib folder, ask of a name in
// the package or the install folder. Only for install/.

#include "base/error.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace gravik {

enum class PathKind { Missing, File, Folder, Other };

// Status that follows symbolic links. Absence is an answer; any other failure (a
// folder that cannot be searched, a loop of links) is reported to the player.
[[nodiscard]] inline bool queryKind(const std::filesystem::path& path, PathKind& kind, std::string& error)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        kind = PathKind::Missing;
        return true;
    }
    if (ec)
        return fail(error, "Could not examine " + path.string(), ec);
    using std::filesystem::file_type;
    kind = status.type() == file_type::regular     ? PathKind::File
           : status.type() == file_type::directory ? PathKind::Folder
                                                   : PathKind::Other;
    return true;
}

} // namespace gravik
