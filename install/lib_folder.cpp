#include "install/lib_folder.h"

#include "base/claimed_folder.h"
#include "base/error.h"
#include "base/fd_io.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/unique_fd.h"
#include "install/path_kind.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LIB_MARK_TEXT = "Libraries of the Open Gravik package, installed by gravik-launcher\n";

bool fileHoldsExactly(const fs::path& path, std::string_view text)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) != text.size())
        return false;
    std::string content(text.size(), '\0');
    return ::pread(fd.get(), content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()) &&
           content == text;
}

// A starter script this launcher wrote: small, and running a `.real` program through
// the bundled loader the way only our scripts do.
bool isOurStarterScript(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string content(4096, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content.starts_with("#!/bin/sh\nself=$0\n") &&
           content.find("export MOBRIK_EXECUTABLE_PATH=\"$here/") != std::string::npos &&
           (content.find("--library-path \"$here/" + std::string(LIB_FOLDER) + "\"") != std::string::npos ||
            content.find("\nlib=\"$here/" + std::string(LIB_FOLDER) + "\"\n") != std::string::npos);
}

std::error_code lastErrno()
{
    return {errno, std::generic_category()};
}

// One file's bytes and permissions into a new file, through our own descriptor I/O, so
// that the system's reason for a failure (a full disk above all) reaches the player.
std::error_code copyLibFile(const fs::path& source, const fs::path& target)
{
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0)
        return lastErrno();
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777));
    if (!out)
        return lastErrno();
    char buffer[65536];
    for (;;) {
        if (interruptRequested())
            return std::make_error_code(std::errc::interrupted);
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastErrno();
        if (n == 0)
            break;
        if (const std::error_code ec = writeAll(out.get(), buffer, static_cast<std::size_t>(n)))
            return ec;
    }
    // A file system may report the lack of room only when the file is closed.
    if (::close(out.release()) != 0)
        return lastErrno();
    return {};
}

// Copies the package's lib into `destination`, an empty folder, stopping at an
// interruption; links in the package are copied as the files they name, as always.
std::error_code copyLibFiles(const fs::path& packageLib, const fs::path& destination)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(packageLib, ec), end; !ec && it != end; it.increment(ec)) {
        if (interruptRequested())
            return std::make_error_code(std::errc::interrupted);
        const fs::path target = destination / fs::relative(it->path(), packageLib, ec);
        if (ec)
            return ec;
        if (it->is_directory(ec)) {
            fs::create_directory(target, ec);
        } else if (!ec) {
            ec = copyLibFile(it->path(), target);
        }
        if (ec)
            return ec;
    }
    return ec;
}

// A marked sibling of the lib under `prefix` and a random part: no other run, not even
// one with the same process ID in another PID namespace, can have the name.
std::error_code createLibSibling(const fs::path& installFolder, std::string_view prefix, mode_t mode,
                                 ClaimedFolder& folder)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint32_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            if (errno == EINTR)
                continue;
            return lastErrno();
        }
        char part[9];
        std::snprintf(part, sizeof part, "%08x", random);
        const std::error_code ec = folder.create(
            installFolder / (std::string(prefix) + std::to_string(::getpid()) + "." + part), mode);
        if (ec != std::errc::file_exists)
            return ec;
    }
    return std::make_error_code(std::errc::file_exists);
}

// Renames `from` to `to` unless something is at `to`; plain rename where the file
// system knows no flags (it still refuses a folder that is not empty).
bool renameIfFree(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    struct stat info {};
    return errno == EINVAL && ::lstat(to.c_str(), &info) != 0 && errno == ENOENT &&
           ::rename(from.c_str(), to.c_str()) == 0;
}

// Puts the finished `staging` at `lib` in one step: a rename when there is no lib, an
// exchange with the old one when there is (the old one is then at `staging`, and the
// caller removes it). Where the file system has neither, two renames, with the old one
// moved into `old` (an empty folder, which the rename replaces); a kill between them is
// mended by restoreLibFromLeftovers.
std::error_code swapIntoPlace(const fs::path& staging, const fs::path& lib, ClaimedFolder& old, bool& exchanged)
{
    exchanged = false;
    // Another launcher finishing the same folder may take or put a lib meanwhile.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, lib.c_str(), RENAME_NOREPLACE) == 0)
            return {};
        if (errno == EEXIST) {
            if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, lib.c_str(), RENAME_EXCHANGE) == 0) {
                exchanged = true;
                return {};
            }
            if (errno == ENOENT)
                continue;
        }
        if (errno != EINVAL)
            return lastErrno();
        // No flags on this file system: the old lib goes aside first, then the new one in.
        if (old.path().empty()) {
            if (const std::error_code made = createLibSibling(lib.parent_path(), LIB_OLD_PREFIX, 0700, old))
                return made;
        }
        if (::rename(lib.c_str(), old.path().c_str()) != 0 && errno != ENOENT)
            return lastErrno();
        if (::rename(staging.c_str(), lib.c_str()) == 0)
            return {};
        if (errno != EEXIST && errno != ENOTEMPTY)
            return lastErrno();
    }
    return std::make_error_code(std::errc::device_or_resource_busy);
}

} // namespace

