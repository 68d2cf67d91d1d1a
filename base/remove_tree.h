#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace gravik {

// Removes `path` and everything below it without ever leaving the file system it is
// on: a folder mounted anywhere inside (a bind mount, a tmpfs, a drive), or at `path`
// itself, is not entered and keeps every file; links are removed, never followed.
// What can be removed goes; the first error met is returned (EBUSY for a mount point
// left in place). A `path` that does not exist is success.
[[nodiscard]] std::error_code removeTree(const std::filesystem::path& path);

// Whether the open files `a` and `b` are on the same mount: the same device and, where
// the kernel tells it, the same mount ID (a bind mount from the same file system has
// the same device). False when either cannot be looked at. A removal that must stay
// on the folder it started in checks each folder it opens with this.
bool onSameMount(int a, int b);

// The names in the open folder, "." and ".." left out; read whole before the caller
// removes any, since removing while reading may skip some.
std::vector<std::string> folderEntryNames(int folder, std::error_code& ec);

// removeTree, and on failure the line "Could not remove the leftovers of an
// interrupted installation: <quoted path>: <system error text>" on standard error.
// A leftover that will not go never fails the install; the player is told instead.
bool removeLeftover(const std::filesystem::path& path);

} // namespace gravik
