/*
 * Program entry: parses the command line, starts the run log, then sends the run to a maintenance
 * task, an image check or the install-and-start path. Each of these is wrapped so a failing status
 * also names the log. The installer window is owned by main so it outlives every setup pass, and
 * an escaping exception ends the run with status 1. Only status 1 closes the window and calls
 * holdRelaunchedTerminal before exit.
 */
#include "base/interrupt.h"
#include "base/run_log.h"
#include "launcher/maintenance.h"
#include "launcher/check_image.h"
#include "launcher/options.h"
#include "launcher/run_record.h"
#include "launcher/startup.h"
#include "launcher/task_result.h"
#include "launcher/text_installer.h"

#include <exception>
#include <iostream>
#include <string>

namespace {

int run(int argc, char** argv, gravik::InstallerWindowOwner& window)
{
    try {
        gravik::LaunchOptions options;
        const int parsed = gravik::parseCommandLine(argc, argv, options);
        // A non-negative result is already the exit status; a negative one means carry on.
        if (parsed >= 0)
            return parsed;
        gravik::startRunLog(argc, argv, options);
        // Each failure ends with where its log is, inside the result box too.
        if (options.task != gravik::LaunchTask::Install)
            return gravik::runTaskShowingResult(
                options, [&options] { return gravik::nameLogAfterFailure(gravik::runMaintenanceTask(options)); });
        // checkImageGiven is only consulted when the task is the install.
        if (options.checkImageGiven)
            return gravik::runTaskShowingResult(
                options, [&options] { return gravik::nameLogAfterFailure(gravik::runCheckImage(options)); });
        // The window, once opened, stays until main returns or the game starts.
        return gravik::runInstallShowingFailure(
            options,
            [&options, &window] { return gravik::nameLogAfterFailure(gravik::runStartup(options, window)); },
            [&window] { return static_cast<bool>(window); });
    } catch (const std::exception& e) {
        std::cerr << "Unexpected error: " << e.what() << "\n";
        // An exception still gets status 1 and the log's location.
        return gravik::nameLogAfterFailure(1);
    } catch (...) {
        std::cerr << "Unexpected error.\n";
        return gravik::nameLogAfterFailure(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    gravik::ignoreBrokenPipe();
    // The window outlives every setup pass and is closed whenever main returns.
    gravik::InstallerWindowOwner window;
    const int status = run(argc, argv, window);
    gravik::run_log::line("the run ended with status " + std::to_string(status));
    // Only status 1 does this: the window closes first, then holdRelaunchedTerminal runs.
    if (status == 1) {
        window.reset();
        gravik::holdRelaunchedTerminal();
    }
    return status;
}
