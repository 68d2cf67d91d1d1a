/*
 * Stores the launcher's report writer on the window state and turns one report attempt into the
 * player's message: reportFolder picks a download folder, else an absolute home folder, and
 * saveReportForPlayer hands that folder to the writer.
 */
#include "ui/report_button.h"

#include "ui/installer_window_state.h"
#include "ui/window_chooser.h"

#include <cstdlib>

namespace gravik {

namespace fs = std::filesystem;

void setReportWriter(InstallerWindow& window, ReportWriter writeReport)
{
    window.state().writeReport = std::move(writeReport);
}

std::string withReportHint(const std::string& text, bool reportOffered)
{
    return reportOffered ? text + "\n\n" + SUPPORT_REPORT_HINT : text;
}

fs::path reportFolder()
{
    std::error_code ec;
    const std::map<std::string, fs::path> named = userDirs();
    // Only a DOWNLOAD entry that exists as a directory counts; a filesystem error lands in ec and
    // reads as no directory.
    if (const auto found = named.find("DOWNLOAD"); found != named.end() && fs::is_directory(found->second, ec))
        return found->second;
    const char* home = std::getenv("HOME");
    // An unset or relative HOME is skipped, so an empty path means neither folder was usable.
    if (home && fs::path(home).is_absolute() && fs::is_directory(home, ec))
        return home;
    return {};
}

std::string saveReportForPlayer(const ReportWriter& writeReport)
{
    const fs::path folder = reportFolder();
    if (folder.empty())
        return "The report could not be saved: there is no Downloads folder and no home folder to put it in.";
    fs::path written;
    std::string error;
    if (!writeReport(folder, written, error))
        return "The report could not be saved: " + error;
    return "The report is saved as:\n" + written.string() + "\n\nSend it with your request for help.";
}

} // namespace gravik
