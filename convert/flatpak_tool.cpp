#include "convert/flatpak_tool.h"

#include "base/search_path.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace fs = std::filesystem;

namespace gravik {

namespace {

// flatpak reads a colon as the start of a mode (":ro") and a backslash as an escape,
// so both are escaped: a folder's name never changes what is shared, or how.
std::string filesystemOption(const fs::path& folder, const char* mode)
{
    std::string option = "--filesystem=";
    for (const char c : folder.string()) {
        if (c == ':' || c == '\\')
            option += '\\';
        option += c;
    }
    return option + mode;
}

// An absolute value, or nothing: a relative one would depend on the current folder.
fs::path absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || *value != '/')
        return {};
    return fs::path(value);
}

} // namespace

std::string findFlatpakDolphinTool()
{
    return findFlatpakDolphinToolServing({});
}

std::string findFlatpakDolphinToolServing(const std::function<void()>& serve)
{
    const char* searchList = std::getenv("PATH");
    if (!searchList)
        return {};
    const auto runnable = [](const fs::path& candidate) { return ::access(candidate.c_str(), X_OK) == 0; };
    const fs::path flatpak = findInSearchList(searchList, "flatpak", runnable);
    if (flatpak.empty())
        return {};

    // Only the exit status answers; what it prints is for people.
    const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ProcessOptions options;
    options.program = flatpak.string();
    options.programName = "flatpak";
    options.arguments = {"info", DOLPHIN_FLATPAK_APP};
    options.stdoutFd = null.get();
    options.stderrToNull = true;
    options.endWithLauncher = true;
    pid_t pid = -1;
    if (startProcess(options, pid))
        return {};
    const ProcessStatus status = serve ? waitForProcess(pid, WaitService{std::chrono::milliseconds(50), serve})
                                       : waitForProcess(pid, true);
    return status.succeeded() ? std::string(DOLPHIN_FLATPAK_APP) : std::string();
}

fs::path flatpakConversionParent()
{
    fs::path cache = absoluteVariable("XDG_CACHE_HOME");
    if (cache.empty()) {
        const fs::path home = absoluteVariable("HOME");
        if (home.empty())
            return {};
        cache = home / ".cache";
    }
    return cache / "gravik-launcher";
}

ProcessOptions flatpakDolphinToolCommand(const std::string& app, const fs::path& readFolder,
                                         const fs::path& writeFolder, const std::vector<std::string>& arguments)
{
    ProcessOptions options;
    options.program = "flatpak";
    options.searchPath = true;
    // flatpak takes its own options only before the application, each with its value
    // joined by "=", and passes everything after the application to the command.
    options.arguments = {"run", "--command=dolphin-tool", filesystemOption(readFolder, ":ro"),
                         filesystemOption(writeFolder, ""), app};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return options;
}

std::string flatpakDolphinToolName(const std::string& app)
{
    return "flatpak run --command=dolphin-tool " + app;
}

} // namespace gravik
