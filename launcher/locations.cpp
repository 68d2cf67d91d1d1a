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
    return isRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

fs::path currentFolder()
{
    std::error_code ec;
    return fs::current_path(ec);
}

} // namespace

fs::path executablePath()
{
    // A variable counts as set even when empty; an empty value means "unknown".
    if (const char* value = std::getenv("GRAVIK_EXECUTABLE_PATH"))
        return fs::path(value);
    if (const char* value = std::getenv("MOBRIK_EXECUTABLE_PATH"))
        return fs::path(value);

    char buffer[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    return fs::path(std::string(buffer, static_cast<std::size_t>(length)));
}

fs::path packageFolder()
{
    const fs::path executable = executablePath();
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
    return ec ? found : absolute;
}

} // namespace gravik
