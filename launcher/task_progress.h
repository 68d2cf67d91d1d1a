#pragma once

// The progress of the long steps of --verify-install, --repair and --check-image: in
// bytes, with the time left, on a terminal's progress line and, for a task started
// without a terminal, in the installer window.

#include "base/progress.h"
#include "base/progress_meter.h"
#include "ui/installer_window.h"
#include "ui/task_window.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace gravik {

// While it lives, a task may show its progress in the installer window: the window
// opens at the first taskWindow call and closes with the scope. For a task whose
// result is shown in a box (showsResultInBox), which no one would otherwise see at
// work.
class TaskWindowScope {
public:
    TaskWindowScope();
    ~TaskWindowScope();
    TaskWindowScope(const TaskWindowScope&) = delete;
    TaskWindowScope& operator=(const TaskWindowScope&) = delete;
};

// The window for the task's long work, showing `text` (opened on the first call);
// empty outside a TaskWindowScope and where no window can open, where the task runs as
// it always did.
InstallerWindowOwner& taskWindow(const TaskWindowText& text);

// One long step of a task measured in bytes. On a terminal a line rewritten in place:
// `label`, the whole percentage, and the time left (or the waiting text once no byte
// moved for a while, kept up to date even while the work waits on the drive). To a
// pipe nothing but what `pipe` says. In the window, when the owner holds one, `status`
// with the percentage and the time left under the bar.
class TaskProgress {
public:
    enum class Pipe {
        Nothing,    // the line exists only on a terminal
        LabelAndOk, // the label at once, then " ok." or a line end
    };

    TaskProgress(std::string label, std::string status, InstallerWindowOwner& window, Pipe pipe = Pipe::Nothing,
                 DriveWork work = DriveWork::Reading);
    ~TaskProgress();
    TaskProgress(const TaskProgress&) = delete;
    TaskProgress& operator=(const TaskProgress&) = delete;

    // The bytes done of the bytes in all; empty when there is nothing to show them on.
    ByteProgress bytes();
    // The whole percentage of `total` bytes done.
    PercentCallback percentOf(std::uint64_t total);

    // Ends the line as it stands (the terminal's line, then a line end).
    void keep();
    // "label ok." on the line.
    void succeeded();
    // The line ends where it stopped.
    void failed();
    // The terminal's line is wiped, as if it had never been.
    void erase();

private:
    void advance(std::uint64_t done, std::uint64_t total);
    void drawLine(const ProgressReading& reading);
    void stopTicker();
    void tick();

    std::string m_label;
    std::string m_status;
    InstallerWindowOwner& m_window;
    Pipe m_pipe;
    bool m_terminal;
    bool m_ended = false;

    std::mutex m_mutex;
    ProgressMeter m_meter;
    ProgressMeter::Clock::time_point m_lastReading{};
    ProgressReading m_reading;
    std::string m_drawn; // the terminal line as last written, without its controls
    // Redraws the terminal's line while no byte arrives, so that a drive that stopped
    // answering is named even though the work waits in a read.
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_ticker;
};

} // namespace gravik
