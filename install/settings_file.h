#pragma once

#include <filesystem>
#include <string>

namespace gravik {

// Sets key = value in the folder's mobrik_settings.conf, keeping every other line.
[[nodiscard]] bool writeSetting(const std::filesystem::path& folder, const std::string& key, const std::string& value);

// Whether the folder's mobrik_settings.conf sets `key`; false when it cannot be read.
bool hasSetting(const std::filesystem::path& folder, const std::string& key);

} // namespace gravik
