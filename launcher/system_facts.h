#pragma once

#include <filesystem>
#include <string>

namespace gravik {

// What a helper asks first about the player's system, as lines of text: the
// distribution, kernel and C library, the processor and the SHA-256 form the
// launcher uses on it, the memory, the desktop and display, the SDL video driver,
// the dialog programs, terminal emulators and dolphin-tool found, and the file system
// and free space of the install folder and the temporary folder. No environment dump
// and no file of the player's: only these facts, each made printable.
std::string systemFacts(const std::filesystem::path& installFolder);

// The file system type that holds `path` (or its nearest existing folder), from the
// mount table: "ext4", "btrfs", "fuseblk", ...; empty when it cannot be told.
std::string fileSystemType(const std::filesystem::path& path);

} // namespace gravik
