#include "ui/dialogs.h"

#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <future>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real zenity and kdialog from Debian's packages, given the launcher's argument
// vectors on a private display. A program that rejects an option exits at once with
// a usage error; one that accepts them all shows its dialog window. Once the window
// is up, the dialog is closed by ending the program, which reads as "nothing chosen".
class RealDialogsTest : public test::TempFolderTest {};

TEST_F(RealDialogsTest, RealProgramsAcceptTheArgumentVectors)
{
    test::XvfbServer xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.start(error)) << error;
    test::EnvironmentOverride environment;
    environment.save("PATH");
    environment.set("DISPLAY", xvfb.display());
    environment.set("HOME", dir().string());
    environment.set("GSETTINGS_BACKEND", "memory"); // no session bus here to store settings in

    const auto asText = [](fs::path (*chooser)()) { return [chooser] { return chooser().string(); }; };
    const auto language = [] { return std::to_string(chooseLanguage({"English", "Deutsch", "Français"})); };
    const struct {
        const char* program;
        const char* chooser;
        std::function<std::string()> choose;
        std::string nothing;
    } cases[] = {
        {"zenity", "disc image", asText(chooseDiscImage), ""},
        {"zenity", "install folder", asText(chooseInstallFolder), ""},
        {"zenity", "dolphin-tool", asText(chooseDolphinTool), ""},
        {"zenity", "language", language, "-1"},
        {"kdialog", "disc image", asText(chooseDiscImage), ""},
        {"kdialog", "install folder", asText(chooseInstallFolder), ""},
        {"kdialog", "dolphin-tool", asText(chooseDolphinTool), ""},
        {"kdialog", "language", language, "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.chooser);
        // Only this program on PATH; the wrapper tells its process id and keeps its
        // diagnostics, then becomes the real program.
        const fs::path bin = dir() / "bin";
        fs::remove_all(bin);
        fs::create_directory(bin);
        const fs::path pidFile = dir() / "pid";
        const fs::path errFile = dir() / "stderr";
        fs::remove(pidFile);
        test::writeFile(bin / c.program, "#!/bin/sh\nprintf '%s' $$ > '" + pidFile.string() + "'\nexec /usr/bin/" +
                                             c.program + " \"$@\" 2> '" + errFile.string() + "'\n");
        ::chmod((bin / c.program).c_str(), 0755);
        ::setenv("PATH", bin.c_str(), 1);

        auto answer = std::async(std::launch::async, c.choose);
        const auto finished = [&] { return answer.wait_for(0s) == std::future_status::ready; };
        pid_t pid = -1;
        const bool shown = test::waitFor(
            [&] {
                if (pid < 0 && fs::exists(pidFile) && !test::readFile(pidFile).empty())
                    pid = std::stoi(test::readFile(pidFile));
                return finished() || (pid > 0 && !test::xdotool(xvfb.display(), {"search", "--onlyvisible", "--pid",
                                                                                  std::to_string(pid)})
                                                       .empty());
            },
            60s);
        const bool exitedEarly = finished();
        if (pid > 0)
            ::kill(pid, SIGTERM);
        EXPECT_TRUE(shown && !exitedEarly) << (exitedEarly ? "the program ended" : "no window within 60 s")
                                           << " without showing a dialog; it said:\n"
                                           << test::readFile(errFile);
        EXPECT_EQ(answer.get(), c.nothing);
    }
}

} // namespace
} // namespace gravik
