#pragma once

#include "ui/installer_window.h"

#include <string>

namespace gravik {

// What the installer window shows while a task started without a terminal works (a
// check or a repair from the desktop's menu): the disc image and the install folder
// it works on in the two fields (either may be empty), `working` on the greyed
// button, `status` with the moving bar until the first progress call.
struct TaskWindowText {
    std::string discImage;
    std::string installFolder;
    std::string working;
    std::string status;
};

// Shows `text` at once, without the throttle; the task's progress follows through
// showProgress and showProgressReading.
void showTaskInWindow(InstallerWindow& window, const TaskWindowText& text);

} // namespace gravik
