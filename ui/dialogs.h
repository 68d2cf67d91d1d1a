#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gravik {

bool findOnPath(const std::string& program);
bool dialogProgramAvailable();
// The child's standard output without trailing line ends; empty unless it exited with 0.
std::string runAndCapture(const std::string& program, const std::vector<std::string>& arguments);

std::filesystem::path chooseDiscImage();
std::filesystem::path chooseInstallFolder();
std::filesystem::path chooseDolphinTool();
// Index into names, or -1 when nothing was chosen.
std::int32_t chooseLanguage(const std::vector<std::string>& names);

} // namespace gravik
