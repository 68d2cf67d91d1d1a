#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace gravik {

// The size of the ISO that converting the compressed image writes, as the image's own
// header states it: the ISO file size field of a WIA or RVZ image's first header, or
// the data size field of a GCZ image. None for a file that cannot be opened or read,
// that is not a regular file, or that carries none of these headers.
std::optional<std::uint64_t> convertedIsoSize(const std::filesystem::path& image);

} // namespace gravik
