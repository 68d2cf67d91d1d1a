#include "base/error.h"

#include <cstring>

namespace gravik {

std::string systemErrorText(int errnum)
{
    return std::strerror(errnum);
}

std::string systemErrorText(const std::error_code& ec)
{
    // Generic and system categories on Linux both carry errno values; strerror keeps
    // the wording identical whichever of the two a library call reported.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return systemErrorText(ec.value());
    return ec.message();
}

} // namespace gravik
