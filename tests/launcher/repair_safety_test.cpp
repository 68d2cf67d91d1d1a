// A repair through the real launcher: what a killed one leaves is swept by the next
// command, it mends only a folder that holds an installation (its lost markers
// included), and it writes only into the folder it checked, whatever is swapped in.

#include "tests/launcher/maintenance_fixture.h"

#include <sys/stat.h>

#include <map>

namespace gravik {
namespace {

using namespace test::maintenance;

const std::string SWEPT = "Removed the leftovers of an interrupted installation: ";

class RepairSafetyTest : public MaintenanceTest {
protected:
    const std::string movie = "dataDir/movie/intro.mov";

    fs::path movieFolder() const { return assets() / "dataDir" / "movie"; }

    std::vector<std::string> repairArguments(const fs::path& image) const
    {
        return {launcher().string(), "--repair", "--rom", image.string(), "--skip-verify", "--install-dir",
                target().string()};
    }

    // The big disc installed, its movie damaged, and a repair of it stopped while it
    // writes the movie's new copy; gives the copy's path.
    fs::path startRepairStoppedMidFile(test::BackgroundProgram& repairing)
    {
        install(bigImage());
        {
            std::fstream file(assets() / movie, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(MOVIE_SIZE / 2);
            file.put('\x5a');
        }
        fs::path copy;
        startAndStopWhen(repairing, repairArguments(bigImage()), [&](pid_t) {
            for (const auto& name : namesIn(movieFolder())) {
                std::error_code ec;
                if (name.starts_with(".intro.mov.gravik-repair.") && fs::file_size(movieFolder() / name, ec) > 0 &&
                    !ec) {
                    copy = movieFolder() / name;
                    return true;
                }
            }
            return false;
        });
        return copy;
    }
};

// A repair killed mid-file leaves its copy of the file; whichever command comes next
// removes it and says so, and the uninstall does not keep it as the player's.
TEST_F(RepairSafetyTest, AKilledRepairsCopyIsSweptByTheNextCommand)
{
    const struct {
        const char* command;
        std::function<test::RunResult()> run;
    } cases[] = {
        {"verify", [&] { return run({"--verify-install"}); }},
        {"repair", [&] { return repair(bigImage(), true); }},
        {"uninstall", [&] { return run({"--uninstall", "--yes"}); }},
        {"install", [&] { return test::runProgram(arguments(bigImage()), environment()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove_all(target());
        test::BackgroundProgram repairing;
        const fs::path copy = startRepairStoppedMidFile(repairing);
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(signalAndWait(repairing, SIGKILL), 128 + SIGKILL);
        ASSERT_TRUE(fs::exists(copy));

        const test::RunResult next = c.run();
        EXPECT_NE(next.out.find(SWEPT + "\"" + copy.string() + "\"\n"), std::string::npos) << next.out << next.err;
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(namesIn(movieFolder()), std::set<std::string>{"intro.mov"});
        if (std::string_view(c.command) == "uninstall") {
            // The damaged movie no longer holds what the list says, so it stays as the
            // player's; the copy does not.
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_NE(next.out.find("Kept in \"" + target().string() + "\":\n  \"assets/" + movie + "\"\n"),
                      std::string::npos)
                << next.out;
            EXPECT_EQ(treeOf(target()), (std::set<std::string>{"assets", "assets/dataDir", "assets/dataDir/movie",
                                                                "assets/" + movie}));
        }
        if (std::string_view(c.command) == "repair") {
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_NE(next.out.find("Repaired: \"" + movie + "\"\n"), std::string::npos) << next.out;
            expectVerifies();
        }
    }
}

// The copy of a repair that is still at work (stopped, and holding its lock) is left
// alone by a check and an install meanwhile, and the repair then finishes.
TEST_F(RepairSafetyTest, ALiveRepairsCopyIsLeftAlone)
{
    test::BackgroundProgram repairing;
    const fs::path copy = startRepairStoppedMidFile(repairing);
    ASSERT_FALSE(copy.empty());
    const std::uintmax_t size = fs::file_size(copy);

    for (const test::RunResult& meanwhile :
         {run({"--verify-install"}), test::runProgram(arguments(bigImage()), environment())}) {
        EXPECT_EQ(meanwhile.out.find(SWEPT), std::string::npos) << meanwhile.out;
        ASSERT_TRUE(fs::exists(copy));
        EXPECT_EQ(fs::file_size(copy), size);
    }

    EXPECT_EQ(signalAndWait(repairing, SIGCONT), 0) << repairing.out() << repairing.err();
    EXPECT_NE(repairing.out().find("Repaired: \"" + movie + "\"\n"), std::string::npos) << repairing.out();
    EXPECT_EQ(namesIn(movieFolder()), std::set<std::string>{"intro.mov"});
    expectVerifies();
}

// A folder without an installation is refused before any disc image is asked for or
// read (the one named here does not exist), and nothing is written into it.
TEST_F(RepairSafetyTest, AFolderWithoutAnInstallationIsNotRepaired)
{
    const std::string refused = "There is no installation of Mobrik in \"" + target().string() +
                                "\" to repair. Install it with:\n  \"" + launcher().string() +
                                "\" --rom YOUR-DISC-IMAGE --install-dir \"" + target().string() + "\"\n";
    const struct {
        const char* kind;
        std::function<void()> make;
    } folders[] = {
        {"no folder", [] {}},
        {"an empty folder", [&] { fs::create_directories(target()); }},
        {"an assets folder of the player's",
         [&] {
             fs::create_directories(assets() / "dataDir");
             writeFile(assets() / "notes.txt", "mine");
         }},
    };
    for (const auto& folder : folders) {
        for (const bool withImage : {true, false}) {
            SCOPED_TRACE(std::string(folder.kind) + (withImage ? ", an image named" : ", no image named"));
            fs::remove_all(target());
            folder.make();
            const bool existed = fs::exists(target());
            const std::set<std::string> before = treeOf(target());
            const test::RunResult repaired =
                withImage ? run({"--repair", "--rom", (dir() / "no-such.iso").string()}) : run({"--repair"});
            EXPECT_EQ(repaired.status, 1);
            EXPECT_EQ(repaired.out, "");
            EXPECT_EQ(repaired.err, refused + logLine());
            EXPECT_EQ(fs::exists(target()), existed);
            EXPECT_EQ(treeOf(target()), before);
        }
    }
}

// An installation that lost a marker gets it back as an install writes it, and the
// check and the start-up accept the folder again.
TEST_F(RepairSafetyTest, ARepairRestoresLostMarkers)
{
    const std::vector<std::vector<std::string>> lost = {
        {".mobrik-assets"}, {".mobrik-build"}, {".mobrik-assets", ".mobrik-build"}};
    for (const auto& markers : lost) {
        SCOPED_TRACE(markers.size() == 2 ? "both markers" : markers[0]);
        fs::remove_all(target());
        install(usaImage());
        std::map<std::string, std::string> contents;
        std::string restored;
        for (const std::string& marker : markers) {
            contents[marker] = readFile(assets() / marker);
            fs::remove(assets() / marker);
            restored += "Restored: \"" + marker + "\"\n";
        }

        const test::RunResult repaired = repair(usaImage());
        EXPECT_EQ(repaired.status, 0) << repaired.err;
        EXPECT_NE(repaired.out.find(restored + "All " + std::to_string(listed().size()) +
                                    " game files were intact; nothing needed mending.\n"),
                  std::string::npos)
            << repaired.out;
        for (const auto& [marker, content] : contents)
            EXPECT_EQ(readFile(assets() / marker), content) << marker;
        expectVerifies();
        // A start-up that found no game data would ask for a disc image, and without
        // one end with an error.
        const test::RunResult started = test::runProgram(
            {launcher().string(), "--install-dir", target().string(), "--extract-only"}, environment());
        EXPECT_EQ(started.status, 0) << started.out << started.err;
    }
}

// Every plain file below the folder with its content, and every other name.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> result;
    for (const std::string& name : treeOf(folder)) {
        struct stat info {};
        if (::lstat((folder / name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            result[name] = readFile(folder / name);
        else
            result[name] = "(not a plain file)";
    }
    return result;
}

// A folder inside assets swapped again and again for a link to a folder outside,
// while a repair mends a file in it: whether the repair succeeds or fails, nothing
// outside is written, the player's file of the same name least of all.
TEST_F(RepairSafetyTest, ARepairWritesOnlyIntoTheFolderItChecked)
{
    sample::Tree tree;
    // Each damaged file of the folder is one more write that could go astray.
    tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1}, {"dataDir/swap/victim.bin", 1u << 20, 2}};
    for (int i = 0; i < 8; ++i)
        tree.files.push_back({"dataDir/swap/other" + std::to_string(i) + ".bin", 65536, 3u + i});
    const fs::path image = dir() / "small.iso";
    test::writeImage(sample::layoutDisc(tree, "GKQE01", 1), image);
    install(image);

    const fs::path swapped = assets() / "dataDir" / "swap";
    const fs::path pristine = dir() / "pristine";
    const fs::path parked = dir() / "parked";
    const fs::path trash = dir() / "trash";
    const fs::path outside = dir() / "outside";
    fs::copy(swapped, pristine, fs::copy_options::recursive);
    fs::create_directories(outside / "sub");
    writeFile(outside / "victim.bin", "the player's own victim.bin");
    writeFile(outside / "sub" / "keep.txt", "mine");
    const auto outsideBefore = snapshot(outside);

    int roundsWritingOutside = 0;
    std::string firstDifference;
    for (int round = 0; round < 40; ++round) {
        fs::remove_all(swapped);
        fs::remove_all(parked);
        fs::remove_all(trash);
        fs::create_directories(trash);
        fs::copy(pristine, swapped, fs::copy_options::recursive);
        for (const auto& file : fs::directory_iterator(swapped)) {
            std::string bytes = readFile(file.path());
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
            writeFile(file.path(), bytes);
        }

        test::BackgroundProgram swapper;
        std::string error;
        ASSERT_TRUE(swapper.start({FOLDER_SWAPPER, swapped.string(), parked.string(), outside.string(), trash.string()},
                                  {}, dir(), false, error))
            << error;
        // Racing for sure once the link has been made.
        for (const auto deadline = std::chrono::steady_clock::now() + 30s; !fs::is_symlink(fs::symlink_status(parked));
             std::this_thread::sleep_for(1ms))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << swapper.err();
        const test::RunResult repaired = repair(image, true);
        ::kill(swapper.pid(), SIGKILL);
        swapper.wait(60s);

        const auto outsideAfter = snapshot(outside);
        if (outsideAfter != outsideBefore) {
            ++roundsWritingOutside;
            if (firstDifference.empty()) {
                firstDifference = "round " + std::to_string(round) + ":\n" + repaired.out + repaired.err;
                for (const auto& [name, content] : outsideAfter)
                    firstDifference += "  " + name + (outsideBefore.contains(name) &&
                                                              outsideBefore.at(name) == content
                                                          ? ""
                                                          : " (new or changed)") +
                                       "\n";
            }
            fs::remove_all(outside);
            fs::create_directories(outside / "sub");
            writeFile(outside / "victim.bin", "the player's own victim.bin");
            writeFile(outside / "sub" / "keep.txt", "mine");
        }
    }
    EXPECT_EQ(roundsWritingOutside, 0) << firstDifference;
}

} // namespace
} // namespace gravik
