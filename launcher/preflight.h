#pragma once

#include "disc/disc_image.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gravik {

// Checks made before the long work of an install attempt, so that a disk without
// room or a folder where programs cannot run fails at once, not after minutes of
// hashing, converting or writing.

// Room left for the game data and for what the install adds beside it.
inline constexpr std::uint64_t SPACE_MARGIN = 64ull * 1024 * 1024;

// The install folder, or its nearest existing folder, must not be mounted noexec.
[[nodiscard]] bool checkProgramsCanRun(const std::filesystem::path& installFolder, std::string& error);

// The install folder, or its nearest existing folder, must be writable and not on a
// read-only mount; an install folder that is a link to nowhere (a drive that is not
// mounted) is named as such, instead of failing later on "File exists".
[[nodiscard]] bool checkInstallFolderWritable(const std::filesystem::path& installFolder, std::string& error);

// The free space of the install folder's nearest existing folder against the bytes
// the image's file table writes, plus the margin. A table that fails the
// extraction's own checks is not judged here: the extraction reports it.
[[nodiscard]] bool checkInstallSpace(DiscImage& image, const std::filesystem::path& installFolder,
                                     std::string& error);

// The free space of the temporary folder (or, for a Flatpak's dolphin-tool, of its
// cache folder) against `isoSize`, the ISO that converting the compressed image
// writes (see ImageProbe::convertedSize), plus the margin. An unknown size is not
// judged.
[[nodiscard]] bool checkConversionSpace(std::optional<std::uint64_t> isoSize, bool inFlatpakCache,
                                        std::string& error);
[[nodiscard]] inline bool checkConversionSpace(std::optional<std::uint64_t> isoSize, std::string& error)
{
    return checkConversionSpace(isoSize, false, error);
}

// A size in decimal units with one decimal: "1.4 GB", "212.0 MB", "512 bytes".
std::string formatDecimalSize(std::uint64_t bytes);

} // namespace gravik
