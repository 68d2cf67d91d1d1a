/*
 * Returns the version text that the included header defines, unchanged.
 */
#include "base/version.h"

#include "base/version_text.h"

namespace gravik {

std::string_view launcherVersion()
{
    return GRAVIK_VERSION_TEXT;
}

} // namespace gravik
