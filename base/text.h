#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gravik {

// Removes spaces, tabs, carriage returns and line feeds from both ends.
std::string trimWhitespace(std::string_view text);

// The path between double quotes, with a backslash before every '"' and '\'.
std::string quotedPath(const std::filesystem::path& path);

// Lower-cases ASCII letters byte by byte; other bytes stay as they are.
std::string asciiLower(std::string_view text);

} // namespace gravik
