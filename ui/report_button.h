#pragma once

// The error box's "Save a report": where the report goes and what the player is told.

#include "ui/installer_window.h"

#include <filesystem>
#include <string>

namespace gravik {

inline constexpr const char* SAVE_REPORT_LABEL = "Save a report";

// The last line of an error box that has no room for the button (SDL's box keeps its
// two buttons; kdialog's cannot tell a third from a closed box).
inline constexpr const char* SUPPORT_REPORT_HINT =
    "To ask for help, send the report that gravik-launcher --support-report writes.";

// The text of a box without the button: the text, then SUPPORT_REPORT_HINT when a
// report is offered.
std::string withReportHint(const std::string& text, bool reportOffered);

// The player's download folder (from user-dirs.dirs), else the home folder; empty
// when neither is there.
std::filesystem::path reportFolder();

// Writes the report with `writeReport` into reportFolder(); the message that says
// where it went, or why it could not be written.
std::string saveReportForPlayer(const ReportWriter& writeReport);

} // namespace gravik
