/*
 * Tests the desktop dialog helpers by putting scripted zenity and kdialog programs on a private
 * PATH and checking what each helper passes to them and makes of their answer. `standIn` writes a
 * shell script that saves its argument vector, NUL-separated, to a file in the test folder, prints
 * a chosen answer, writes noise to standard error and exits with a chosen status.
 * `recordedArguments` reads that file back, so a test calls the helper and then compares both the
 * result and the exact vector. `SetUp` must run first: it creates the bin folder and points PATH
 * and HOME at known values. Cases that need one particular program empty bin first, because zenity
 * is chosen whenever it is present.
 */
#include "ui/dialogs.h"
#include "ui/box_text.h"
#include "ui/report_button.h"

#include "tests/support/test_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace gravik {
namespace {

namespace fs = std::filesystem;

// Language lists yield indexes into this vector: "Français" is 2 and "Español" is 3, as the
// expected results below assume.
const std::vector<std::string> EUROPEAN = {"English", "Deutsch", "Français", "Español", "Italiano"};
// Both the zenity and the kdialog disc filters embed this exact string, in upper and lower case.
const std::string DISC_PATTERNS = "*.iso *.ISO *.gcm *.GCM *.rvz *.RVZ *.wia *.WIA *.gcz *.GCZ *.ciso *.CISO";

// Polls until the condition holds, for at most ten seconds.
template <typename Condition>
bool waitUntil(Condition condition)
{
    // 500 rounds of 20 ms make the ten seconds.
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the final sleep, so a condition met during that sleep still counts.
    return condition();
}

// Every byte as an octal escape, so any answer survives the shell's printf unchanged.
std::string printfEscaped(const std::string& bytes)
{
    std::string out;
    for (const unsigned char c : bytes) {
        char escape[8];
        // Each byte becomes a backslash and three octal digits; a newline (10) becomes "\012".
        // Four characters plus the NUL fit in 8. Because every byte is escaped, a quote in the
        // answer cannot end the script's single-quoted printf format.
        std::snprintf(escape, sizeof escape, "\\%03o", c);
        out += escape;
    }
    return out;
}

// Stand-in dialog programs on a private PATH. Each records its argument vector
// (NUL-separated) and prints its answer; diagnostics on standard error must not
// reach the answer.
class DialogsTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        test::TempFolderTest::SetUp();
        m_bin = dir() / "bin";
        fs::create_directory(m_bin);
        // Tests change both again; saved first, they are put back afterwards.
        m_environment.set("PATH", m_bin.string());
        // A fixed HOME makes the folder chooser's start folder predictable, as in
        // "--filename=/home/u/".
        m_environment.set("HOME", "/home/u");
    }

    // `extra` runs after the arguments are saved and before the answer is printed, so a script
    // that kills itself there prints nothing.
    void standIn(const std::string& name, const std::string& answer, int status = 0, const std::string& extra = "")
    {
        const fs::path path = m_bin / name;
        // The record file is truncated on every run, so it holds only the latest start of that
        // program. The line on standard error checks that diagnostics never reach the captured
        // answer.
        test::writeFile(path, "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                  recordPath(name).string() + "'\n" + extra + "printf '" + printfEscaped(answer) +
                                  "'\n"
                                  "printf 'Gtk-WARNING: noise\\n' >&2\n"
                                  "exit " +
                                  std::to_string(status) + "\n");
        ::chmod(path.c_str(), 0755);
    }

    fs::path recordPath(const std::string& name) const { return dir() / (name + ".args"); }

    // The recorded argument vector, or nothing when the program was not started.
    std::optional<std::vector<std::string>> recordedArguments(const std::string& name) const
    {
        // An absent record means the program was never started, which is why cases remove it
        // first. An existing but empty record means it was started with no arguments.
        if (!fs::exists(recordPath(name)))
            return std::nullopt;
        std::vector<std::string> arguments;
        const std::string bytes = test::readFile(recordPath(name));
        std::size_t start = 0;
        // Every argument ends with a NUL, so the empty piece after the last NUL is never pushed:
        // "a\0b\0" gives {"a", "b"}.
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(bytes.substr(start, end - start));
        return arguments;
    }

    const fs::path& bin() const { return m_bin; }

