#pragma once

#include "base/file_list.h"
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

// (bytes checked so far, bytes to check in all), after every MiB.
using ByteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Reads the install folder's file list and checks every listed file against it. A
// folder without the list is no failure (hasList stays false); an unreadable or
// damaged list is, and so is a listed name that leads through a link. Files that are
// not on the list are never opened.
[[nodiscard]] bool checkInstalledFiles(const std::filesystem::path& installFolder, InstalledFilesCheck& result,
                                       const ByteProgress& progress, std::string& error);

struct RepairReport {
    std::size_t fileCount = 0;          // files of the disc
    std::vector<std::string> repaired;  // extracted again, relative to assets
    bool hadList = false;
};

// Extracts again, from the open and identified image, exactly the files of the disc
// that are missing or differ: with the file list, those the list finds damaged (and
// any the list lacks); without it, those whose content differs from the image. Each is
// written beside its name, read back and renamed over it, so that an interruption
// leaves the old file or the new one; a link at the name is replaced, never followed.
// Intact files are not touched. The list is written anew at the end.
[[nodiscard]] bool repairInstalledFiles(DiscImage& image, const std::filesystem::path& installFolder,
                                        RepairReport& report, const ByteProgress& progress, std::string& error);

} // namespace gravik
