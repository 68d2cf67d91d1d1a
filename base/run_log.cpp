#include "base/run_log.h"

namespace gravik::run_log {

// Not written yet: every call does nothing, as when the log cannot be written.
void open(const std::filesystem::path&) {}

void line(std::string_view) {}

void shown(std::string_view, std::string_view) {}

std::filesystem::path path()
{
    return {};
}

} // namespace gravik::run_log
