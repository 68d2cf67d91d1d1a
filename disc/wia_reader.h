#pragma once

#include "disc/container_reader.h"
#include "disc/file_table.h"

#include <cstdint>
#include <memory>
#include <string>

namespace gravik {

// A GameCube WIA or RVZ image read as the plain disc.
std::unique_ptr<ContainerReader> openWiaReader(const ImageSource& file, std::uint64_t fileSize,
                                               ContainerOpen& result, std::string& error);

} // namespace gravik
