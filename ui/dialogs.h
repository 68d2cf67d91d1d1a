#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gravik {

// Whether a program of that name on PATH can be run (also used for terminal emulators).
bool findOnPath(const std::string& program);
// Whether zenity or kdialog is there to ask the player.
bool dialogProgramAvailable();
// The child's standard output without trailing line ends; empty unless it exited with 0.
std::string runAndCapture(const std::string& program, const std::vector<std::string>& arguments);

std::filesystem::path chooseDiscImage();
std::filesystem::path chooseInstallFolder();
std::filesystem::path chooseDolphinTool();
// Index into names, or -1 when nothing was chosen.
std::int32_t chooseLanguage(const std::vector<std::string>& names);

// The installer's error box and completion box, for when SDL cannot show its own.
// The message is shown as boxText gives it.
enum class ErrorBoxAnswer { BackToSetup, Close, NotShown };
ErrorBoxAnswer askInstallErrorInDialog(const std::string& message);
// True when the box was shown and dismissed with its button.
bool showInformationInDialog(const std::string& title, const std::string& message);
// A question whose safe answer is the default; true only for the yes button.
bool askYesNoInDialog(const std::string& title, const std::string& question, const std::string& yesLabel);

} // namespace gravik