private:
    test::EnvironmentOverride m_environment;
    fs::path m_bin;
};

// An empty PATH piece, whether leading, trailing, doubled or the whole value, stands for the
// current folder. An unset PATH finds nothing. Only execute access counts, so a folder with the
// execute bit is found.
TEST_F(DialogsTest, FindOnPathTriesEveryPieceIncludingEmptyOnes)
{
    for (const char* folder : {"empty", "tools", "plain", "folders", "cwd"})
        fs::create_directory(dir() / folder);
    test::writeFile(dir() / "tools/tool", "#!/bin/sh\n");
    ::chmod((dir() / "tools/tool").c_str(), 0755);
    test::writeFile(dir() / "plain/plain", "#!/bin/sh\n");
    ::chmod((dir() / "plain/plain").c_str(), 0644);
    fs::create_directory(dir() / "folders/folderprog");
    test::writeFile(dir() / "cwd/here", "#!/bin/sh\n");
    ::chmod((dir() / "cwd/here").c_str(), 0755);

    const fs::path saved = fs::current_path();
    // Moving into cwd means "here" can only be found through an empty PATH piece; the old folder
    // is put back after the loop.
    fs::current_path(dir() / "cwd");
    const std::string empty = (dir() / "empty").string();
    const struct {
        std::optional<std::string> path;
        const char* program;
        bool found;
    } cases[] = {
        {std::nullopt, "here", false},
        {empty + ":" + (dir() / "tools").string(), "tool", true},
        {empty, "tool", false},
        {(dir() / "plain").string(), "plain", false},     // no execute permission
        {(dir() / "folders").string(), "folderprog", true}, // only the access test counts
        {empty + ":", "here", true},                        // trailing empty piece: the current folder
        {":" + empty, "here", true},
        {empty + "::" + empty, "here", true},
        {"", "here", true},
        {empty, "here", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("(unset)") + " / " + c.program);
        if (c.path)
            ::setenv("PATH", c.path->c_str(), 1);
        else
            ::unsetenv("PATH");
        // EXPECT does not stop the test, so the loop always reaches the line that restores the
        // current folder.
        EXPECT_EQ(findOnPath(c.program), c.found);
    }
    fs::current_path(saved);
}

