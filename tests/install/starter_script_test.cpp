/*
 * Checks writeStarterScript, which writes a fixed nine-line shell script under a given name. The
 * script finds its own real folder and runs the matching .real program through the loader in the
 * lib folder. The expected text is built here, so any change to the script's lines must be made in
 * both places.
 */
#include "install/starter_script.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>

namespace gravik {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;

using StarterScriptTest = test::TempFolderTest;

// The script resolves $0 through PATH and readlink to find its folder. When lib is missing, it
// falls back to a lib.partial.* folder holding the lib marker or a lib.old.* folder holding the
// loader, so a start during a lib swap still finds one.
std::string expectedScript(const std::string& name)
{
    return "#!/bin/sh\n"
           "self=$0\n"
           "case \"$self\" in */*) ;; *) self=$(command -v -- \"$self\" 2>/dev/null || printf '%s' \"$self\");; esac\n"
           "if command -v readlink >/dev/null 2>&1; then self=$(readlink -f \"$self\"); fi\n"
           "here=$(CDPATH= cd -- \"$(dirname -- \"$self\")\" && pwd)\n"
           "export MOBRIK_EXECUTABLE_PATH=\"$here/" +
           name +
           ".real\"\n"
           "lib=\"$here/lib\"\n"
           "[ -d \"$lib\" ] || for aside in \"$lib\".partial.*/.gravik-launcher-lib \"$lib\".old.*/ld-linux-x86-64.so.2; "
           "do [ -f \"$aside\" ] && lib=${aside%/*} && break; done\n"
           "exec \"$lib/ld-linux-x86-64.so.2\" --library-path \"$lib\" \"$here/" +
           name + ".real\" \"$@\"\n";
}

TEST_F(StarterScriptTest, WritesTheNineLinesExecutable)
{
    const mode_t old = ::umask(022);
    for (const std::string name : {"gravik", "gravik-launcher"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(writeStarterScript(dir(), name));
        EXPECT_EQ(readFile(dir() / name), expectedScript(name));
        // With umask 022 a newly written script is 0755.
        EXPECT_EQ(fs::status(dir() / name).permissions(), fs::perms(0755));
    }
    ::umask(old);
}

TEST_F(StarterScriptTest, ReplacesWhatWasThere)
{
    // A longer old script and a plain program both end up as exactly the nine lines.
    writeFile(dir() / "gravik", expectedScript("gravik") + std::string(10000, '#'));
    writeFile(dir() / "gravik-launcher", std::string("\x7f" "ELF") + std::string(50000, '\0'));
    fs::permissions(dir() / "gravik-launcher", fs::perms(0700));
    ASSERT_TRUE(writeStarterScript(dir(), "gravik"));
    ASSERT_TRUE(writeStarterScript(dir(), "gravik-launcher"));
    EXPECT_EQ(readFile(dir() / "gravik"), expectedScript("gravik"));
    EXPECT_EQ(readFile(dir() / "gravik-launcher"), expectedScript("gravik-launcher"));
    // The old file's 0700 becomes 0711: group and other gain execute, while the read and write
    // bits the old mode lacked stay off.
    EXPECT_EQ(fs::status(dir() / "gravik-launcher").permissions(), fs::perms(0711));
}

TEST_F(StarterScriptTest, FailsWhereNoFileCanBeWritten)
{
    EXPECT_FALSE(writeStarterScript(dir() / "missing", "gravik"));
    fs::create_directory(dir() / "gravik");
    // A folder at the script's name makes the write fail.
    EXPECT_FALSE(writeStarterScript(dir(), "gravik"));
}

} // namespace
} // namespace gravik
