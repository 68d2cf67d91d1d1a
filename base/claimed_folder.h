#pragma once

#include "base/remove_guard.h"
#include "base/unique_fd.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace gravik {

// A working folder that shows who made it and whether anyone still uses it: a mark
// file beside it, "<folder>.lock", holds a fixed line and is locked (flock) for as
// long as the folder is in use. Being outside the folder, the mark cannot be one of
// the names a disc puts into it. A marked folder whose lock nobody holds is what a
// killed launcher left behind, and sweepAbandonedFolders removes it.
class ClaimedFolder {
public:
    ClaimedFolder() = default;
    ~ClaimedFolder() { remove(); }
    ClaimedFolder(ClaimedFolder&& other) noexcept;
    ClaimedFolder& operator=(ClaimedFolder&& other) noexcept;
    ClaimedFolder(const ClaimedFolder&) = delete;
    ClaimedFolder& operator=(const ClaimedFolder&) = delete;

    // Makes the mark, locks it, then makes the folder with `mode`. When either name is
    // taken the result is EEXIST, and nothing that was there is changed.
    [[nodiscard]] std::error_code create(const std::filesystem::path& folder, mode_t mode);

    // Empty when no folder is held.
    const std::filesystem::path& path() const { return m_folder.path(); }

    // The folder stays (it was moved away, or is left for the player); only the mark goes.
    void releaseFolder();

    // Removes the folder with everything in it, then the mark. A folder that cannot
    // be removed whole is reported on standard error and keeps its mark.
    void remove();

private:
    void dropMark(const std::filesystem::path& folder);

    RemoveGuard m_folder;
    UniqueFd m_lock;
};

// Removes every folder directly in `parent` whose name starts with `prefix`, that
// carries the mark, belongs to this user and whose lock nobody holds, and says so on
// standard output, one line each; marks left without their folder go silently.
// Anything unmarked or still locked is left alone. Returns how many folders went.
int sweepAbandonedFolders(const std::filesystem::path& parent, std::string_view prefix);

// Offers the folders the sweep would remove, one at a time, to `take`, holding each
// one's lock meanwhile, so that no other run sweeps or takes it. Once `take` returns
// true (it has moved the folder away), the mark goes and the search ends. Returns
// whether a folder was taken.
bool takeAbandonedFolder(const std::filesystem::path& parent, std::string_view prefix,
                         const std::function<bool(const std::filesystem::path&)>& take);

} // namespace gravik
