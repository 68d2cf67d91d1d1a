#include "install/launcher_install.h"

#include "base/error.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "install/replacement_file.h"
#include "install/starter_script.h"

#include <fcntl.h>
#include <sys/stat.h>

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
    std::ifstream marker(installFolder / "assets" / ".mobrik-build", std::ios::binary);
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

[[nodiscard]] bool installLibFolder(const fs::path& packageLib, const fs::path& destination, std::string& error)
{
    Kind destinationKind = Kind::Missing;
    if (!queryKind(destination, destinationKind, error))
        return false;
    if (destinationKind != Kind::Missing) {
        std::error_code ec;
        const bool same = fs::equivalent(destination, packageLib, ec);
        if (ec)
            return fail(error, "Could not examine " + destination.string(), ec);
        if (same)
            return true;
        // A lib folder is ours only when it holds our loader; anything else may be
        // the player's and is never touched.
        bool destinationHasLoader = false;
        bool packageHasLoader = false;
        if (!isKind(destination / LOADER_FILE, Kind::File, destinationHasLoader, error) ||
            !isKind(packageLib / LOADER_FILE, Kind::File, packageHasLoader, error))
            return false;
        if (!destinationHasLoader || !packageHasLoader)
            return fail(error, "The existing lib folder does not belong to Open Gravik. Choose another install "
                               "folder, or remove this one by hand: " +
                                   destination.string());
        fs::remove_all(destination, ec);
        if (ec)
            return fail(error, "Could not clear the previous lib folder", ec);
    }

    std::error_code ec;
    fs::copy(packageLib, destination, fs::copy_options::recursive, ec);
    if (ec) {
        // A half-copied folder may lack the loader, and a later install would then
        // refuse it as foreign; it is ours, so it goes.
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        return fail(error, "Could not copy the lib folder", ec);
    }
    return true;
}

} // namespace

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

bool installLauncherAndGame(const fs::path& packageFolder, const fs::path& installFolder, std::string& error)
{
    const std::string name = readGameExecutableName(installFolder);

    const fs::path game = findPackageExecutable(packageFolder, name, "");
    const fs::path launcher = packageFolder / LAUNCHER_PROGRAM;
    const fs::path gameReal = findPackageExecutable(packageFolder, name, REAL_SUFFIX);
    const fs::path launcherReal = packageFolder / realProgramName(LAUNCHER_PROGRAM);
    const fs::path packageLib = packageFolder / LIB_FOLDER;

    bool gameRealIsFile = false;
    bool launcherRealIsFile = false;
    bool libIsFolder = false;
    bool gameIsFile = false;
    bool launcherIsFile = false;
    if (!isKind(gameReal, Kind::File, gameRealIsFile, error) ||
        !isKind(launcherReal, Kind::File, launcherRealIsFile, error) ||
        !isKind(packageLib, Kind::Folder, libIsFolder, error) || !isKind(game, Kind::File, gameIsFile, error) ||
        !isKind(launcher, Kind::File, launcherIsFile, error))
        return false;

    const bool loaderLayout = gameRealIsFile && launcherRealIsFile && libIsFolder;
    const bool directLayout = !loaderLayout && gameIsFile && launcherIsFile;
    if (!loaderLayout && !directLayout) {
        if (!game.empty() && !gameReal.empty())
            return fail(error, "The package is incomplete: " + std::string(GAME_PROGRAM) + " y " +
                                   std::string(LAUNCHER_PROGRAM) + " must sit next to each other.");
        const std::string missing = executableFileName(name, launcherRealIsFile ? REAL_SUFFIX : "");
        return fail(error, "This disc needs " + missing +
                               ", but the package does not include it. Use a complete Open Gravik package.");
    }

    std::error_code ec;
    fs::create_directories(installFolder, ec);
    if (ec)
        return fail(error, "Could not create the install folder", ec);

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

    if (!installLibFolder(packageLib, installFolder / LIB_FOLDER, error))
        return false;

    if (!writeStarterScript(installFolder, std::string(GAME_PROGRAM)) ||
        !writeStarterScript(installFolder, std::string(LAUNCHER_PROGRAM)))
        return fail(error, "Could not create the launcher scripts.");
    return true;
}

} // namespace gravik
