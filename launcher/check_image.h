#pragma once

#include "base/launch_options.h"

namespace gravik {

// --check-image: prints what options.checkImage is (the disc's game code, revision,
// title and supported name), its size against the intact size, and the SHA-256,
// SHA-1, MD5 and CRC32 of the disc image (after conversion, for a compressed one),
// then one verdict line. Installs nothing. Returns the exit status: 0 for an intact
// supported disc, 1 otherwise, 2 for a usage error.
int runCheckImage(const LaunchOptions& options);

} // namespace gravik
