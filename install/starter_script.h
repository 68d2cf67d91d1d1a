#pragma once

#include <filesystem>
#include <string>

namespace gravik {

// Writes the /bin/sh script that runs name.real through the package's loader.
[[nodiscard]] bool writeStarterScript(const std::filesystem::path& installFolder, const std::string& name);

} // namespace gravik
