#pragma once

#include "disc/disc_image.h"
#include "disc/sha256.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace gravik {

// Called once per file-table entry: (entry index, last index, path relative to the destination).
using EntryProgressCallback =
    std::function<void(std::uint32_t index, std::uint32_t lastIndex, const std::string& relativePath)>;

// Called once per extracted file with its path relative to the destination and the
// SHA-256 of the bytes taken from the image for it.
using FileDigestCallback = std::function<void(const std::string& relativePath, const Sha256Digest& digest)>;

// Writes every entry of the open image's file table, which may already have been
// read, below `destination`; with `verify`, each file is read back from the storage
// and compared. `tick` runs after every MiB copied or read back, and `bytes` just
// before it with the bytes written plus those read back, of all there are to move.
[[nodiscard]] bool extractDiscFiles(DiscImage& image, const std::filesystem::path& destination, std::string& error,
                                    const EntryProgressCallback& progress, bool verify, const WorkTick& tick = {},
                                    const FileDigestCallback& digests = {}, const ByteProgress& bytes = {});

// Called for each file of the disc's table in table order, with its path relative to
// the disc's root and its place in the image; false stops the walk (the visitor has
// then set the error).
using DiscFileVisitor =
    std::function<bool(const std::string& relativePath, std::uint64_t offset, std::uint64_t size)>;
[[nodiscard]] bool visitDiscFiles(DiscImage& image, const DiscFileVisitor& visit, std::string& error);

// The SHA-256 of one file's bytes in the image.
[[nodiscard]] bool hashDiscFile(const DiscImage& image, std::uint64_t offset, std::uint64_t size,
                                Sha256Digest& digest, std::string& error);

// Writes one file of the image into `out`, an empty file open for reading and
// writing, and reads it back from the storage as in an install; `digest` gets the
// SHA-256 of the bytes taken. Nothing is opened by name, so the caller decides
// where the bytes go by the descriptor it made.
[[nodiscard]] bool extractFileTo(const DiscImage& image, std::uint64_t offset, std::uint64_t size, int out,
                                 std::string_view name, Sha256Digest& digest, std::string& error);

} // namespace gravik
