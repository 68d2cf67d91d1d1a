#pragma once

#include "disc/container_reader.h"
#include "disc/file_table.h"

#include <cstdint>
#include <memory>
#include <string>

namespace gravik {

// A CISO image (a block map, then the stored blocks in order) read as the plain
// disc: a stored block from its place, a left-out block as zero bytes, up to the end
// of the last stored block.
std::unique_ptr<ContainerReader> openCisoReader(const ImageSource& file, std::uint64_t fileSize,
                                                ContainerOpen& result, std::string& error);

} // namespace gravik
