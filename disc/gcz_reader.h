#pragma once

#include "disc/container_reader.h"
#include "disc/file_table.h"

#include <cstdint>
#include <memory>
#include <string>

namespace gravik {

// A GCZ image (zlib blocks, each with the Adler-32 of its stored bytes) read as the
// plain disc. The header and both tables are checked here, before anything reads
// the disc.
std::unique_ptr<ContainerReader> openGczReader(const ImageSource& file, std::uint64_t fileSize,
                                               ContainerOpen& result, std::string& error);

} // namespace gravik
