#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gravik {

bool stdinIsTerminal();
std::string promptLine(const std::string& prompt);
std::filesystem::path askDiscImageText();
// The disc image question, then what the answer is: a file the launcher can install
// from is named and returned; any other is named with what is wrong with it, and the
// question is asked again. Empty when the answer was empty (or input ended).
std::filesystem::path askUsableDiscImageText(bool skipVerify);
std::filesystem::path askInstallFolderText(const std::filesystem::path& proposed);
// Index from 0 to count - 1, or -1.
std::int32_t askLanguageText(std::int32_t count, const std::vector<std::string>& names);
// The same, while `turnAway` is asked in short steps whether the player turned to
// another place to answer: then the prompt is withdrawn (a line feed and a note) and
// there is no answer.
std::optional<std::int32_t> askLanguageTextUnless(std::int32_t count, const std::vector<std::string>& names,
                                                  const std::function<bool()>& turnAway);
// True when a terminal emulator was started and has ended.
bool relaunchInTerminal();
// The first terminal emulator on PATH that a relaunch would start; empty when none is.
std::string firstTerminalEmulator();
// A question whose answer is no unless the player types y or yes.
bool askYesNoText(const std::string& question);
// Inside a terminal that the relaunch opened, before a run ends with a failure:
// asks for Enter, so that the terminal does not close before the player has read
// why. Does nothing anywhere else.
void holdRelaunchedTerminal();

} // namespace gravik
