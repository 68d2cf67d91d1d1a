#include "install/launcher_install.h"

#include "base/claimed_folder.h"
#include "base/error.h"
#include "base/fd_io.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "install/replacement_file.h"
#include "install/starter_script.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fstream>
#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DEFAULT_PROGRAM_FILE_NAME = "gravik";

constexpr fs::perms EXECUTE_BITS = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

enum class Kind { Missing, File, Folder, Other };

// Status that follows symbolic links. Absence is an answer; any other failure (a
// folder that cannot be searched, a loop of links) is reported to the player.
[[nodiscard]] bool queryKind(const fs::path& path, Kind& kind, std::string& error)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        kind = Kind::Missing;
        return true;
    }
    if (ec)
        return fail(error, "Could not examine " + path.string(), ec);
    kind = status.type() == fs::file_type::regular   ? Kind::File
           : status.type() == fs::file_type::directory ? Kind::Folder
                                                       : Kind::Other;
    return true;
}

[[nodiscard]] bool isKind(const fs::path& path, Kind wanted, bool& result, std::string& error)
{
    if (path.empty()) {
        result = false;
        return true;
    }
    Kind kind = Kind::Missing;
    if (!queryKind(path, kind, error))
        return false;
    result = kind == wanted;
    return true;
}

std::string_view defaultExtension()
{
    const std::size_t dot = DEFAULT_PROGRAM_FILE_NAME.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : DEFAULT_PROGRAM_FILE_NAME.substr(dot);
}

std::string readGameExecutableName(const fs::path& installFolder)
{
    std::ifstream marker(installFolder / ASSETS_FOLDER / BUILD_MARKER, std::ios::binary);
    std::string line;
    if (marker.is_open() && std::getline(marker, line))
        return normalizeExecutableName(line);
    return std::string(GAME_PROGRAM);
}

// Copies the source into a new file beside the destination and renames it over the
// name, so that a link planted there is replaced and not written through, and a killed
// install leaves the old program or the new one, never a truncated one.
[[nodiscard]] bool replaceProgram(const fs::path& source, const fs::path& destination, const std::string& reportName,
                                  std::string& error)
{
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0)
        return fail(error, "Could not install " + reportName, std::error_code(errno, std::generic_category()));
    ReplacementFile out;
    if (std::error_code ec = out.open(destination); ec || (ec = out.copyFrom(in.get())))
        return fail(error, "Could not install " + reportName, ec);
    if (const std::error_code ec = out.setMode((info.st_mode & 0777) | 0111))
        return fail(error, "Could not make executable: " + destination.string(), ec);
    if (const std::error_code ec = out.commit())
        return fail(error, "Could not install " + reportName, ec);
    return true;
}

// Installs one program unless source and destination are already the same file (an
// install into the package folder itself), which then only gets the execute bits.
[[nodiscard]] bool installProgram(const fs::path& source, const fs::path& destination, const std::string& reportName,
                                  std::string& error)
{
    Kind destinationKind = Kind::Missing;
    if (!queryKind(destination, destinationKind, error))
        return false;
    bool same = false;
    if (destinationKind != Kind::Missing) {
        std::error_code ec;
        same = fs::equivalent(source, destination, ec);
        if (ec)
            return fail(error, "Could not install " + reportName, ec);
    }
    if (!same)
        return replaceProgram(source, destination, reportName, error);
    std::error_code ec;
    fs::permissions(destination, EXECUTE_BITS, fs::perm_options::add, ec);
    if (ec)
        return fail(error, "Could not make executable: " + destination.string(), ec);
    return true;
}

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

namespace {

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

// Whether what is at `lib` may be replaced: nothing, or a folder of ours.
[[nodiscard]] bool checkLibReplaceable(const fs::path& packageLib, const fs::path& installFolder, MarkerAge markers,
                                       bool& same, std::string& error)
{
    same = false;
    const fs::path destination = installFolder / LIB_FOLDER;
    Kind destinationKind = Kind::Missing;
    if (!queryKind(destination, destinationKind, error))
        return false;
    if (destinationKind == Kind::Missing)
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
[[nodiscard]] bool installLibFolder(const fs::path& packageLib, const fs::path& installFolder, MarkerAge markers,
                                    std::string& error)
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

} // namespace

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

std::string defaultExecutableName()
{
    const std::size_t dot = DEFAULT_PROGRAM_FILE_NAME.rfind('.');
    return std::string(DEFAULT_PROGRAM_FILE_NAME.substr(0, dot));
}

std::string normalizeExecutableName(std::string_view name)
{
    std::string normalized = trimWhitespace(name);
    if (normalized.size() > 3 && asciiLower(std::string_view(normalized).substr(normalized.size() - 4)) == ".exe")
        normalized.resize(normalized.size() - 4);
    if (normalized.empty())
        return defaultExecutableName();
    return normalized;
}

std::string executableFileName(std::string_view name, std::string_view suffix)
{
    std::string fileName = normalizeExecutableName(name);
    fileName += defaultExtension();
    fileName += suffix;
    return fileName;
}

fs::path findPackageExecutable(const fs::path& folder, std::string_view name, std::string_view suffix)
{
    const fs::path candidate = folder / executableFileName(name, suffix);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec))
        return candidate;
    // The default game always yields a path, so that a package missing it reads as
    // incomplete rather than as lacking a disc-specific program.
    if (normalizeExecutableName(name) == GAME_PROGRAM)
        return folder / (std::string(GAME_PROGRAM) + std::string(suffix));
    return {};
}

