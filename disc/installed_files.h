#pragma once

#include "base/file_list.h"
#include "base/progress.h"
#include "disc/disc_image.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gravik {

// A file of the list that is not as the list says.
struct FileProblem {
    enum class Kind { Missing, Changed, Unreadable };
    std::string path; // relative to assets
    Kind kind = Kind::Missing;
    std::string reason; // the system's text, for an unreadable file
};

struct InstalledFilesCheck {
    bool hasList = false;
    std::vector<ListedFile> files;
    std::vector<FileProblem> problems;
};

// Reads the install folder's file list and checks every listed file against it. A
// folder without the list is no failure (hasList stays false); an unreadable or
// damaged list is, and so is a listed name that leads through a link. Files that are
// not on the list are never opened. `progress` gets the bytes checked so far and the
// bytes to check in all, after every MiB.
[[nodiscard]] bool checkInstalledFiles(const std::filesystem::path& installFolder, InstalledFilesCheck& result,
                                       const ByteProgress& progress, std::string& error);

struct RepairReport {
    std::size_t fileCount = 0;          // files of the disc
    std::vector<std::string> repaired;  // extracted again, relative to assets
    bool hadList = false;
    std::vector<std::string> restoredMarkers; // markers of assets that were gone and are written again
};

// Extracts again, from the open and identified image, exactly the files of the disc
// that are missing or differ: with the file list, those the list finds damaged (and
// any the list lacks); without it, those whose content differs from the image. Each is
// written beside its name, read back and renamed over it, so that an interruption
// leaves the old file or the new one; a link at the name is replaced, never followed.
// Intact files are not touched. The list is written anew at the end, and a marker of
// the installation that is gone is written as an install of this disc writes it.
// Everything is written through the descriptor of the folder that was checked.
[[nodiscard]] bool repairInstalledFiles(DiscImage& image, const std::filesystem::path& installFolder,
                                        RepairReport& report, const ByteProgress& progress, std::string& error);

// Removes what killed repairs left anywhere in install folder/assets: files of the
// repair's own name pattern (".NAME.gravik-repair.XXXXXX") that are regular files of
// this user and that nobody holds locked. The walk never follows a link nor crosses
// into another mount. `onRemoved` hears of each file that went, at once; returns how many went.
using RemovedFileCallback = std::function<void(const std::filesystem::path& removed)>;
int sweepAbandonedRepairCopies(const std::filesystem::path& installFolder, const RemovedFileCallback& onRemoved);

} // namespace gravik
