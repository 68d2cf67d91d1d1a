#pragma once

#include <string>

namespace gravik {

// A task's result for a player who started it without a terminal (from the desktop's
// menu, say), who would otherwise never see what it wrote: the dialog program's box,
// else SDL's own. An error box when the task failed. False when neither could show it.
bool showResultBox(const std::string& title, const std::string& message, bool failed);

} // namespace gravik
