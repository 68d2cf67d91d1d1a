#pragma once

#include "base/launch_options.h"

#include <ostream>
#include <string_view>

namespace gravik {

void printUsage(std::ostream& out, std::string_view programName);

// Parses argv into options. Returns -1 when every argument was recognised and the
// run goes on; otherwise the exit status main returns (0 for help, 2 for a bad
// argument), with the usage or a message already written.
int parseCommandLine(int argc, const char* const* argv, LaunchOptions& options);

} // namespace gravik
