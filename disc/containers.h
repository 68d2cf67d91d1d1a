#pragma once

#include "disc/compressed_header.h"
#include "disc/container_reader.h"
#include "disc/file_table.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace gravik {

// "The compressed image "FILE" is damaged: " + what is wrong.
std::string damagedContainerMessage(const std::filesystem::path& file, std::string_view failure);

// The reader for a container of `format` over the file's own bytes. Opened: the
// reader, which keeps a reference to `file`. Damaged or Unsupported: none, and
// `error` says what is wrong in words (for the end of damagedContainerMessage, or of
// the reason dolphin-tool is needed).
std::unique_ptr<ContainerReader> openContainerReader(CompressedFormat format, const ImageSource& file,
                                                     std::uint64_t fileSize, ContainerOpen& result,
                                                     std::string& error);

// "GCZ, zlib, 16384-byte chunks, 4542183 bytes, 72.1% of the plain disc", the line
// --check-image prints for a container.
std::string containerLine(const ContainerInfo& info, std::uint64_t discSize);

} // namespace gravik
