/*
 * Walks a '/'-separated relative path from an open folder one piece at a time with openat and
 * O_NOFOLLOW, so each step refuses a link; openParentBelow gives the last folder reached and the
 * final name, which openBelow then opens with the caller's flags.
 */
#include "base/inside_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace gravik {

UniqueFd openParentBelow(int folder, std::string_view relative, std::string_view& name, std::error_code& ec)
{
    // The system would end the name at a NUL, and what follows would be lost unchecked.
    if (relative.find('\0') != std::string_view::npos) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    // current owns a duplicate, so replacing or closing it in the loop never closes the caller's
    // folder.
    UniqueFd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        ec = {errno, std::generic_category()};
        return {};
    }
    for (;;) {
        const std::size_t slash = relative.find('/');
        if (slash == std::string_view::npos) {
            // name points into the caller's text and stays valid only as long as that text.
            name = relative;
            return current;
        }
        const std::string part(relative.substr(0, slash));
        UniqueFd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            ec = {errno, std::generic_category()};
            return {};
        }
        current = std::move(next);
        relative.remove_prefix(slash + 1);
    }
}

UniqueFd openBelow(int folder, std::string_view relative, int flags, std::error_code& ec)
{
    std::string_view name;
    const UniqueFd parent = openParentBelow(folder, relative, name, ec);
    if (!parent)
        return {};
    UniqueFd fd(::openat(parent.get(), std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        ec = {errno, std::generic_category()};
    return fd;
}

} // namespace gravik
