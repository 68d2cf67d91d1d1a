#pragma once

#include "disc/file_table.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gravik {

// The compressed disc image formats, told by their content: a file is read for what
// it is, not for what it is named.
enum class CompressedFormat { None, Wia, Rvz, Gcz, Ciso };

// The format whose signature `start` (the file's first bytes) begins with.
CompressedFormat compressedFormatOf(std::span<const std::uint8_t> start);
std::string_view compressedFormatName(CompressedFormat format);

// The size of the ISO that converting the compressed image writes, as the image's own
// header states it: the ISO file size field of a WIA or RVZ image's first header, the
// data size field of a GCZ image, or what a CISO image's block map spans, read from
// the opened file. None for a file that cannot be read or carries none of these
// headers.
std::optional<std::uint64_t> convertedIsoSize(const ImageSource& file);

// At most `count` of the first bytes of the disc inside the compressed image, read
// without converting anything: the copy of the disc header
// that WIA and RVZ keep (0x80 bytes), GCZ's first block (inflated), CISO's first
// stored block. Reads well under 1 MiB of the opened file. Empty when they cannot be
// told.
std::vector<std::uint8_t> compressedDiscStart(const ImageSource& file, std::size_t count);

} // namespace gravik
