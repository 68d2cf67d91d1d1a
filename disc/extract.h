#pragma once

#include "disc/disc_image.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>

namespace gravik {

// Called once per file-table entry: (entry index, last index, path relative to the destination).
using EntryProgressCallback =
    std::function<void(std::uint32_t index, std::uint32_t lastIndex, const std::string& relativePath)>;

// Writes every entry of the image's file table below `destination`; with `verify`,
// each file is read back from the storage and compared.
[[nodiscard]] bool extractDiscFiles(const std::filesystem::path& image, const std::filesystem::path& destination,
                                    std::string& error, const EntryProgressCallback& progress, bool verify);
// The same from the open image, whose file table may already have been read;
// `tick` runs after every MiB copied or read back.
[[nodiscard]] bool extractDiscFiles(DiscImage& image, const std::filesystem::path& destination, std::string& error,
                                    const EntryProgressCallback& progress, bool verify, const WorkTick& tick = {});

// The same from a stream of `imageSize` bytes, for images held in memory.
[[nodiscard]] bool extractFileTable(std::istream& image, std::uint64_t imageSize,
                                    const std::filesystem::path& destination, std::string& error,
                                    const EntryProgressCallback& progress, bool verify);

} // namespace gravik