namespace {

// The programs of a package for one game executable, and which layout it has.
struct PackagePrograms {
    fs::path game;
    fs::path launcher;
    fs::path gameReal;
    fs::path launcherReal;
    fs::path lib;
    bool loaderLayout = false;
};

[[nodiscard]] bool findPackagePrograms(const fs::path& packageFolder, const std::string& name,
                                       PackagePrograms& programs, std::string& error)
{
    programs.game = findPackageExecutable(packageFolder, name, "");
    programs.launcher = packageFolder / LAUNCHER_PROGRAM;
    programs.gameReal = findPackageExecutable(packageFolder, name, REAL_SUFFIX);
    programs.launcherReal = packageFolder / realProgramName(LAUNCHER_PROGRAM);
    programs.lib = packageFolder / LIB_FOLDER;

    bool gameRealIsFile = false;
    bool launcherRealIsFile = false;
    bool libIsFolder = false;
    bool gameIsFile = false;
    bool launcherIsFile = false;
    if (!isKind(programs.gameReal, Kind::File, gameRealIsFile, error) ||
        !isKind(programs.launcherReal, Kind::File, launcherRealIsFile, error) ||
        !isKind(programs.lib, Kind::Folder, libIsFolder, error) ||
        !isKind(programs.game, Kind::File, gameIsFile, error) ||
        !isKind(programs.launcher, Kind::File, launcherIsFile, error))
        return false;

    programs.loaderLayout = gameRealIsFile && launcherRealIsFile && libIsFolder;
    const bool directLayout = !programs.loaderLayout && gameIsFile && launcherIsFile;
    if (!programs.loaderLayout && !directLayout) {
        if (!programs.game.empty() && !programs.gameReal.empty())
            return fail(error, "The package is incomplete: " + std::string(GAME_PROGRAM) + " y " +
                                   std::string(LAUNCHER_PROGRAM) + " must sit next to each other.");
        const std::string missing = executableFileName(name, launcherRealIsFile ? REAL_SUFFIX : "");
        return fail(error, "This disc needs " + missing +
                               ", but the package does not include it. Use a complete Open Gravik package.");
    }
    return true;
}

} // namespace

bool checkPackageHasGame(const fs::path& packageFolder, std::string_view gameExecutable, std::string& error)
{
    PackagePrograms programs;
    return findPackagePrograms(packageFolder, normalizeExecutableName(gameExecutable), programs, error);
}

namespace {

// Whether the package holds the program `name` in either layout.
bool packageHoldsProgram(const fs::path& packageFolder, const std::string& name)
{
    std::error_code ec;
    return fs::is_regular_file(packageFolder / executableFileName(name, ""), ec) ||
           fs::is_regular_file(packageFolder / executableFileName(name, REAL_SUFFIX), ec);
}

} // namespace

bool checkLibFolderIsOurs(const fs::path& packageFolder, std::string_view gameExecutable,
                          const fs::path& installFolder, std::string& error)
{
    PackagePrograms programs;
    if (!findPackagePrograms(packageFolder, normalizeExecutableName(gameExecutable), programs, error))
        return false;
    bool same = false;
    return !programs.loaderLayout ||
           checkLibReplaceable(programs.lib, installFolder, gameDataMarkerAge(installFolder), same, error);
}

bool installLauncherAndGame(const fs::path& packageFolder, const fs::path& installFolder, std::string& error,
                            MarkerAge markers)
{
    // A killed finishing step may have left its lib folders and no lib, which the
    // package's own lib may be (an installation started from its own folder).
    restoreLibFromLeftovers(installFolder);

    // The build marker names the disc's program. An installation elsewhere that is
    // started from its own folder holds it under the name it was installed as (a
    // European game as gravik), so that name counts where the marker's is absent.
    std::string name = readGameExecutableName(installFolder);
    std::error_code sameError;
    if (fs::equivalent(packageFolder, installFolder, sameError) && !packageHoldsProgram(packageFolder, name))
        name = std::string(GAME_PROGRAM);
    PackagePrograms programs;
    if (!findPackagePrograms(packageFolder, name, programs, error))
        return false;
    const fs::path& game = programs.game;
    const fs::path& gameReal = programs.gameReal;
    const fs::path& launcherReal = programs.launcherReal;
    const fs::path& packageLib = programs.lib;
    const bool directLayout = !programs.loaderLayout;

    std::error_code ec;
    fs::create_directories(installFolder, ec);
    if (ec)
        return fail(error, "Could not create the install folder", ec);

    // What a killed finishing step left: program copies, and lib folders on their way
    // in or out.
    sweepAbandonedProgramCopies(installFolder);
    sweepAbandonedFolders(installFolder, LIB_STAGING_PREFIX);
    sweepAbandonedFolders(installFolder, LIB_OLD_PREFIX);

    if (directLayout) {
        for (const std::string_view program : {GAME_PROGRAM, LAUNCHER_PROGRAM}) {
            const std::string programName(program);
            const fs::path source = program == GAME_PROGRAM ? game : packageFolder / programName;
            if (!installProgram(source, installFolder / programName, programName, error))
                return false;
        }
        return true;
    }

    const std::string gameRealName = realProgramName(GAME_PROGRAM);
    if (!installProgram(gameReal, installFolder / gameRealName, gameReal.filename().string(), error) ||
        !installProgram(launcherReal, installFolder / launcherReal.filename(), launcherReal.filename().string(),
                        error))
        return false;

    if (!installLibFolder(packageLib, installFolder, markers, error))
        return false;

    if (!writeStarterScript(installFolder, std::string(GAME_PROGRAM)) ||
        !writeStarterScript(installFolder, std::string(LAUNCHER_PROGRAM)))
        return fail(error, "Could not create the launcher scripts.");
    return true;
}

} // namespace gravik
