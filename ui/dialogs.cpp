#include "ui/dialogs.h"

#include "base/process.h"
#include "base/search_path.h"
#include "base/unique_fd.h"
#include "ui/box_text.h"
#include "ui/report_button.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace gravik {

namespace {

enum class DialogProgram { None, Zenity, Kdialog };

DialogStandIn& dialogStandIn()
{
    static DialogStandIn standIn;
    return standIn;
}

// One thread runs dialogs; see DialogWaitScope.
WaitService& dialogWaitService()
{
    static WaitService service;
    return service;
}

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
    return waitForProcess(pid, dialogWaitService());
}

} // namespace

DialogWaitScope::DialogWaitScope(WaitService service) : m_earlier(std::move(dialogWaitService()))
{
    dialogWaitService() = std::move(service);
}

DialogWaitScope::~DialogWaitScope()
{
    dialogWaitService() = std::move(m_earlier);
}

DialogStandInScope::DialogStandInScope(DialogStandIn standIn) : m_earlier(std::move(dialogStandIn()))
{
    dialogStandIn() = std::move(standIn);
}

DialogStandInScope::~DialogStandInScope()
{
    dialogStandIn() = std::move(m_earlier);
}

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

namespace {

// As runAndCapture; `shown` is false when the program could not be started.
std::string runAndCapture(const std::string& program, const std::vector<std::string>& arguments, bool& shown)
{
    shown = false;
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
    const ProcessStatus status = captureAndWait(pid, readEnd.get(), answer, dialogWaitService());

    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    shown = !(status.kind == ProcessStatus::Kind::Exited && status.value == EXEC_FAILED_STATUS);
    if (!status.succeeded())
        return {};
    return answer;
}

std::optional<std::filesystem::path> askFor(DialogProgram program, const std::vector<std::string>& zenityArguments,
                                            const std::vector<std::string>& kdialogArguments)
{
    bool shown = false;
    std::string answer;
    switch (program) {
    case DialogProgram::Zenity:
        answer = runAndCapture("zenity", zenityArguments, shown);
        break;
    case DialogProgram::Kdialog:
        answer = runAndCapture("kdialog", kdialogArguments, shown);
        break;
    case DialogProgram::None:
        break;
    }
    if (!shown)
        return std::nullopt;
    return std::filesystem::path(answer);
}

std::vector<std::string> zenityDiscImageArguments()
{
    return {"--file-selection", "--title=Open Gravik - Choose your disc image",
            std::string("--file-filter=GameCube disc image | ") + DISC_PATTERNS, "--file-filter=All files | *"};
}

std::vector<std::string> kdialogDiscImageArguments()
{
    // kdialog takes one filter per line; the second lets an image with another name be chosen.
    return {"--getopenfilename", ".", std::string(DISC_PATTERNS) + "|GameCube disc image\n*|All files"};
}

std::vector<std::string> zenityFolderArguments(const std::filesystem::path& startIn)
{
    const char* home = std::getenv("HOME");
    std::string start = "--filename=";
    if (!startIn.empty())
        start += startIn.string() + "/";
    else if (home)
        start += std::string(home) + "/";
    return {"--file-selection", "--directory", "--title=Open Gravik - Choose the install folder", start};
}

std::vector<std::string> kdialogFolderArguments(const std::filesystem::path& startIn)
{
    return {"--getexistingdirectory", startIn.empty() ? homeOr(".") : startIn.string(), "--title",
            "Open Gravik - Choose the install folder"};
}

} // namespace

std::string runAndCapture(const std::string& program, const std::vector<std::string>& arguments)
{
    bool shown = false;
    return runAndCapture(program, arguments, shown);
}

std::filesystem::path chooseDiscImage()
{
    return askDiscImage().value_or(std::filesystem::path());
}

std::filesystem::path chooseInstallFolder()
{
    return chooseInstallFolder({});
}

std::filesystem::path chooseInstallFolder(const std::filesystem::path& startIn)
{
    return askInstallFolder(startIn).value_or(std::filesystem::path());
}

std::optional<std::filesystem::path> askDiscImage()
{
    return askFor(pickDialogProgram(), zenityDiscImageArguments(), kdialogDiscImageArguments());
}

std::optional<std::filesystem::path> askInstallFolder(const std::filesystem::path& startIn)
{
    return askFor(pickDialogProgram(), zenityFolderArguments(startIn), kdialogFolderArguments(startIn));
}

std::filesystem::path chooseDolphinTool()
{
    return chooseDolphinTool({}, false);
}

std::filesystem::path chooseDolphinTool(const std::function<std::filesystem::path()>& instead, bool insteadFirst)
{
    const DialogProgram program = pickDialogProgram();
    if (instead && (insteadFirst || program == DialogProgram::None))
        return instead();
    const std::optional<std::filesystem::path> chosen =
        askFor(program, {"--file-selection", "--title=Choose dolphin-tool from your Dolphin installation"},
               {"--getopenfilename", ".", "dolphin-tool", "--title", "Choose dolphin-tool"});
    if (!chosen && instead)
        return instead();
    return chosen.value_or(std::filesystem::path());
}

