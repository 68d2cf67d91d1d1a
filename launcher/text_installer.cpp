#include "launcher/text_installer.h"

#include "base/error.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/process.h"
#include "base/text.h"
#include "disc/containers.h"
#include "disc/image_formats.h"
#include "disc/image_probe.h"
#include "launcher/locations.h"
#include "launcher/prepare_image.h"
#include "ui/dialogs.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <system_error>

namespace gravik {

namespace {

// Tried in this order; the first one found on PATH is started.
const char* const TERMINAL_EMULATORS[] = {
    "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal", "lxterminal", "xterm",
};

const char* const TERMINAL_MARKER = "MOBRIK_LAUNCHER_TERMINAL";

// A path as players type and paste it, taught by their shell: "~" and "~/..." for
// their home folder, and quotes around a file dropped into the terminal. Quoted
// text stays as it is, as in the shell.
std::filesystem::path typedPath(const std::string& answer)
{
    if (answer.size() >= 2 && (answer.front() == '\'' || answer.front() == '"') && answer.back() == answer.front())
        return answer.substr(1, answer.size() - 2);
    if (answer == "~" || answer.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home)
            return home + answer.substr(1);
    }
    return answer;
}

// What the terminal says when its question moves to the installer window.
constexpr const char* QUESTION_MOVED = "The installer window asks this now.\n";

// promptLine, with `turnAway` asked while the terminal waits; none once it said yes.
std::optional<std::string> promptLineUnless(const std::string& prompt, const std::function<bool()>& turnAway);

} // namespace

bool stdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

std::string promptLine(const std::string& prompt)
{
    return promptLineUnless(prompt, {}).value_or(std::string());
}

namespace {

std::optional<std::string> promptLineUnless(const std::string& prompt, const std::function<bool()>& turnAway)
{
    // The answer is typed on the prompt's own line, so no line feed and an explicit flush.
    std::cout << prompt << std::flush;
    // An interruption that comes between the prompt and the read would otherwise leave
    // the read waiting for ever: on a terminal, which hands over a line at a time, wait
    // for the line in short steps and give up once interrupted.
    if (!std::cin)
        return std::string(); // the end of input answers every later question with nothing too
    if (stdinIsTerminal()) {
        // A window served from here answers its desktop well within its patience.
        const int step = turnAway ? 30 : 100;
        for (;;) {
            if (interruptRequested())
                return std::string();
            if (turnAway && turnAway()) {
                // The prompt's line is closed, so that whatever is written next starts clean.
                std::cout << "\n" << QUESTION_MOVED << std::flush;
                return std::nullopt;
            }
            pollfd input = {STDIN_FILENO, POLLIN, 0};
            if (::poll(&input, 1, step) > 0)
                break;
        }
    }
    std::string line;
    if (!std::getline(std::cin, line))
        return std::string();
    return trimWhitespace(line);
}

std::string discImagePrompt()
{
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "..." + text.
    std::string prompt = "Path to your Mobrik disc image (";
    prompt += discImageExtensionList();
    prompt += "): ";
    return prompt;
}

// What a file the launcher can install from holds, for the line after the question.
std::string identifiedImage(const ImageProbe& probe)
{
    if (probe.format == CompressedFormat::None)
        return identityLine(probe.identity);
    const std::string container = std::string(compressedFormatName(probe.format)) + " image";
    if (probe.identity.verdict == ImageVerdict::NotADisc)
        return container + " (the disc in it is identified once it is converted)";
    return identityLine(probe.identity) + " (" + container + ")";
}

} // namespace

std::filesystem::path askDiscImageText()
{
    std::cout << "Instalador en modo texto (sin Zenity/KDialog).\n";
    return typedPath(promptLine(discImagePrompt()));
}

namespace {

bool acceptsAsAnswer(const ImageProbe& probe, std::string& error)
{
    if (probe.format == CompressedFormat::None)
        return refuseUninstallable(probe, false, error);
    switch (compressedPath(probe, false)) {
    case CompressedPath::ReadByLauncher:
        return refuseUninstallable(probe, false, error);
    case CompressedPath::DolphinTool:
        return refuseUninstallable(probe, true, error);
    case CompressedPath::Damaged:
        break;
    }
    return fail(error, damagedContainerMessage(probe.file.path(), probe.containerProblem));
}

} // namespace

