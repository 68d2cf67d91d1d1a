#pragma once

#include "base/unique_fd.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace gravik {

// The new content of a file, written beside it and renamed over its name when done.
// The rename replaces whatever has the name, a symbolic link included, without ever
// opening its target; a reader (or a killed install) sees the old file or the new
// one, whole. Removed again unless committed.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file in the destination's folder, readable only by the user.
    [[nodiscard]] std::error_code open(const std::filesystem::path& destination);
    int fd() const { return m_fd.get(); }

    [[nodiscard]] std::error_code setMode(mode_t mode);
    [[nodiscard]] std::error_code write(const void* data, std::size_t size);
    // Everything from `source`, which is read from its current position to its end.
    [[nodiscard]] std::error_code copyFrom(int source);

    // Makes the content durable, then renames it over the destination.
    [[nodiscard]] std::error_code commit();

private:
    // The temporary file made unnamed and locked, then linked at a free name.
    bool openLockedBeforeNamed(const std::filesystem::path& destination, const std::string& templateName);

    std::filesystem::path m_destination;
    std::filesystem::path m_temporary;
    UniqueFd m_fd;
    // Read-only, so that it keeps the flock without counting as a writer.
    UniqueFd m_lock;
};

// Removes the temporary program copies (".gravik.XXXXXX", ".gravik-launcher.real.XXXXXX",
// ...) in `folder` that a killed install left: regular files of this user that nobody
// holds locked. Says so on standard output, one line each; returns how many went.
int sweepAbandonedProgramCopies(const std::filesystem::path& folder);

} // namespace gravik
