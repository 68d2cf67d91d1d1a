#pragma once

#include "base/launch_options.h"
#include "ui/installer_window.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace gravik {

// The largest report written: small enough for any issue tracker or mail.
inline constexpr std::size_t SUPPORT_REPORT_MAX = 1 << 20;

// What a report holds besides the logs, by member name.
inline constexpr const char* REPORT_VERSION = "version.txt";
inline constexpr const char* REPORT_WHERE = "where.txt";
inline constexpr const char* REPORT_VERIFY = "verify-install.txt";
inline constexpr const char* REPORT_LAST_IMAGE = "last-image.txt";
inline constexpr const char* REPORT_SYSTEM = "system.txt";
inline constexpr const char* REPORT_LOGS = "logs/";

// "gravik-support-2026-12-18-021530.tar.gz", in local time.
std::string supportReportName(std::time_t now);

// What went into a report, for the lines that tell the player.
struct SupportReportContents {
    std::filesystem::path written;
    std::size_t logsFound = 0;
    std::size_t logsIncluded = 0;
    std::size_t logsShortened = 0;
    std::string lastImage; // the verdict line; empty when none is recorded
    std::size_t bytes = 0;
};

// The three lines that say what a report holds.
std::vector<std::string> supportReportSummary(const SupportReportContents& contents);

// Writes the report, a tar.gz of at most SUPPORT_REPORT_MAX bytes, to `target` (into
// it under supportReportName when it is a folder): the newest logs, the output of
// --version, --where and --verify-install for the installation `options` name, the
// record of the last install's disc image and the system's facts, with the home
// folder written as "~" everywhere. Written beside the target and renamed over it,
// so that there is never a part of one under its name.
[[nodiscard]] bool writeSupportReport(const LaunchOptions& options, const std::filesystem::path& target,
                                      SupportReportContents& contents, std::string& error);

// The window's "Save a report": the report for the installation `options` name,
// into the folder the window gives.
ReportWriter windowReportWriter(const LaunchOptions& options);

// --support-report [FILE]: writes the report and prints where, with its summary.
int runSupportReport(const LaunchOptions& options);

} // namespace gravik
