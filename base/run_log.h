#pragma once

#include <filesystem>
#include <string_view>

namespace gravik {

// The log of this run: one file per run that does work, so that a player has
// something to show a helper. Every function may be called when no log is open
// (the folder could not be written, or the run does no work): it does nothing then,
// and no failure of the log ever stops the run. Safe to call from any thread.
namespace run_log {

// How many logs the folder keeps, the newest ones.
inline constexpr std::size_t LOGS_KEPT = 20;

// Opens this run's log in `folder` (made when missing), named by the local date and
// time, and removes all but the LOGS_KEPT newest logs there. On failure the run goes
// on without a log.
void open(const std::filesystem::path& folder);

// Appends one line: the time since the run started, then the text.
void line(std::string_view text);

// Appends a message shown to the player, in its exact text, and where it was shown
// (for example "stderr", "window", "dialog").
void shown(std::string_view where, std::string_view message);

// The file this run writes; empty when there is none.
std::filesystem::path path();

} // namespace run_log

} // namespace gravik
