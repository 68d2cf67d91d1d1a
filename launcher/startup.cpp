#include "launcher/startup.h"

#include <iostream>

namespace gravik {

int runStartup(LaunchOptions&)
{
    // FIXME: the install flow is not built yet; say so rather than pretend success.
    std::cerr << "Installing is not available in this build yet.\n";
    return 1;
}

} // namespace gravik
