#pragma once

#include "base/claimed_folder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace gravik {

// Draws one unsigned 32-bit number, or reports why the source has none.
using RandomDraw = std::function<std::error_code(std::uint32_t& number)>;

// The system's non-deterministic random source (getrandom).
std::error_code drawSystemRandom(std::uint32_t& number);

// Creates a fresh folder "gravik-disc-<n>-<n>" directly inside `parent`, readable
// only by the user and marked as the launcher's (base/claimed_folder.h), trying a new
// pair of numbers while names are taken. Neither `parent` nor an existing entry of
// the same name is ever changed.
[[nodiscard]] bool createConversionFolder(const std::filesystem::path& parent, const RandomDraw& draw,
                                          ClaimedFolder& folder, std::string& error);

inline constexpr const char* CONVERSION_FOLDER_PREFIX = "gravik-disc-";

} // namespace gravik
