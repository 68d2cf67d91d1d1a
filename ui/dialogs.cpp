#include "ui/dialogs.h"

#include "base/fd_io.h"
#include "base/process.h"
#include "base/search_path.h"
#include "base/unique_fd.h"
#include "ui/box_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace gravik {

namespace {

enum class DialogProgram { None, Zenity, Kdialog };

// zenity is preferred; kdialog serves only when no zenity is found. Looked up
// afresh on every call so that a program installed meanwhile is picked up.
DialogProgram pickDialogProgram()
{
    if (findOnPath("zenity"))
        return DialogProgram::Zenity;
    if (findOnPath("kdialog"))
        return DialogProgram::Kdialog;
    return DialogProgram::None;
}

std::string homeOr(const char* fallback)
{
    const char* home = std::getenv("HOME");
    return home ? home : fallback;
}

const char* const DISC_PATTERNS = "*.iso *.ISO *.gcm *.GCM *.rvz *.RVZ *.wia *.WIA *.gcz *.GCZ *.ciso *.CISO";

// A dialog program found on PATH, its output to `stdoutFd` and its chatter on
// standard error dropped.
ProcessOptions dialogOptions(const std::string& program, const std::vector<std::string>& arguments, int stdoutFd)
{
    ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.searchPath = true;
    options.stdoutFd = stdoutFd;
    options.stderrToNull = true;
    return options;
}

// Runs a dialog whose answer is its exit status; what it prints is not wanted.
ProcessStatus runForStatus(const std::string& program, const std::vector<std::string>& arguments)
{
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    pid_t pid = -1;
    if (startProcess(dialogOptions(program, arguments, null.get()), pid))
        return {};
    return waitForProcess(pid, true);
}

} // namespace

bool findOnPath(const std::string& program)
{
    const char* value = std::getenv("PATH");
    if (!value)
        return false;
    // Only the access test decides: a folder of that name with execute permission counts too.
    const auto runnable = [](const std::filesystem::path& candidate) { return ::access(candidate.c_str(), X_OK) == 0; };
    return !findInSearchList(value, program, runnable).empty();
}

bool dialogProgramAvailable()
{
    return pickDialogProgram() != DialogProgram::None;
}

std::string runAndCapture(const std::string& program, const std::vector<std::string>& arguments)
{
    int fds[2];
    // Close-on-exec on both ends: the child gets the write end only as its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    pid_t pid = -1;
    if (startProcess(dialogOptions(program, arguments, writeEnd.get()), pid))
        return {};
    // Without this the read below would never see the end of the pipe.
    writeEnd.reset();

    // A failed read ends the answer; the child's exit status then decides.
    std::string answer;
    [[maybe_unused]] const std::error_code ignored = readToEnd(readEnd.get(), answer);
    readEnd.reset();
    const ProcessStatus status = waitForProcess(pid, true);

    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    if (!status.succeeded())
        return {};
    return answer;
}

std::filesystem::path chooseDiscImage()
{
    std::string answer;
    switch (pickDialogProgram()) {
    case DialogProgram::Zenity:
        answer = runAndCapture("zenity", {"--file-selection", "--title=Open Gravik - Choose your disc image",
                                          std::string("--file-filter=GameCube disc image | ") + DISC_PATTERNS,
                                          "--file-filter=All files | *"});
        break;
    case DialogProgram::Kdialog:
        // kdialog takes one filter per line; the second lets an image with another name be chosen.
        answer = runAndCapture("kdialog", {"--getopenfilename", ".",
                                           std::string(DISC_PATTERNS) + "|GameCube disc image\n*|All files"});
        break;
    case DialogProgram::None:
        break;
    }
    return answer;
}

std::filesystem::path chooseInstallFolder()
{
    std::string answer;
    switch (pickDialogProgram()) {
    case DialogProgram::Zenity: {
        const char* home = std::getenv("HOME");
        answer = runAndCapture("zenity", {"--file-selection", "--directory",
                                          "--title=Open Gravik - Choose the install folder",
                                          home ? "--filename=" + std::string(home) + "/" : "--filename="});
        break;
    }
    case DialogProgram::Kdialog:
        answer = runAndCapture("kdialog", {"--getexistingdirectory", homeOr("."), "--title",
                                           "Open Gravik - Choose the install folder"});
        break;
    case DialogProgram::None:
        break;
    }
    return answer;
}

