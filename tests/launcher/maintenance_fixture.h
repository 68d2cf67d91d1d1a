/*
 * Helpers for tests that install the game with the real launcher and then check, repair or
 * uninstall it. stamps and treeOf take snapshots of a folder, so a test can compare what a run
 * left with what was there before. MaintenanceTest adds to LauncherRunTest the paths of the
 * installed assets and the menu entry, plus wrappers that run the launcher against target(). A
 * test calls install first, because listed and listedFile read the file list that the install
 * writes.
 */
#pragma once

// An installation made by the real launcher, and the means to look at what a check,
// a repair or an uninstall left of it.

#include "base/file_list.h"
#include "install/menu_entry.h"
#include "install/png_file.h"
#include "tests/launcher/launcher_run.h"

#include <sys/stat.h>

#include <map>

namespace gravik::test::maintenance {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::launcher_run;
using test::readFile;
using test::writeFile;

// The exact error text of an uninstall that removed nothing, which tests compare just before the
// log line.
inline const std::string NOTHING_REMOVED = "Nothing was removed.\n";

// A file's identity and modification time. A file that is replaced by a new one, or written again,
// differs in at least one of them.
struct Stamp {
    ino_t inode = 0;
    std::int64_t modified = 0; // nanoseconds
    bool operator==(const Stamp&) const = default;
};

// Every plain file below the folder with its inode and modification time.
inline std::map<std::string, Stamp> stamps(const fs::path& folder)
{
    std::map<std::string, Stamp> result;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        // lstat does not follow links, so links and folders are left out and only regular files
        // are recorded, keyed by their path relative to the folder.
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            result[entry.path().lexically_relative(folder).string()] = {
                info.st_ino, std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
    }
    return result;
}

// Every name below the folder (links not followed), '/'-separated and relative.
inline std::set<std::string> treeOf(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    // The error-code form stops at the first error instead of throwing, so a missing folder gives
    // an empty set. Links to folders are listed but not entered.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().lexically_relative(folder).string());
    return names;
}

class MaintenanceTest : public LauncherRunTest {
protected:
    fs::path assets() const { return target() / "assets"; }
    fs::path dataFolder() const { return dir() / "home" / ".local" / "share"; }
    fs::path menuEntry() const { return dataFolder() / "applications" / "open-gravik-mobrik.desktop"; }

    test::RunResult run(std::vector<std::string> options)
    {
        // The launcher goes first and "--install-dir target()" last, so every call made through
        // run addresses the test's installation.
        options.insert(options.begin(), launcher().string());
        options.insert(options.end(), {"--install-dir", target().string()});
        return test::runProgram(options, environment());
    }

    test::RunResult repair(const fs::path& image, bool skipVerify = false)
    {
        std::vector<std::string> options = {"--repair", "--rom", image.string()};
        if (skipVerify)
            options.push_back("--skip-verify");
        return run(options);
    }

    void install(const fs::path& image)
    {
        const test::RunResult installed = test::runProgram(arguments(image), environment());
        // An ASSERT in this helper ends only the helper. The calling test goes on, but the failure
        // is still recorded.
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        ASSERT_TRUE(fs::exists(assets() / FILE_LIST_NAME));
    }

    std::vector<ListedFile> listed() const
    {
        std::vector<ListedFile> files;
        std::string error;
        // A list that fails to parse is recorded as a failure, and whatever was parsed is still
        // returned.
        EXPECT_TRUE(parseFileList(readFile(assets() / FILE_LIST_NAME), files, error)) << error;
        return files;
    }

    // A listed file of at least `size` bytes, the n-th one of them.
    std::string listedFile(std::size_t n, std::uintmax_t size = 2)
    {
        for (const ListedFile& file : listed())
            if (fs::file_size(assets() / file.path) >= size && n-- == 0)
                return file.path;
        ADD_FAILURE() << "no such listed file";
        // An empty name is returned when no file matches, after the failure has been recorded.
        return {};
    }

    void expectVerifies()
    {
        const test::RunResult verified = run({"--verify-install"});
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        // The count in the message must equal the number of lines in the file list.
        EXPECT_EQ(verified.out, "All " + std::to_string(listed().size()) + " game files are intact in \"" +
                                    assets().string() + "\".\n");
    }

    // The settings file and a save, which an uninstall keeps.
    void plantPlayersFiles()
    {
        writeFile(target() / "mobrik_settings.conf", "fullscreen=1\n");
        fs::create_directories(assets() / "dataDir" / "saves");
        writeFile(assets() / "dataDir" / "saves" / "slot1.sav", "level 7");
    }

    void expectOnlyPlayersFilesLeft()
    {
        // The exact tree: everything the install put there, the file list included, must be gone.
        EXPECT_EQ(treeOf(target()), (std::set<std::string>{"mobrik_settings.conf", "assets", "assets/dataDir",
                                                            "assets/dataDir/saves", "assets/dataDir/saves/slot1.sav"}));
        EXPECT_EQ(readFile(target() / "mobrik_settings.conf"), "fullscreen=1\n");
        EXPECT_EQ(readFile(assets() / "dataDir" / "saves" / "slot1.sav"), "level 7");
    }

    void writeEntry()
    {
        // 16 bytes make the 2 by 2 RGBA image, four bytes per pixel.
        const std::vector<std::uint8_t> pixels(4 * 4, 200);
        ASSERT_TRUE(writeMenuEntry(dataFolder(), target(), RgbaImage{2, 2, pixels}));
        ASSERT_TRUE(fs::exists(menuEntry()));
    }
};

} // namespace gravik::test::maintenance
