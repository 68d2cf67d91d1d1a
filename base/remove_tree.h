#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace gravik {

// Removes `path` and everything below it without ever leaving the file system it is
// on: a folder mounted anywhere inside (a bind mount, a tmpfs, a drive), or at `path`
// itself, is not entered and keeps every file; links are removed, never followed.
// What can be removed goes; the first error met is returned (EBUSY for a mount point
// left in place). A `path` that does not exist is success.
[[nodiscard]] std::error_code removeTree(const std::filesystem::path& path);

// removeTree, and on failure the line "Could not remove the leftovers of an
// interrupted installation: <quoted path>: <system error text>" on standard error.
// A leftover that will not go never fails the install; the player is told instead.
bool removeLeftover(const std::filesystem::path& path);

} // namespace gravik