TEST_F(DialogsTest, ChoosersPassExactVectorsAndTurnTheAnswerIntoAResult)
{
    // This turns a chooser that returns a path into one that returns a string, so every case fits
    // the same std::function type.
    const auto path = [](fs::path (*chooser)()) { return [chooser] { return chooser().string(); }; };
    // The index becomes the result text: the zenity answer "Français" gives 2, then "2".
    const auto language = [] { return std::to_string(chooseLanguage(EUROPEAN)); };
    const struct {
        const char* program;
        std::function<std::string()> choose;
        std::string answer;
        std::vector<std::string> arguments;
        std::string result;
    } cases[] = {
        {"zenity", path(chooseDiscImage), "/mnt/Disc One.iso\n",
         {"--file-selection", "--title=Open Gravik - Choose your disc image",
          "--file-filter=GameCube disc image | " + DISC_PATTERNS, "--file-filter=All files | *"},
         "/mnt/Disc One.iso"},
        {"kdialog", path(chooseDiscImage), "/mnt/disc.rvz\n",
         {"--getopenfilename", ".", DISC_PATTERNS + "|GameCube disc image\n*|All files"},
         "/mnt/disc.rvz"},
        {"zenity", path(chooseInstallFolder), "/home/u/Games\n",
         {"--file-selection", "--directory", "--title=Open Gravik - Choose the install folder", "--filename=/home/u/"},
         "/home/u/Games"},
        {"kdialog", path(chooseInstallFolder), "/home/u/Games\n",
         {"--getexistingdirectory", "/home/u", "--title", "Open Gravik - Choose the install folder"},
         "/home/u/Games"},
        {"zenity", path(chooseDolphinTool), "/opt/dolphin/dolphin-tool\n",
         {"--file-selection", "--title=Choose dolphin-tool from your Dolphin installation"},
         "/opt/dolphin/dolphin-tool"},
        {"kdialog", path(chooseDolphinTool), "/opt/dolphin/dolphin-tool\n",
         {"--getopenfilename", ".", "dolphin-tool", "--title", "Choose dolphin-tool"},
         "/opt/dolphin/dolphin-tool"},
        {"zenity", language, "Français\n",
         {"--list", "--title=Open Gravik - Language",
          "--text=This disc carries several languages. Which one do you want to play in?", "--column=Language",
          "--height=320", "English", "Deutsch", "Français", "Español", "Italiano"},
         "2"},
        {"kdialog", language, "3\n",
         {"--menu", "Which language do you want to play in?", "0", "English", "1", "Deutsch", "2", "Français", "3",
          "Español", "4", "Italiano"},
         "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " answering " + c.answer);
        // Emptying bin leaves only this case's program. Removing its record keeps a previous
        // case's vector from matching.
        fs::remove_all(bin());
        fs::create_directory(bin());
        fs::remove(recordPath(c.program));
        standIn(c.program, c.answer);
        EXPECT_TRUE(dialogProgramAvailable());
        EXPECT_EQ(c.choose(), c.result);
        EXPECT_EQ(recordedArguments(c.program), c.arguments);
    }
}

// Only trailing CR and LF bytes are cut. Spaces, tabs and leading line ends stay. Any nonzero
// status gives an empty answer even when text was printed.
TEST_F(DialogsTest, AnswerIsTheOutputWithoutTrailingLineEndsAndOnlyOnSuccess)
{
    const struct {
        std::string answer;
        int status;
        std::string expected;
    } cases[] = {
        {"/mnt/disc.iso\n", 0, "/mnt/disc.iso"},
        {"/mnt/disc.iso \r\n", 0, "/mnt/disc.iso "},
        {"\n  /a\tb\r\n\n\r", 0, "\n  /a\tb"},
        {"\r\n", 0, ""},
        {"", 0, ""},
        {"/mnt/disc.iso\n", 1, ""}, // a cancelled dialog may still have printed something
        {"/mnt/disc.iso\n", 255, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.answer);
        standIn("dlg", c.answer, c.status);
        EXPECT_EQ(runAndCapture("dlg", {"--x"}), c.expected);
    }

    // The script kills itself before printing, and a process ended by a signal gives an empty
    // answer.
    standIn("killed", "/mnt/disc.iso\n", 0, "kill -KILL $$\n");
    EXPECT_EQ(runAndCapture("killed", {}), "");
    // No program of that name exists on PATH, which also gives an empty answer.
    EXPECT_EQ(runAndCapture("missing", {}), "");

    // Diagnostics go to /dev/null, and a large answer is read whole.
    standIn("probe", "", 0,
            "test /proc/$$/fd/2 -ef /dev/null && printf null\n"
            "i=0; while [ $i -lt 5000 ]; do printf 0123456789; i=$((i + 1)); done\n");
    // The probe prints "null" only if its standard error is the same file as /dev/null, then 5000
    // × 10 = 50,000 digits, all expected back.
    std::string large;
    for (int i = 0; i < 5000; ++i)
        large += "0123456789";
    EXPECT_EQ(runAndCapture("probe", {}), "null" + large);
}

TEST_F(DialogsTest, ChildKeepsNoCopyOfThePipeBeyondItsOwnOutput)
{
    // The stand-in leaves a background job with its output sent elsewhere. If the
    // pipe's spare descriptors leaked into the child, that job would hold the pipe
    // open and the launcher would wait for it; the answer must come back while it runs.
    const fs::path sleeper = dir() / "sleeper.pid";
    const fs::path marker = dir() / "background-ended";
    // The subshell runs in the background with all its output sent elsewhere. It stores the
    // sleep's process id, waits 30 s, then writes the marker. Only a leaked pipe descriptor could
    // tie runAndCapture to it.
    standIn("dlg", "/mnt/disc.iso\n", 0,
            "( /bin/sleep 30 & printf '%s' $! > '" + sleeper.string() + "'; wait; printf x > '" + marker.string() +
                "' ) >/dev/null 2>&1 &\n");
    EXPECT_EQ(runAndCapture("dlg", {}), "/mnt/disc.iso");
    // The marker not existing yet shows the answer came back while the job was still sleeping.
    EXPECT_FALSE(fs::exists(marker)) << "the answer waited for the background job";
    // Once the process id has been written, killing the sleep lets `wait` return so the job writes
    // its marker and ends.
    ASSERT_TRUE(waitUntil([&] { return !test::readFile(sleeper).empty(); }));
    ::kill(std::stoi(test::readFile(sleeper)), SIGKILL);
    // Let the job finish before the folder is removed under it.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); }));
}

// zenity cancels (status 1) while kdialog would answer "1". Each chooser must still return
// nothing, and kdialog must never start.
TEST_F(DialogsTest, OnlyZenityIsStartedWhenBothAreInstalled)
{
    standIn("zenity", "", 1);
    standIn("kdialog", "1\n");
    EXPECT_EQ(chooseDiscImage(), fs::path());
    EXPECT_EQ(chooseInstallFolder(), fs::path());
    EXPECT_EQ(chooseDolphinTool(), fs::path());
    EXPECT_EQ(chooseLanguage(EUROPEAN), -1);
    EXPECT_TRUE(recordedArguments("zenity"));
    EXPECT_FALSE(recordedArguments("kdialog"));

    // Even a zenity that cannot be run at all does not hand over to kdialog.
    test::writeFile(bin() / "zenity", "#!/nonexistent/interpreter\n");
    // Starting this zenity fails because its interpreter does not exist; the result is still empty
    // and kdialog is still not tried.
    EXPECT_EQ(chooseDiscImage(), fs::path());
    EXPECT_FALSE(recordedArguments("kdialog"));
}

// Without HOME, zenity gets an empty "--filename=" and kdialog starts in ".".
TEST_F(DialogsTest, FolderChooserWithoutHomeStartsWithoutAFolder)
{
    ::unsetenv("HOME");
    standIn("zenity", "/x\n");
    EXPECT_EQ(chooseInstallFolder(), fs::path("/x"));
    ASSERT_TRUE(recordedArguments("zenity"));
    EXPECT_EQ(recordedArguments("zenity")->back(), "--filename=");

    // With zenity gone, kdialog becomes the program used.
    fs::remove(bin() / "zenity");
    standIn("kdialog", "/x\n");
    EXPECT_EQ(chooseInstallFolder(), fs::path("/x"));
    ASSERT_TRUE(recordedArguments("kdialog"));
    EXPECT_EQ(recordedArguments("kdialog")->at(1), ".");
}

// zenity answers are matched whole against the names. kdialog answers are read as a leading number
// after spaces ("2abc" gives 2), and any value outside 0 to 4 gives -1. 4294967296 is 2^32, which
// would turn into 0 if cut to 32 bits; it must not.
TEST_F(DialogsTest, LanguageAnswersThatNameNoLanguageGiveMinusOne)
{
    const struct {
        const char* program;
        std::string answer;
        int status;
        std::int32_t expected;
    } cases[] = {
        {"zenity", "English\n", 0, 0},
        {"zenity", "français\n", 0, -1}, // whole-text, exact-byte comparison
        {"zenity", "Italiano \n", 0, -1},
        {"zenity", "", 1, -1},
        {"kdialog", "4\n", 0, 4},
        {"kdialog", " 2", 0, 2},
        {"kdialog", "2abc", 0, 2},
        {"kdialog", "", 1, -1},
        {"kdialog", "", 0, -1},
        // Tags kdialog was never given: treated as no choice so callers can index safely.
        {"kdialog", "5", 0, -1},
        {"kdialog", "-1", 0, -1},
        {"kdialog", "-3", 0, -1},
        {"kdialog", "99999999999999999999999", 0, -1},
        {"kdialog", "4294967296", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " answering [" + c.answer + "]");
        fs::remove_all(bin());
        fs::create_directory(bin());
        standIn(c.program, c.answer, c.status);
        EXPECT_EQ(chooseLanguage(EUROPEAN), c.expected);
    }

    // Fewer than two names: the answer is the first, and no dialog is shown.
    fs::remove(recordPath("kdialog"));
    // One name or none returns index 0 without starting a dialog. The kdialog record was removed
    // just before, so its absence proves this.
    EXPECT_EQ(chooseLanguage({"English"}), 0);
    EXPECT_EQ(chooseLanguage({}), 0);
    EXPECT_FALSE(recordedArguments("kdialog"));
}

// PATH pointing at the empty bin, and PATH unset, both leave no program. Each chooser then returns
// an empty path or -1.
TEST_F(DialogsTest, WithoutADialogProgramNothingIsChosen)
{
    for (const bool pathSet : {true, false}) {
        SCOPED_TRACE(pathSet ? "PATH without dialog programs" : "PATH unset");
        // The second pass unsets PATH; the environment override restores it after the test.
        if (!pathSet)
            ::unsetenv("PATH");
        EXPECT_FALSE(dialogProgramAvailable());
        EXPECT_EQ(chooseDiscImage(), fs::path());
        EXPECT_EQ(chooseInstallFolder(), fs::path());
        EXPECT_EQ(chooseDolphinTool(), fs::path());
        EXPECT_EQ(chooseLanguage(EUROPEAN), -1);
    }
}

// The error box and the completion box, when SDL cannot show them: the answer is
// the exit status, the text is the box text (escaped, wrapped), and a program that
// never showed anything must be told from one whose box was closed.
TEST_F(DialogsTest, ErrorAndCompletionBoxesAnswerWithTheirExitStatus)
{
    // The message holds a \x01 byte and a 70-character word. The box text escapes the byte as the
    // four characters "\x01" and breaks the line after "read" and before "c".
    const std::string message = "Could not read \"/mnt/a\x01" + std::string(70, 'b') + " c\".";
    const std::string text = "Could not read\n\"/mnt/a\\x01" + std::string(70, 'b') + "\nc\".";
    const std::vector<std::string> zenityQuestion = {
        "--question", "--title=Open Gravik Installer", "--text=" + text, "--ok-label=Back to setup",
        "--cancel-label=Close", "--icon-name=dialog-error", "--no-wrap", "--no-markup"};
    const std::vector<std::string> kdialogQuestion = {
        "--title", "Open Gravik Installer", "--yesno", text, "--yes-label", "Back to setup", "--no-label", "Close"};
    const std::vector<std::string> zenityInfo = {"--info", "--title=Installation complete", "--text=" + text,
                                                 "--no-wrap", "--no-markup"};
    const std::vector<std::string> kdialogInfo = {"--title", "Installation complete", "--msgbox", text};

    const struct {
        const char* program;
        int status;
        std::string extra;
        ErrorBoxAnswer answer;
        bool informationShown;
    } cases[] = {
        {"zenity", 0, "", ErrorBoxAnswer::BackToSetup, true},
        {"zenity", 1, "", ErrorBoxAnswer::Close, false},
        {"zenity", 5, "", ErrorBoxAnswer::NotShown, false}, // zenity's timeout
        {"zenity", 255, "", ErrorBoxAnswer::NotShown, false},
        {"zenity", 0, "kill -KILL $$\n", ErrorBoxAnswer::NotShown, false},
        {"kdialog", 0, "", ErrorBoxAnswer::BackToSetup, true},
        {"kdialog", 1, "", ErrorBoxAnswer::Close, false},
        {"kdialog", 2, "", ErrorBoxAnswer::Close, false},
        {"kdialog", 0, "kill -ABRT $$\n", ErrorBoxAnswer::NotShown, false}, // Qt without a display
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " ending with " + std::to_string(c.status) + " " + c.extra);
        fs::remove_all(bin());
        fs::create_directory(bin());
        // The printed line is never the answer; only the exit status decides.
        standIn(c.program, "printed text is no answer\n", c.status, c.extra);
        const bool zenity = std::string(c.program) == "zenity";
        // For zenity, 0 means back to setup, 1 means close, 5, 255 or a signal mean not shown. For
        // kdialog, 1 and 2 both mean close, and an abort means not shown.
        EXPECT_EQ(askInstallErrorInDialog(message), c.answer);
        EXPECT_EQ(recordedArguments(c.program), zenity ? zenityQuestion : kdialogQuestion);
        // The information box counts as shown only on status 0, and it is asked right after the
        // question, so the record then holds its vector.
        EXPECT_EQ(showInformationInDialog("Installation complete", message), c.informationShown);
        EXPECT_EQ(recordedArguments(c.program), zenity ? zenityInfo : kdialogInfo);
    }

    // With bin empty, neither box can be shown.
    fs::remove_all(bin());
    fs::create_directory(bin());
    EXPECT_EQ(askInstallErrorInDialog(message), ErrorBoxAnswer::NotShown);
    EXPECT_FALSE(showInformationInDialog("Installation complete", message));
}