bool libHasOurMark(const fs::path& lib)
{
    return fileHoldsExactly(lib / LIB_MARK_FILE, LIB_MARK_TEXT);
}

MarkerAge gameDataMarkerAge(const fs::path& installFolder)
{
    std::error_code ec;
    return fs::is_regular_file(installFolder / ASSETS_FOLDER / ASSETS_MARKER, ec) ? MarkerAge::Earlier
                                                                                 : MarkerAge::WrittenNow;
}

// The mark says so. A lib from before the mark existed is ours only with the loader and
// beside what an install of ours always leaves: a starter script, or game-data markers
// that this run did not write (it writes them before its lib, so they would vouch for
// any lib). Another program's lib in the chosen folder is never taken for ours.
bool isOurLibFolder(const fs::path& lib, MarkerAge markers, const fs::path& installFolder)
{
    if (libHasOurMark(lib))
        return true;
    std::error_code ec;
    const bool oursBeside = isOurStarterScript(installFolder / GAME_PROGRAM) ||
                            isOurStarterScript(installFolder / LAUNCHER_PROGRAM) ||
                            (markers == MarkerAge::Earlier &&
                             fs::is_regular_file(installFolder / ASSETS_FOLDER / ASSETS_MARKER, ec));
    return oursBeside && fs::is_regular_file(lib / LOADER_FILE, ec);
}

bool checkLibReplaceable(const fs::path& packageLib, const fs::path& installFolder, MarkerAge markers, bool& same,
                         std::string& error)
{
    same = false;
    const fs::path destination = installFolder / LIB_FOLDER;
    PathKind destinationKind = PathKind::Missing;
    if (!queryKind(destination, destinationKind, error))
        return false;
    if (destinationKind == PathKind::Missing)
        return true;
    std::error_code ec;
    same = fs::equivalent(destination, packageLib, ec);
    if (ec)
        return fail(error, "Could not examine " + destination.string(), ec);
    if (same)
        return true;
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        !isOurLibFolder(destination, markers, installFolder))
        return fail(error, "The existing lib folder does not belong to Open Gravik. Choose another install "
                           "folder, or remove this one by hand: " +
                               destination.string());
    return true;
}

// Replaces the install folder's lib as a whole: the new one is copied into a marked
// sibling folder, then put in place in one step, so that an interruption or a second
// launcher at any moment leaves a whole lib (the old or the new one), never a part.
bool installLibFolder(const fs::path& packageLib, const fs::path& installFolder, MarkerAge markers, std::string& error)
{
    const fs::path destination = installFolder / LIB_FOLDER;
    bool same = false;
    if (!checkLibReplaceable(packageLib, installFolder, markers, same, error))
        return false;
    if (same)
        return true;

    ClaimedFolder staging;
    if (const std::error_code ec = createLibSibling(installFolder, LIB_STAGING_PREFIX, 0755, staging))
        return fail(error, "Could not copy the lib folder", ec);
    std::error_code ec = copyLibFiles(packageLib, staging.path());
    if (!ec) {
        UniqueFd mark(::open((staging.path() / LIB_MARK_FILE).c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!mark || (ec = writeAll(mark.get(), LIB_MARK_TEXT)))
            ec = ec ? ec : lastErrno();
    }
    // The libraries reach the storage before they take the place of the old ones.
    if (!ec) {
        UniqueFd folder(::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder || ::syncfs(folder.get()) != 0)
            ec = lastErrno();
    }
    if (!ec && interruptRequested())
        ec = std::make_error_code(std::errc::interrupted);
    if (ec)
        return fail(error, "Could not copy the lib folder", ec);

    ClaimedFolder old;
    bool exchanged = false;
    if (const std::error_code swapped = swapIntoPlace(staging.path(), destination, old, exchanged))
        return fail(error, "Could not clear the previous lib folder", swapped);
    if (exchanged) {
        staging.remove(); // the old lib, now at the staging name
    } else {
        staging.releaseFolder();
    }
    return true;
}

bool restoreLibFromLeftovers(const fs::path& installFolder)
{
    const fs::path lib = installFolder / LIB_FOLDER;
    struct stat info {};
    if (::lstat(lib.c_str(), &info) == 0 || errno != ENOENT)
        return false;
    const auto putBack = [&lib](const fs::path& folder) { return renameIfFree(folder, lib); };
    return takeAbandonedFolder(installFolder, LIB_STAGING_PREFIX,
                               [&](const fs::path& folder) { return libHasOurMark(folder) && putBack(folder); }) ||
           takeAbandonedFolder(installFolder, LIB_OLD_PREFIX, putBack);
}

} // namespace gravik
