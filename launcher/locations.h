#pragma once

#include <filesystem>

namespace gravik {

std::filesystem::path executablePath();
std::filesystem::path packageFolder();
bool hasLoaderLayout(const std::filesystem::path& folder);
bool isRunnableInstall(const std::filesystem::path& folder);
std::filesystem::path defaultInstallFolder();
std::filesystem::path findDolphinTool();

} // namespace gravik