std::filesystem::path askUsableDiscImageText(bool skipVerify)
{
    for (std::filesystem::path image = askDiscImageText(); !image.empty();
         image = typedPath(promptLine(discImagePrompt()))) {
        ImageProbe probe;
        std::string error;
        // Without a dolphin-tool named, a compressed image the launcher cannot read is
        // left to one; a damaged one is named at once.
        if (probeImage(image, skipVerify, probe, error) && acceptsAsAnswer(probe, error)) {
            std::cout << "Disc image: " << identifiedImage(probe) << "\n";
            return image;
        }
        // Named with the reason on a line of its own, then the question again.
        std::cout << std::flush;
        std::cerr << quotedPath(image) << ": " << error << "\n" << std::flush;
    }
    return {};
}

std::filesystem::path askInstallFolderText(const std::filesystem::path& proposed)
{
    std::filesystem::path answer = typedPath(promptLine("Install folder [" + proposed.string() + "]: "));
    // Empty quotes name no folder either.
    if (answer.empty())
        return proposed;
    return answer;
}

std::int32_t askLanguageText(std::int32_t count, const std::vector<std::string>& names)
{
    return askLanguageTextUnless(count, names, {}).value_or(-1);
}

std::optional<std::int32_t> askLanguageTextUnless(std::int32_t count, const std::vector<std::string>& names,
                                                  const std::function<bool()>& turnAway)
{
    std::cout << "\nThis disc carries " << count << " languages:\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        std::cout << "  " << i + 1 << ") " << names[i] << "\n";
    const std::optional<std::string> asked = promptLineUnless("Which one do you want to play in? [1]: ", turnAway);
    if (!asked)
        return std::nullopt;
    const std::string& answer = *asked;
    if (answer.empty())
        return 0;
    const long number = std::strtol(answer.c_str(), nullptr, 10);
    // The caller indexes the names with the result, so it must name one of them.
    if (number < 1 || number > count || static_cast<unsigned long>(number) > names.size())
        return -1;
    return static_cast<std::int32_t>(number - 1);
}

bool relaunchInTerminal()
{
    // Set by an earlier relaunch: this launcher already runs inside the terminal it got.
    if (std::getenv(TERMINAL_MARKER))
        return false;
    std::filesystem::path launcher = executablePath();
    if (launcher.empty())
        return false;
    // In the loader layout the .real program needs the package's own loader and
    // libraries, which only its starter script beside it puts in place.
    const std::filesystem::path folder = launcher.parent_path();
    std::error_code ec;
    if (hasLoaderLayout(folder) && std::filesystem::is_regular_file(folder / LAUNCHER_PROGRAM, ec))
        launcher = folder / LAUNCHER_PROGRAM;
    for (const char* emulator : TERMINAL_EMULATORS) {
        if (!findOnPath(emulator))
            continue;
        ProcessOptions options;
        options.program = emulator;
        options.arguments = {"-e", launcher.string()};
        options.searchPath = true;
        // Only the terminal and the launcher inside it get the marker, not this process.
        options.environment = {{TERMINAL_MARKER, "1"}};
        pid_t pid = -1;
        if (startProcess(options, pid))
            continue;
        // The emulator's exit status says nothing reliable about the launcher it ran.
        waitForProcess(pid, true);
        return true;
    }
    return false;
}

std::string firstTerminalEmulator()
{
    for (const char* emulator : TERMINAL_EMULATORS) {
        if (findOnPath(emulator))
            return emulator;
    }
    return {};
}

void holdRelaunchedTerminal()
{
    if (!std::getenv(TERMINAL_MARKER) || !stdinIsTerminal())
        return;
    std::cout << "\nPress Enter to close this window." << std::flush;
    std::string line;
    std::getline(std::cin, line);
}

bool askYesNoText(const std::string& question)
{
    const std::string answer = asciiLower(promptLine(question));
    return answer == "y" || answer == "yes";
}

} // namespace gravik