std::filesystem::path chooseDolphinTool()
{
    switch (pickDialogProgram()) {
    case DialogProgram::Zenity:
        return runAndCapture("zenity",
                             {"--file-selection", "--title=Choose dolphin-tool from your Dolphin installation"});
    case DialogProgram::Kdialog:
        return runAndCapture("kdialog", {"--getopenfilename", ".", "dolphin-tool", "--title", "Choose dolphin-tool"});
    case DialogProgram::None:
        break;
    }
    return {};
}

std::int32_t chooseLanguage(const std::vector<std::string>& names)
{
    if (names.size() < 2)
        return 0;
    switch (pickDialogProgram()) {
    case DialogProgram::Zenity: {
        std::vector<std::string> arguments = {
            "--list", "--title=Open Gravik - Language",
            "--text=This disc carries several languages. Which one do you want to play in?", "--column=Language",
            "--height=320"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        const std::string answer = runAndCapture("zenity", arguments);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == answer)
                return static_cast<std::int32_t>(i);
        }
        return -1;
    }
    case DialogProgram::Kdialog: {
        std::vector<std::string> arguments = {"--menu", "Which language do you want to play in?"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            arguments.push_back(std::to_string(i));
            arguments.push_back(names[i]);
        }
        const std::string answer = runAndCapture("kdialog", arguments);
        if (answer.empty())
            return -1;
        // kdialog answers with one of the tags it was given; anything else is treated
        // as no choice, so the caller can index the names without a check of its own.
        const long tag = std::strtol(answer.c_str(), nullptr, 10);
        if (tag < 0 || static_cast<unsigned long>(tag) >= names.size())
            return -1;
        return static_cast<std::int32_t>(tag);
    }
    case DialogProgram::None:
        break;
    }
    return -1;
}

ErrorBoxAnswer askInstallErrorInDialog(const std::string& message)
{
    const std::string text = boxText(message);
    ProcessStatus status;
    switch (pickDialogProgram()) {
    case DialogProgram::Zenity:
        // OK is zenity's default button; the text is plain, and already wrapped.
        status = runForStatus("zenity", {"--question", "--title=Open Gravik Installer", "--text=" + text,
                                         "--ok-label=Back to setup", "--cancel-label=Close",
                                         "--icon-name=dialog-error", "--no-wrap", "--no-markup"});
        break;
    case DialogProgram::Kdialog:
        // kdialog's boxes with two answers have no error icon, and its warning box
        // makes "No" the default; the plain question keeps "Back to setup" the default.
        status = runForStatus("kdialog", {"--title", "Open Gravik Installer", "--yesno", text, "--yes-label",
                                          "Back to setup", "--no-label", "Close"});
        break;
    case DialogProgram::None:
        return ErrorBoxAnswer::NotShown;
    }
    // 0 is the first button; 1 the second or a closed box (2 when kdialog's box is
    // cancelled). Anything else means the box was never there to answer.
    if (status.kind != ProcessStatus::Kind::Exited)
        return ErrorBoxAnswer::NotShown;
    switch (status.value) {
    case 0:
        return ErrorBoxAnswer::BackToSetup;
    case 1:
    case 2:
        return ErrorBoxAnswer::Close;
    default:
        return ErrorBoxAnswer::NotShown;
    }
}

bool showInformationInDialog(const std::string& title, const std::string& message)
{
    const std::string text = boxText(message);
    switch (pickDialogProgram()) {
    case DialogProgram::Zenity:
        return runForStatus("zenity", {"--info", "--title=" + title, "--text=" + text, "--no-wrap", "--no-markup"})
            .succeeded();
    case DialogProgram::Kdialog:
        return runForStatus("kdialog", {"--title", title, "--msgbox", text}).succeeded();
    case DialogProgram::None:
        break;
    }
    return false;
}

} // namespace gravik
