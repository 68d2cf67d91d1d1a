#pragma once

#include <filesystem>
#include <string>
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

// Appends one line: the seconds since the run started, then the text with its control
// characters (and backslashes) escaped, so that no text can pass for a line of its own.
void line(std::string_view text);

// Appends a message shown to the player, in its exact text, and where it was shown
// (for example "stderr", "window", "dialog").
void shown(std::string_view where, std::string_view message);

// The file this run writes; empty when there is none. It stays named after a write
// failed (a full disk): what it holds until then is still worth showing.
std::filesystem::path path();

// "The log of this run: " and the path, the line that follows every failure shown to
// the player; empty when there is no log.
std::string pathLine();

// The message with pathLine below it, after an empty line; the message alone when
// there is no log.
std::string withPathLine(const std::string& message);

// The text as a log line holds it: "\\", "\n", "\t", "\r", "\xNN" for the other
// C0 controls and DEL, "\u00NN" for the C1 controls in their UTF-8 form.
std::string escaped(std::string_view text);

} // namespace run_log

} // namespace gravik
