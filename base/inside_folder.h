#pragma once

#include "base/unique_fd.h"

#include <string_view>
#include <system_error>

namespace gravik {

// Files named by a relative path below an open folder, reached one name at a time and
// never through a link: whatever a list or a player put there, nothing outside the
// folder is opened or removed. A link on the way gives ELOOP (or ENOTDIR).

// Opens `relative` ('/'-separated) below `folder` with `flags` (O_NOFOLLOW is added).
UniqueFd openBelow(int folder, std::string_view relative, int flags, std::error_code& ec);

// Opens the folder that holds `relative`'s last name, and gives that name.
UniqueFd openParentBelow(int folder, std::string_view relative, std::string_view& name, std::error_code& ec);

} // namespace gravik
