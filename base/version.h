#pragma once

#include <string_view>

namespace gravik {

// The launcher's version: the project's version, and the commit it was built from
// when built from a git checkout, e.g. "0.1.0 (commit 066ca36f12ab)".
std::string_view launcherVersion();

} // namespace gravik
