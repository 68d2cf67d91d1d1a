#include "tests/support/test_support.h"

namespace gravik {
namespace {

namespace fs = std::filesystem;

using PackageLocationsTest = test::TempFolderTest;

// The starter script exports the .real program's path, and the launcher's code takes
// its package folder from it, not from the loader that /proc/self/exe names.
TEST_F(PackageLocationsTest, StarterScriptLeadsTheLauncherToItsPackageFolder)
{
    const fs::path package = dir() / "my games" / "open gravik";
    fs::create_directories(package.parent_path());
    fs::copy(fs::path(GRAVIK_PACKAGE_DIR) / "open-gravik", package, fs::copy_options::recursive);
    fs::copy_file(GRAVIK_PROBE_PATH, package / "gravik-launcher.real", fs::copy_options::overwrite_existing);
    fs::create_directories(dir() / "elsewhere");
    fs::create_symlink(package / "gravik-launcher", dir() / "elsewhere" / "launcher");

    const std::string expected = "executable " + (package / "gravik-launcher.real").string() + "\npackage folder " +
                                 package.string() + "\n";
    for (const std::string& program : {(package / "gravik-launcher").string(), (dir() / "elsewhere" / "launcher").string()}) {
        SCOPED_TRACE(program);
        const auto run = test::runProgram({program}, {"GRAVIK_EXECUTABLE_PATH", "MOBRIK_EXECUTABLE_PATH"}, dir());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
    }

    // The first choice still wins over what the script exports.
    const auto run = test::runProgram({(package / "gravik-launcher").string()}, {"GRAVIK_EXECUTABLE_PATH=/x/y"});
    EXPECT_EQ(run.out, "executable /x/y\npackage folder /x\n");
}

} // namespace
} // namespace gravik
