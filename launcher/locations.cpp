/*
 * Answers where things are for the launcher: its executable and package folder, the install, state
 * and log folders, and an external helper tool. Each answer is worked out afresh from environment
 * variables, /proc/self/exe and file tests; nothing is cached. The file tests turn errors into
 * "no", so callers get a yes-or-no answer or an empty path, never an exception. installFolderFor,
 * proposedInstallFolder and folderChooserStart serve the setup screen, turning a shown or chosen
 * folder into where the game's files go.
 */
#include "launcher/locations.h"

#include "base/package_layout.h"
#include "base/search_path.h"
#include "disc/assets.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// Every test here follows symbolic links; a query that fails for any reason counts
// as "not there", since these are yes-or-no questions with nobody to tell.
bool isRegularFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool isFolder(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool isExecutableFile(const fs::path& path)
{
    // A regular file is required first, so a searchable folder is not taken for a program.
    return isRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

fs::path currentFolder()
{
    std::error_code ec;
    // On failure this is an empty path, so defaultInstallFolder then gives a relative folder.
    return fs::current_path(ec);
}

bool isHome(const fs::path& folder)
{
    const char* home = std::getenv("HOME");
    std::error_code ec;
    // An unset or empty HOME never matches; equivalent compares the folders themselves, so a link
    // to home counts, and it yields false when either is missing.
    return home && *home && fs::equivalent(folder, home, ec);
}

// A package unpacked there or an earlier install: installing there again is meant.
// Not the question an uninstall asks (holdsOurInstallation): the launcher's programs
// alone are enough here, since an unpacked package is where the player installs.
bool holdsOurPackageOrGame(const fs::path& folder)
{
    std::error_code ec;
    return hasInstalledAssets(folder) || fs::exists(folder / LAUNCHER_PROGRAM, ec) ||
           fs::exists(folder / realProgramName(LAUNCHER_PROGRAM), ec);
}

bool holdsAnything(const fs::path& folder)
{
    std::error_code ec;
    const fs::directory_iterator entries(folder, ec);
    // A folder that cannot be listed counts as empty, so installFolderFor keeps it as chosen.
    return !ec && entries != fs::directory_iterator();
}

} // namespace

fs::path executablePath()
{
    // A variable counts as set even when empty; an empty value means "unknown".
    if (const char* value = std::getenv("GRAVIK_EXECUTABLE_PATH"))
        return fs::path(value);
    // The GRAVIK variable is checked first and wins when both are set.
    if (const char* value = std::getenv("MOBRIK_EXECUTABLE_PATH"))
        return fs::path(value);

    char buffer[4096] = {};
    // readlink adds no terminator; the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // A failed readlink returns -1, giving an empty path.
    if (length <= 0)
        return {};
    return fs::path(std::string(buffer, static_cast<std::size_t>(length)));
}

fs::path packageFolder()
{
    const fs::path executable = executablePath();
    // With no known executable, the current folder is used instead.
    if (executable.empty())
        return currentFolder();
    return executable.parent_path();
}

bool hasLoaderLayout(const fs::path& folder)
{
    return isRegularFile(folder / realProgramName(GAME_PROGRAM)) &&
           isRegularFile(folder / realProgramName(LAUNCHER_PROGRAM)) && isFolder(folder / LIB_FOLDER);
}

bool isRunnableInstall(const fs::path& folder)
{
    const bool loaderLayout = hasLoaderLayout(folder);
    if (!hasInstalledAssets(folder))
        return false;
    // Game data is required, plus either the plain game program or the loader layout.
    return isRegularFile(folder / GAME_PROGRAM) || loaderLayout;
}

fs::path defaultInstallFolder()
{
    if (const char* value = std::getenv("XDG_DATA_HOME"))
        return fs::path(value) / "mobrik-native";
    if (const char* value = std::getenv("HOME"))
        return fs::path(value) / ".local/share/mobrik-native";
    return currentFolder() / "mobrik-native-data";
}

fs::path findDolphinTool()
{
    // A copy beside the launcher wins over any found through PATH.
    const fs::path beside = executablePath().parent_path() / "dolphin-tool";
    if (isExecutableFile(beside))
        return beside;

    const char* searchList = std::getenv("PATH");
    if (!searchList)
        return {};
    const fs::path found = findInSearchList(searchList, "dolphin-tool", isExecutableFile);
    if (found.empty())
        return {};
    std::error_code ec;
    const fs::path absolute = fs::absolute(found, ec);
    // A PATH entry may be relative; the result is made absolute when that succeeds.
    return ec ? found : absolute;
}

fs::path stateFolder()
{
    // Relative values are ignored, as the base directory conventions ask.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && fs::path(state).is_absolute())
        return fs::path(state) / "gravik-launcher";
    const char* home = std::getenv("HOME");
    if (home && fs::path(home).is_absolute())
        return fs::path(home) / ".local" / "state" / "gravik-launcher";
    return {};
}

fs::path logFolder()
{
    const fs::path state = stateFolder();
    return state.empty() ? state : state / "logs";
}

fs::path installFolderFor(const fs::path& chosen)
{
    if (chosen.empty())
        return chosen;
    // Choosing HOME gives HOME/Mobrik, and so does a folder holding other files; an empty or
    // missing folder, an unpacked package or an earlier install is used as is.
    if (isHome(chosen) || (holdsAnything(chosen) && !holdsOurPackageOrGame(chosen)))
        return chosen / INSTALL_SUBFOLDER;
    return chosen;
}

fs::path proposedInstallFolder(const std::string& shown)
{
    if (!shown.empty())
        return shown;
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return {};
    return fs::path(home) / INSTALL_SUBFOLDER;
}

fs::path folderChooserStart(const std::string& shown)
{
    const fs::path proposed = proposedInstallFolder(shown);
    if (proposed.empty())
        return {};
    if (isFolder(proposed))
        return proposed;
    // For a not-yet-existing HOME/Mobrik, the chooser opens in HOME.
    if (isFolder(proposed.parent_path()))
        return proposed.parent_path();
    return {};
}

} // namespace gravik
