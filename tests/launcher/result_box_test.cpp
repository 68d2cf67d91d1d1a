// A task started without a terminal, as the desktop's menu starts the uninstall:
// what it writes is shown in a box (the dialog program's, else SDL's), on a private
// display, and nothing is shown to a script.

#include "tests/launcher/maintenance_fixture.h"
#include "tests/support/background_program.h"
#include "tests/support/xvfb.h"

#include <sys/stat.h>

namespace gravik {
namespace {

using namespace test::maintenance;

class ResultBoxTest : public MaintenanceTest {
protected:
    void SetUp() override
    {
        MaintenanceTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_xvfb.start(error)) << error;
        fs::create_directories(dir() / "bin");
    }

    const std::string& display() const { return m_xvfb.display(); }
    fs::path log() const { return dir() / "zenity.log"; }
    fs::path pidFile() const { return dir() / "zenity.pid"; }

    // zenity on PATH: each call's arguments logged; the uninstall's question answered
    // as a player pressing Remove; every other box the real zenity's.
    void putZenity()
    {
        const fs::path zenity = dir() / "bin" / "zenity";
        writeFile(zenity, "#!/bin/sh\nprintf '%s\\n' \"$@\" '--' >> '" + log().string() +
                              "'\ncase \"$1\" in --question) exit 0;; esac\nprintf '%s' $$ > '" + pidFile().string() +
                              "'\nexec /usr/bin/zenity \"$@\" 2>/dev/null\n");
        ::chmod(zenity.c_str(), 0755);
    }

    // The installed launcher, as the menu entry starts it: its own path only, no
    // terminal anywhere, a desktop session.
    std::vector<std::string> desktop() const
    {
        std::vector<std::string> environment;
        for (const std::string& setting : this->environment())
            if (!setting.starts_with("GRAVIK_EXECUTABLE_PATH=") && setting != "DISPLAY")
                environment.push_back(setting);
        // In sanitizer builds: the video drivers' libraries keep one-time allocations to
        // the end; only the launcher's own faults should count.
        environment.insert(environment.end(), {"GRAVIK_EXECUTABLE_PATH", "DISPLAY=" + display(),
                                               "GSETTINGS_BACKEND=memory", "ASAN_OPTIONS=detect_leaks=0"});
        return environment;
    }

    // A folder for a background run's output files.
    fs::path outputFolder(const std::string& name) const
    {
        fs::create_directories(dir() / "output" / name);
        return dir() / "output" / name;
    }

    // Waits for the box, then closes it as a window manager's close button does.
    void closeBoxNamed(const std::string& title)
    {
        const std::vector<std::string> boxes = test::waitForWindows(display(), title, 1, 60s);
        ASSERT_EQ(boxes.size(), 1u) << "no box named " << title;
        ASSERT_TRUE(test::closeWindow(display(), boxes.front()));
    }

private:
    test::XvfbServer m_xvfb;
};

TEST_F(ResultBoxTest, TheMenusUninstallShowsWhatItRemovedInTheDialogProgramsBox)
{
    install(usaImage());
    writeEntry();
    putZenity();
    test::BackgroundProgram launcher;
    std::string error;
    ASSERT_TRUE(launcher.start({(target() / "gravik-launcher").string(), "--uninstall"}, desktop(), outputFolder("run"),
                               false, error))
        << error;
    closeBoxNamed("Uninstall Mobrik");
    ASSERT_EQ(launcher.wait(60s), std::optional<int>(0)) << launcher.err();

    const std::string logged = readFile(log());
    // The question, then the result, as an information box.
    const std::size_t question = logged.find("--question\n");
    const std::size_t result = logged.find("--info\n--title=Uninstall Mobrik\n--text=Removed Mobrik from \"" +
                                           target().string() + "\": ");
    EXPECT_NE(question, std::string::npos) << logged;
    ASSERT_NE(result, std::string::npos) << logged;
    EXPECT_LT(question, result);
    EXPECT_NE(logged.find(", and the menu entry.\nNothing else was in the folder, so it is gone too.\n--no-wrap\n"
                          "--no-markup\n--\n",
                          result),
              std::string::npos)
        << logged;
    // Still written where it always went.
    EXPECT_TRUE(launcher.out().starts_with("Removed Mobrik from \"" + target().string() + "\": ")) << launcher.out();
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(menuEntry()));
}

// Without a dialog program, SDL's box shows it; a failure is shown too.
TEST_F(ResultBoxTest, WithoutADialogProgramSdlsBoxShowsTheResult)
{
    install(usaImage());
    const struct {
        const char* what;
        std::function<void()> damage;
        int status;
    } cases[] = {
        {"intact", [] {}, 0},
        {"a file missing", [&] { fs::remove(assets() / listedFile(3)); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        test::BackgroundProgram launcher;
        std::string error;
        ASSERT_TRUE(launcher.start({(target() / "gravik-launcher").string(), "--verify-install"}, desktop(),
                                   outputFolder(c.what), false, error))
            << error;
        closeBoxNamed("Check Mobrik's files");
        EXPECT_EQ(launcher.wait(60s), std::optional<int>(c.status)) << launcher.err();
    }
}

// A double-click on a desktop without a dialog program or a terminal emulator: why
// nothing can ask is shown in SDL's box, not only on standard error.
TEST_F(ResultBoxTest, AnInstallThatCannotAskShowsWhyInABox)
{
    test::BackgroundProgram run;
    std::string error;
    std::vector<std::string> environment = desktop();
    environment.push_back("GRAVIK_EXECUTABLE_PATH=" + launcher().string());
    ASSERT_TRUE(run.start({launcher().string()}, environment, outputFolder("install"), false, error)) << error;
    closeBoxNamed("Install Mobrik");
    EXPECT_EQ(run.wait(60s), std::optional<int>(1));
    EXPECT_EQ(run.err(), "The graphical installer needs Zenity or KDialog.\n"
                              "Install zenity (Debian/Ubuntu: sudo apt install zenity; Arch: sudo pacman -S zenity)\n"
                              "or run gravik-launcher from a terminal to use the text installer.\n" + logLine());
}

// A script (with --yes) and a player at a terminal get no box: the run ends at once.
TEST_F(ResultBoxTest, NoBoxForAScriptOrATerminal)
{
    install(usaImage());
    putZenity();
    const auto where = test::runProgram({(target() / "gravik-launcher").string(), "--uninstall", "--yes"}, desktop());
    EXPECT_EQ(where.status, 0) << where.err;
    EXPECT_FALSE(fs::exists(target()));

    install(usaImage());
    test::BackgroundProgram onTerminal;
    std::string error;
    ASSERT_TRUE(onTerminal.start({(target() / "gravik-launcher").string(), "--where"}, desktop(), outputFolder("terminal"),
                                 true, error))
        << error;
    EXPECT_EQ(onTerminal.wait(60s), std::optional<int>(0)) << onTerminal.err();
    EXPECT_FALSE(fs::exists(log())) << readFile(log());
}

} // namespace
} // namespace gravik