// With the report option on, zenity gets extra buttons. A status of 1 together with a printed
// button label tells which extra button was pressed. kdialog gets the report hint added to its
// text instead.
TEST_F(DialogsTest, TheErrorBoxOffersAReportWhereItCanTellTheButton)
{
    const std::string message = "Extraction failed: the drive went away.";
    const std::string zenityText = "--text=" + boxText(message);
    const std::string kdialogText = boxText(message + "\n\n" + SUPPORT_REPORT_HINT);
    const struct {
        const char* program;
        std::string printed;
        int status;
        std::string warning;
        ErrorBoxAnswer answer;
        std::vector<std::string> lastArguments;
    } cases[] = {
        {"zenity", "Save a report\n", 1, "", ErrorBoxAnswer::SaveReport, {"--extra-button=Save a report"}},
        {"zenity", "", 1, "", ErrorBoxAnswer::Close, {"--extra-button=Save a report"}},
        {"zenity", "", 0, "", ErrorBoxAnswer::BackToSetup, {"--extra-button=Save a report"}},
        {"zenity", "Install anyway\n", 1, "Install anyway risks it.", ErrorBoxAnswer::InstallAnyway,
         {"--extra-button=Install anyway", "--extra-button=Save a report"}},
        {"zenity", "Save a report\n", 1, "Install anyway risks it.", ErrorBoxAnswer::SaveReport,
         {"--extra-button=Install anyway", "--extra-button=Save a report"}},
        // kdialog's third button would look like a closed box: its text names the option.
        {"kdialog", "", 1, "", ErrorBoxAnswer::Close, {"--no-label", "Close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " printing " + c.printed);
        fs::remove_all(bin());
        fs::create_directory(bin());
        standIn(c.program, c.printed, c.status);
        EXPECT_EQ(askInstallErrorInDialog(message, c.warning, true), c.answer);
        // A missing record becomes an empty vector, so ASSERT_GE fails cleanly instead of
        // dereferencing nothing.
        const std::vector<std::string> arguments = recordedArguments(c.program).value_or(std::vector<std::string>{});
        ASSERT_GE(arguments.size(), c.lastArguments.size());
        // This is the start of the last N arguments, N being the number expected at the end.
        const auto tail = arguments.end() - static_cast<long>(c.lastArguments.size());
        EXPECT_EQ(std::vector<std::string>(tail, arguments.end()), c.lastArguments);
        if (std::string(c.program) == "kdialog") {
            // The kdialog text follows "--title", the title and "--yesno", at index 3.
            EXPECT_EQ(arguments.at(3), kdialogText);
        } else if (c.warning.empty()) {
            // zenity's "--text=" sits at index 2. With a warning the text may differ, so it is
            // only checked without one.
            EXPECT_EQ(arguments.at(2), zenityText);
        }
    }
}

} // namespace
} // namespace gravik
