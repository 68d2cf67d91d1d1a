#include "install/launcher_install.h"

#include "base/claimed_folder.h"
#include "base/error.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "install/path_kind.h"
#include "install/replacement_file.h"
#include "install/starter_script.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms EXECUTE_BITS = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

[[nodiscard]] bool isKind(const fs::path& path, PathKind wanted, bool& result, std::string& error)
{
    if (path.empty()) {
        result = false;
        return true;
    }
    PathKind kind = PathKind::Missing;
    if (!queryKind(path, kind, error))
        return false;
    result = kind == wanted;
    return true;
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
    PathKind destinationKind = PathKind::Missing;
    if (!queryKind(destination, destinationKind, error))
        return false;
    bool same = false;
    if (destinationKind != PathKind::Missing) {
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
    if (!isKind(programs.gameReal, PathKind::File, gameRealIsFile, error) ||
        !isKind(programs.launcherReal, PathKind::File, launcherRealIsFile, error) ||
        !isKind(programs.lib, PathKind::Folder, libIsFolder, error) ||
        !isKind(programs.game, PathKind::File, gameIsFile, error) ||
        !isKind(programs.launcher, PathKind::File, launcherIsFile, error))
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

// Whether the package holds the program `name` in either layout.
bool packageHoldsProgram(const fs::path& packageFolder, const std::string& name)
{
    std::error_code ec;
    return fs::is_regular_file(packageFolder / executableFileName(name, ""), ec) ||
           fs::is_regular_file(packageFolder / executableFileName(name, REAL_SUFFIX), ec);
}

} // namespace

std::string normalizeExecutableName(std::string_view name)
{
    std::string normalized = trimWhitespace(name);
    if (normalized.size() > 3 && asciiLower(std::string_view(normalized).substr(normalized.size() - 4)) == ".exe")
        normalized.resize(normalized.size() - 4);
    if (normalized.empty())
        return std::string(GAME_PROGRAM);
    return normalized;
}

std::string executableFileName(std::string_view name, std::string_view suffix)
{
    std::string fileName = normalizeExecutableName(name);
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

bool checkPackageHasGame(const fs::path& packageFolder, std::string_view gameExecutable, std::string& error)
{
    PackagePrograms programs;
    return findPackagePrograms(packageFolder, normalizeExecutableName(gameExecutable), programs, error);
}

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
