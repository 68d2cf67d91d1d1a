/*
 * Puts a task's text into the busy window and draws it at once.
 */
#include "ui/task_window.h"

#include "ui/installer_window_state.h"

namespace gravik {

void showTaskInWindow(InstallerWindow& window, const TaskWindowText& text)
{
    InstallerWindowState& state = window.state();
    state.discImageText = text.discImage;
    state.installFolderText = text.installFolder;
    state.busyLabel = text.working;
    state.status = text.status + "...";
    // Above 100 means no percentage is known, so the bar shows motion.
    state.percent = 101;
    state.timeLeft.clear();
    state.busy = true;
    state.lastDrawTicks = state.ticks();
    drawInstallerWindow(window);
}

} // namespace gravik