std::int32_t chooseLanguage(const std::vector<std::string>& names)
{
    if (names.size() < 2)
        return 0;
    const DialogStandIn& standIn = dialogStandIn();
    const DialogProgram program = pickDialogProgram();
    if (standIn.chooseLanguage && ((standIn.always && standIn.always()) || program == DialogProgram::None))
        return standIn.chooseLanguage(names);
    bool shown = false;
    switch (program) {
    case DialogProgram::Zenity: {
        std::vector<std::string> arguments = {
            "--list", "--title=Open Gravik - Language",
            "--text=This disc carries several languages. Which one do you want to play in?", "--column=Language",
            "--height=320"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        const std::string answer = runAndCapture("zenity", arguments, shown);
        if (!shown && standIn.chooseLanguage)
            return standIn.chooseLanguage(names);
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
        const std::string answer = runAndCapture("kdialog", arguments, shown);
        if (!shown && standIn.chooseLanguage)
            return standIn.chooseLanguage(names);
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

ErrorBoxAnswer askInstallErrorInDialog(const std::string& message, const std::string& anywayWarning,
                                       bool offerReport)
{
    ProcessStatus status;
    switch (pickDialogProgram()) {
    case DialogProgram::Zenity: {
        // OK is zenity's default button; the text is plain, and already wrapped.
        const bool offered = !anywayWarning.empty();
        std::vector<std::string> arguments = {
            "--question", "--title=Open Gravik Installer",
            "--text=" + boxText(offered ? message + "\n\n" + anywayWarning : message), "--ok-label=Back to setup",
            "--cancel-label=Close", "--icon-name=dialog-error", "--no-wrap", "--no-markup"};
        if (!offered && !offerReport) {
            status = runForStatus("zenity", arguments);
            break;
        }
        // An extra button ends zenity with 1, as Close does, and prints its label.
        if (offered)
            arguments.push_back("--extra-button=Install anyway");
        if (offerReport)
            arguments.push_back(std::string("--extra-button=") + SAVE_REPORT_LABEL);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return ErrorBoxAnswer::NotShown;
        UniqueFd readEnd(fds[0]);
        UniqueFd writeEnd(fds[1]);
        pid_t pid = -1;
        if (startProcess(dialogOptions("zenity", arguments, writeEnd.get()), pid))
            return ErrorBoxAnswer::NotShown;
        writeEnd.reset();
        std::string printed;
        status = captureAndWait(pid, readEnd.get(), printed, dialogWaitService());
        if (status.kind == ProcessStatus::Kind::Exited && status.value == 1) {
            if (offered && printed.rfind("Install anyway", 0) == 0)
                return ErrorBoxAnswer::InstallAnyway;
            if (offerReport && printed.rfind(SAVE_REPORT_LABEL, 0) == 0)
                return ErrorBoxAnswer::SaveReport;
        }
        break;
    }
    case DialogProgram::Kdialog:
        // kdialog's boxes with two answers have no error icon, and its warning box
        // makes "No" the default; the plain question keeps "Back to setup" the default.
        // A third button would not be told from a closed box: the text names the option.
        status = runForStatus("kdialog", {"--title", "Open Gravik Installer", "--yesno",
                                          boxText(withReportHint(message, offerReport)),
                                          "--yes-label", "Back to setup", "--no-label", "Close"});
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

bool showResultInDialog(const std::string& title, const std::string& message, bool failed)
{
    const std::string text = boxText(message);
    ProcessStatus status;
    switch (pickDialogProgram()) {
    case DialogProgram::Zenity:
        status = runForStatus("zenity", {failed ? "--error" : "--info", "--title=" + title, "--text=" + text,
                                         "--no-wrap", "--no-markup"});
        break;
    case DialogProgram::Kdialog:
        status = runForStatus("kdialog", {"--title", title, failed ? "--error" : "--msgbox", text});
        break;
    case DialogProgram::None:
        return false;
    }
    // Closing the box any way is seeing it (the programs give 1 for a box closed
    // without its button); anything else, such as the 127 of a program that did not
    // run, showed nothing.
    return status.kind == ProcessStatus::Kind::Exited && (status.value == 0 || status.value == 1);
}

bool askYesNoInDialog(const std::string& title, const std::string& question, const std::string& yesLabel)
{
    const std::string text = boxText(question);
    switch (pickDialogProgram()) {
    case DialogProgram::Zenity:
        // Cancel stays the default, so that a stray Return keeps everything.
        return runForStatus("zenity", {"--question", "--title=" + title, "--text=" + text, "--ok-label=" + yesLabel,
                                       "--cancel-label=Cancel", "--default-cancel", "--no-wrap", "--no-markup"})
            .succeeded();
    case DialogProgram::Kdialog:
        return runForStatus("kdialog", {"--title", title, "--warningyesno", text, "--yes-label", yesLabel,
                                        "--no-label", "Cancel"})
            .succeeded();
    case DialogProgram::None:
        break;
    }
    return false;
}

} // namespace gravik
