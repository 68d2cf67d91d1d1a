#pragma once

#include <filesystem>

namespace gravik {

// The start check: true with the game program path when install folder/gravik is a
// regular file; otherwise the message is on standard error and false is returned.
[[nodiscard]] bool checkGameProgram(const std::filesystem::path& installFolder, std::filesystem::path& gameProgram);

// Replaces the process with the game, started from the install folder. Never returns:
// on failure the message is on standard error and the process exits with status 1.
[[noreturn]] void startGame(const std::filesystem::path& installFolder, const std::filesystem::path& gameProgram);

} // namespace gravik
