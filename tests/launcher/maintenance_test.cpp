// Checking, mending and removing an installation through the real launcher: only the
// damaged files are written again, only what the launcher installed is removed, and
// nothing outside the install folder is ever touched, whatever the list or a link says.

#include "tests/launcher/maintenance_fixture.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gravik {
namespace {

using namespace test::maintenance;

// Each kind of damage is named with the command that mends it; the repair writes only
// that file again, and the installation verifies afterwards.
TEST_F(MaintenanceTest, VerifyNamesEachDamagedFileAndRepairMendsOnlyIt)
{
    // One installation serves all three cases, each damaging a different file and repairing it
    // before the next case.
    install(usaImage());
    const struct {
        const char* kind;
        std::function<void(const fs::path&)> damage;
        const char* label;
    } cases[] = {
        {"one flipped byte",
         [](const fs::path& file) {
             std::string bytes = readFile(file);
             // Flipping the lowest bit of the middle byte keeps the size, so only a check of the
             // content can notice it.
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
             writeFile(file, bytes);
         },
         "Changed: "},
        {"deleted", [](const fs::path& file) { fs::remove(file); }, "Missing: "},
        {"truncated", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1); }, "Changed: "},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The index runs 0, 7 and 14 among files of at least two bytes, so each case damages its
        // own file.
        const std::string name = listedFile(n++ * 7);
        const std::string original = readFile(assets() / name);
        // The snapshot is taken before the damage, so it holds the file's original stamp.
        auto before = stamps(assets());
        c.damage(assets() / name);

        const test::RunResult verified = run({"--verify-install"});
        EXPECT_EQ(verified.status, 1);
        EXPECT_EQ(verified.out, "");
        // The expected error is the label, the quoted name, the count "1 of N", and the repair
        // command with the real launcher and install folder, followed by the log line.
        EXPECT_EQ(verified.err, c.label + std::string("\"") + name + "\"\n1 of " + std::to_string(listed().size()) +
                                    " game files are missing or damaged. Mend them from your disc image with:\n  \"" +
                                    launcher().string() + "\" --repair --rom YOUR-DISC-IMAGE --install-dir \"" +
                                    target().string() + "\"\n" + logLine());

        const test::RunResult repaired = repair(usaImage());
        EXPECT_EQ(repaired.status, 0) << repaired.err;
        EXPECT_NE(repaired.out.find("Repaired: \"" + name + "\"\nRepaired 1 of " + std::to_string(listed().size()) +
                                    " game files in \"" + assets().string() + "\".\n"),
                  std::string::npos)
            << repaired.out;
        EXPECT_EQ(readFile(assets() / name), original);

        // Every other file is the very same file, untouched; only the list is new.
        auto after = stamps(assets());
        // The damaged file and the file list are dropped from both snapshots. Every remaining file
        // must keep its inode and time, so none was written again or replaced.
        for (auto* stampsOf : {&before, &after}) {
            stampsOf->erase(name);
            stampsOf->erase(std::string(FILE_LIST_NAME));
        }
        EXPECT_EQ(after, before);
        expectVerifies();
    }
}

// Many damaged files: the first 20 by name, then a count, in the check and the repair
// alike; an image of another disc mends nothing.
TEST_F(MaintenanceTest, ManyDamagedFilesAreCountedAndAnotherDiscIsRefused)
{
    install(usaImage());
    const std::vector<ListedFile> files = listed();
    // Twenty-five files are removed, more than the 20 the output names.
    ASSERT_GT(files.size(), 25u);
    for (std::size_t i = 0; i < 25; ++i)
        fs::remove(assets() / files[i].path);
    const std::string total = std::to_string(files.size());

    const test::RunResult verified = run({"--verify-install"});
    EXPECT_EQ(verified.status, 1);
    // The 20th missing file (index 19) is the last one named, followed by "... and 5 more" because
    // 25 − 20 = 5.
    EXPECT_NE(verified.err.find("Missing: \"" + files[19].path + "\"\n... and 5 more.\n25 of " + total +
                                " game files are missing or damaged."),
              std::string::npos)
        << verified.err;
    // The 21st file must not appear anywhere in the output.
    EXPECT_EQ(verified.err.find(files[20].path), std::string::npos) << verified.err;

    const fs::path europe = dir() / "europe.iso";
    test::writeImage(sample::sampleDisc(sample::Region::Europe), europe);
    // The tree is taken before the refused repair, which must leave it exactly as it was.
    const std::set<std::string> damaged = treeOf(target());
    const test::RunResult refused = repair(europe);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("and this image is another disc."), std::string::npos) << refused.err;
    EXPECT_EQ(treeOf(target()), damaged);

    const test::RunResult repaired = repair(usaImage());
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_NE(repaired.out.find("Repaired: \"" + files[19].path + "\"\n... and 5 more.\nRepaired 25 of " + total),
              std::string::npos)
        << repaired.out;
    expectVerifies();
}

// An installation an older launcher made: verifying says how to make the list, and a
// repair makes it without rewriting any file.
TEST_F(MaintenanceTest, AnInstallationWithoutTheListGetsOneFromARepair)
{
    install(usaImage());
    const std::string list = readFile(assets() / FILE_LIST_NAME);
    // Removing the list makes the folder look like an installation made without one.
    fs::remove(assets() / FILE_LIST_NAME);

    const test::RunResult verified = run({"--verify-install"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.err.find("has no list of its game files"), std::string::npos) << verified.err;
    EXPECT_NE(verified.err.find(" --repair --rom YOUR-DISC-IMAGE --install-dir \"" + target().string() + "\""),
              std::string::npos)
        << verified.err;

    // This snapshot is taken after the list was removed, so it has no entry for the list. The list
    // is erased from the later snapshot too, and every game file must then be unchanged.
    const auto before = stamps(assets());
    const test::RunResult repaired = repair(usaImage());
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_NE(repaired.out.find("nothing needed mending (the list of the game files is written now).\n"),
              std::string::npos)
        << repaired.out;
    // The list the repair writes is byte for byte the one the install wrote.
    EXPECT_EQ(readFile(assets() / FILE_LIST_NAME), list);
    auto after = stamps(assets());
    after.erase(std::string(FILE_LIST_NAME));
    EXPECT_EQ(after, before);
    expectVerifies();
}

// The uninstall asks, and removes only once the answer is yes: with --yes, on a
// terminal, and never without someone to answer.
TEST_F(MaintenanceTest, UninstallKeepsThePlayersFilesAndAsksFirst)
{
    const fs::path image = usaImage();
    const std::string question = "Remove Mobrik from \"" + target().string() + "\"? [y/N] ";

    // No terminal and no dialog program: nobody answered, nothing goes.
    install(image);
    plantPlayersFiles();
    writeEntry();
    const std::set<std::string> installed = treeOf(target());
    // runProgram gives the launcher no terminal to ask on, so the question goes unanswered and the
    // uninstall fails with status 1.
    const test::RunResult unanswered = run({"--uninstall"});
    EXPECT_EQ(unanswered.status, 1);
    EXPECT_EQ(unanswered.err, NOTHING_REMOVED + logLine());
    EXPECT_EQ(treeOf(target()), installed);
    EXPECT_TRUE(fs::exists(menuEntry()));

    // Each answer is typed on a pseudo-terminal. "n" and the empty answer, which takes the default
    // N, must remove nothing. Only "y" removes.
    for (const std::string answer : {"n", "", "y"}) {
        SCOPED_TRACE("answer [" + answer + "]");
        // The argument and environment vectors are built by hand, because the child started by
        // forkpty must call execve itself.
        std::vector<std::string> argv = {launcher().string(), "--uninstall", "--install-dir", target().string()};
        const test::ExecVectors vectors(argv, environment());
        int master = -1;
        // Output buffers are flushed before the fork, so the child does not print the parent's
        // pending output a second time.
        std::fflush(nullptr);
        // forkpty gives the child the terminal as its input and output. The parent reads what the
        // child prints and types answers through master.
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::execve(vectors.argv()[0], vectors.argv(), vectors.envp());
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        std::string screen;
        bool answered = false;
        // The loop reads for up to 30 seconds and polls each second. A read giving 0 or an error,
        // which happens once the child has closed its side, ends the loop.
        for (const auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline;) {
            pollfd pfd = {master, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            screen.append(buffer, static_cast<std::size_t>(n));
            // The screen builds up across reads, because the question may arrive in pieces. The
            // answer is typed once, only after the whole question has appeared.
            if (!answered && screen.find(question) != std::string::npos) {
                const std::string keys = answer + "\n";
                ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
                answered = true;
            }
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(master);
        EXPECT_TRUE(answered) << screen;
        if (answer != "y") {
            // WEXITSTATUS is read as if the child exited normally. A child killed by a signal
            // would not give 1 or 0 here.
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_NE(screen.find("Nothing was removed."), std::string::npos) << screen;
            EXPECT_EQ(treeOf(target()), installed);
            EXPECT_TRUE(fs::exists(menuEntry()));
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
            expectOnlyPlayersFilesLeft();
            EXPECT_FALSE(fs::exists(menuEntry()));
        }
    }

    // A menu entry that starts another installation by now stays.
    fs::remove_all(target());
    install(image);
    plantPlayersFiles();
    const std::vector<std::uint8_t> pixels(4 * 4, 200);
    // The entry now starts a folder other than target(). An uninstall with --yes must leave it
    // byte for byte, while it still removes the installation.
    ASSERT_TRUE(writeMenuEntry(dataFolder(), dir() / "other", RgbaImage{2, 2, pixels}));
    const std::string otherEntry = readFile(menuEntry());
    const test::RunResult keptEntry = run({"--uninstall", "--yes"});
    EXPECT_EQ(keptEntry.status, 0) << keptEntry.err;
    EXPECT_EQ(readFile(menuEntry()), otherEntry);
    expectOnlyPlayersFilesLeft();

    // A script answers with --yes.
    fs::remove_all(target());
    install(image);
    plantPlayersFiles();
    writeEntry();
    const test::RunResult removed = run({"--uninstall", "--yes"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    const std::string kept =
        "Kept in \"" + target().string() + "\":\n  \"assets/dataDir/saves/slot1.sav\"\n  \"mobrik_settings.conf\"\n";
    EXPECT_NE(removed.out.find(kept), std::string::npos) << removed.out;
    expectOnlyPlayersFilesLeft();
    EXPECT_FALSE(fs::exists(menuEntry()));
}

// A forged list that names files outside the folder is refused as damaged before
// anything is opened or removed.
TEST_F(MaintenanceTest, AForgedListRemovesNothing)
{
    const fs::path outside = dir() / "outside.txt";
    // Three forged names are tried: one climbing out with "..", an absolute system path, and the
    // absolute path of a real file beside the install.
    for (const std::string& forged : std::vector<std::string>{"../outside.txt", "/etc/x", outside.string()}) {
        SCOPED_TRACE(forged);
        fs::remove_all(target());
        install(usaImage());
        writeFile(outside, "mine");
        const std::string list = readFile(assets() / FILE_LIST_NAME);
        // The forged line is appended after one line per listed file, so its number is one more
        // than the count of listed files.
        const std::size_t damagedLine = listed().size() + 1;
        writeFile(assets() / FILE_LIST_NAME,
                  list + fileListLine(forged, "0000000000000000000000000000000000000000000000000000000000000000"));
        const std::set<std::string> installed = treeOf(target());
        const std::string damaged = "The installation's file list is damaged: line " + std::to_string(damagedLine) +
                                    " is not a digest and a file inside assets.\n";

        const test::RunResult verified = run({"--verify-install"});
        EXPECT_EQ(verified.status, 1);
        EXPECT_TRUE(verified.err.starts_with(damaged)) << verified.err;
        const test::RunResult uninstalled = run({"--uninstall", "--yes"});
        EXPECT_EQ(uninstalled.status, 1);
        // The uninstall stops at the damaged list: the message, then "Nothing was removed.", with
        // the tree and the outside file unchanged.
        EXPECT_EQ(uninstalled.err, damaged + NOTHING_REMOVED + logLine());
        EXPECT_EQ(treeOf(target()), installed);
        EXPECT_EQ(readFile(outside), "mine");
    }
}

// A link inside assets, at a listed file or at one of its folders, leads out of the
// folder: the repair replaces it by the real file, the uninstall removes the link
// only, and the files outside survive both.
TEST_F(MaintenanceTest, ALinkOutOfTheFolderIsNeverFollowed)
{
    install(usaImage());
    // The fourth listed file of at least two bytes, which must sit in a subfolder so that the
    // folder case has a folder to link.
    const std::string name = listedFile(3, 2);
    const std::string original = readFile(assets() / name);
    const fs::path outside = dir() / "elsewhere";
    const fs::path folderOf = fs::path(name).parent_path();
    ASSERT_FALSE(folderOf.empty());

    const auto plantFileLink = [&] {
        fs::create_directories(outside);
        // The outside file holds other bytes than the listed one, so reading through the link
        // would give different content.
        writeFile(outside / "file", "mine");
        fs::remove(assets() / name);
        fs::create_symlink(outside / "file", assets() / name);
    };
    // The file's folder moved out and linked back: the same names, reached through it.
    const auto plantFolderLink = [&] {
        // The old outside folder goes first, so the rename finds nothing in its way.
        fs::remove_all(outside);
        fs::rename(assets() / folderOf, outside);
        fs::create_directory_symlink(outside, assets() / folderOf);
    };
    const struct {
        const char* kind;
        std::function<void()> plant;
        fs::path survivor;
        fs::path link;
    } cases[] = {
        {"a link at a listed file", plantFileLink, outside / "file", assets() / name},
        {"a link at a listed file's folder", plantFolderLink, outside / fs::path(name).filename(), assets() / folderOf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        c.plant();
        const std::string survivorBytes = readFile(c.survivor);
        const std::set<std::string> outsideTree = treeOf(outside);

        const test::RunResult verified = run({"--verify-install"});
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.err.find("leads through a link, out of the game data folder."), std::string::npos)
            << verified.err;

        const test::RunResult repaired = repair(usaImage());
        EXPECT_EQ(repaired.status, 0) << repaired.err;
        // The repair puts the real file or folder where the link was and writes nothing through
        // the link.
        EXPECT_FALSE(fs::is_symlink(c.link));
        EXPECT_EQ(readFile(assets() / name), original);
        EXPECT_EQ(readFile(c.survivor), survivorBytes);
        EXPECT_EQ(treeOf(outside), outsideTree);
        expectVerifies();

        // The link is planted again so that the uninstall meets it too. The uninstall must remove
        // the link, not what it leads to.
        c.plant();
        const test::RunResult uninstalled = run({"--uninstall", "--yes"});
        EXPECT_EQ(uninstalled.status, 0) << uninstalled.err;
        EXPECT_FALSE(fs::exists(assets() / FILE_LIST_NAME));
        EXPECT_FALSE(fs::is_symlink(assets() / name));
        EXPECT_EQ(readFile(c.survivor), survivorBytes);
        EXPECT_EQ(treeOf(outside), outsideTree);

        // Each case starts from a fresh install with no outside folder.
        fs::remove_all(target());
        fs::remove_all(outside);
        install(usaImage());
    }
}

// A repair stopped with ^C while it writes the new file leaves the old file or the new
// one and no temporary: the next repair finishes the work.
TEST_F(MaintenanceTest, AnInterruptedRepairIsRunAgain)
{
    // The big image gives a large movie file, so a repair writing it takes long enough to be
    // stopped.
    install(bigImage());
    const std::string movie = "dataDir/movie/intro.mov";
    const fs::path folder = assets() / "dataDir" / "movie";
    {
        // Opening for both input and output does not truncate, so only the byte at the middle of
        // the movie changes.
        std::fstream file(assets() / movie, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(MOVIE_SIZE / 2);
        file.put('\x5a');
    }
    ASSERT_NE(run({"--verify-install"}).status, 0);

    test::BackgroundProgram repairing;
    const std::vector<std::string> argv = {launcher().string(), "--repair", "--rom", bigImage().string(),
                                           "--skip-verify", "--install-dir", target().string()};
    // The launcher is stopped as soon as a non-empty temporary ".intro.mov." file exists, which
    // means the repair is in the middle of writing the new copy.
    startAndStopWhen(repairing, argv, [&](pid_t) {
        for (const auto& name : namesIn(folder)) {
            std::error_code ec;
            if (name.starts_with(".intro.mov.") && fs::file_size(folder / name, ec) > 0 && !ec)
                return true;
        }
        return false;
    });
    // The expected status is 128 plus SIGINT's number 2, which is 130.
    EXPECT_EQ(signalAndWait(repairing, SIGINT), 128 + SIGINT) << repairing.out() << repairing.err();
    // Only the movie file remains in its folder, and the temporary file is gone.
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"intro.mov"});
    EXPECT_TRUE(tmpEntries().empty());

    // The second argument adds --skip-verify, as in the interrupted run.
    const test::RunResult repaired = repair(bigImage(), true);
    EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    EXPECT_NE(repaired.out.find("Repaired: \"" + movie + "\"\n"), std::string::npos) << repaired.out;
    expectVerifies();
}

// Where things are, for a complete installation and for a folder without one.
TEST_F(MaintenanceTest, WhereNamesTheFoldersInUse)
{
    // The text is split on line feeds, and a final line feed adds no empty line. For example,
    // "a\nb\n" gives "a" and "b": start moves 0 to 2 to 4, and 4 equals the size.
    const auto linesOf = [](const std::string& text) {
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    };
    const std::string entry = "\"" + menuEntry().string() + "\"";
    const std::string icon = "\"" + (dataFolder() / "icons/hicolor/64x64/apps/open-gravik-mobrik.png").string() + "\"";

    // The install folder exists but holds nothing.
    fs::create_directories(target());
    const test::RunResult empty = run({"--where"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(linesOf(empty.out),
              (std::vector<std::string>{
                  "Install folder: \"" + target().string() + "\" (no installation)",
                  "Settings file: \"" + (target() / "mobrik_settings.conf").string() + "\" (not there)",
                  "Menu entry: " + entry + " (not there)",
                  "Menu icon: " + icon + " (not there)",
                  "Logs: \"" + (dir() / "home" / ".local" / "state" / "gravik-launcher" / "logs").string() +
                      "\" (not there)",
                  "Steam: no installation with a signed-in account found",
                  "Temporary folder for conversions: \"" + tmp().string() + "\"",
                  "dolphin-tool: none found (optional: the launcher reads RVZ, WIA and GCZ itself; --dolphin-tool PATH "
                  "converts with one instead)",
              }));

    install(usaImage());
    plantPlayersFiles();
    writeEntry();
    // With a dolphin-tool given, there are exactly eight lines. The Steam line and the
    // temporary-folder line (5 and 6) depend on the host and are not compared.
    const test::RunResult full = run({"--where", "--dolphin-tool", REAL_DOLPHIN_TOOL.string()});
    EXPECT_EQ(full.status, 0) << full.err;
    const std::vector<std::string> lines = linesOf(full.out);
    ASSERT_EQ(lines.size(), 8u) << full.out;
    EXPECT_TRUE(lines[0].starts_with("Install folder: \"" + target().string() + "\" (a complete installation of "))
        << lines[0];
    EXPECT_EQ(lines[1], "Settings file: \"" + (target() / "mobrik_settings.conf").string() + "\" (present)");
    EXPECT_EQ(lines[2], "Menu entry: " + entry + " (present)");
    EXPECT_EQ(lines[3], "Menu icon: " + icon + " (present)");
    // The install's log is there, but --where itself writes none.
    EXPECT_EQ(lines[4], "Logs: \"" + (dir() / "home" / ".local" / "state" / "gravik-launcher" / "logs").string() +
                            "\" (present)");
    EXPECT_EQ(lines[7], "dolphin-tool: \"" + REAL_DOLPHIN_TOOL.string() + "\"");
}

// Run from the package folder, which holds no installation, the maintenance commands
// take the one installation known elsewhere (the list of where installs went, or the
// menu entry's folder) and say so; with several they name them all and ask which.
TEST_F(MaintenanceTest, CommandsRunFromThePackageFindTheInstallationKnownElsewhere)
{
    install(usaImage());
    const fs::path list = dir() / "home" / ".local" / "state" / "gravik-launcher" / "installations";
    // Every command run without --install-dir must first say which installation it took.
    const std::string using_ = "Using the installation in \"" + target().string() +
                               "\" (the launcher's own folder holds none; give --install-dir for another).\n";
    const auto writeList = [&](const std::string& text) {
        fs::create_directories(list.parent_path());
        writeFile(list, text);
    };
    const auto fromPackage = [&](std::vector<std::string> options) {
        // No --install-dir is given, so the launcher looks at its own folder first and then
        // elsewhere.
        options.insert(options.begin(), launcher().string());
        return test::runProgram(options, environment());
    };

    const struct {
        const char* how;
        std::function<void()> tell;
    } known[] = {
        {"the menu entry", [&] { writeEntry(); }},
        {"the list", [&] { writeList("# where\n" + target().string() + "\n"); }},
        {"both, the entry through a link", [&] {
             fs::create_directory_symlink(target(), dir() / "link");
             ASSERT_TRUE(
                 writeMenuEntry(dataFolder(), dir() / "link", RgbaImage{1, 1, std::vector<std::uint8_t>(4, 1)}));
             // The entry reaches target() through a link while the list names it directly. Both
             // lead to one folder, so they count as a single installation.
             writeList(target().string() + "\n");
         }},
    };
    for (const auto& k : known) {
        SCOPED_TRACE(k.how);
        // The menu entry, the list and the link from the previous case are cleared, so each case
        // tells of the installation in one way only.
        fs::remove_all(dir() / "home");
        fs::remove(dir() / "link");
        k.tell();
        const test::RunResult where = fromPackage({"--where"});
        EXPECT_EQ(where.status, 0) << where.err;
        EXPECT_TRUE(where.out.starts_with(using_ + "Install folder: \"" + target().string() +
                                          "\" (a complete installation of "))
            << where.out;
        const test::RunResult verified = fromPackage({"--verify-install"});
        EXPECT_EQ(verified.status, 0) << verified.err;
        EXPECT_EQ(verified.out, using_ + "All " + std::to_string(listed().size()) + " game files are intact in \"" +
                                    assets().string() + "\".\n");
    }

    // A second installation, which the list names too: nothing is done to either.
    const fs::path second = dir() / "second";
    std::vector<std::string> installSecond = arguments(usaImage());
    installSecond[4] = second.string();
    ASSERT_EQ(test::runProgram(installSecond, environment()).status, 0);
    // The list names the second folder first, and the refusal lists both in that same order.
    writeList(second.string() + "\n" + target().string() + "\n");
    const std::set<std::string> before = treeOf(target());
    for (const char* task : {"--where", "--verify-install", "--repair", "--uninstall"}) {
        SCOPED_TRACE(task);
        // --yes and --rom are given to every task, so nothing but the second installation can stop
        // the command.
        const test::RunResult refused = fromPackage({task, "--yes", "--rom", usaImage().string()});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "Mobrik is installed in more than one folder, and the launcher's own folder holds none:\n"
                               "  \"" + second.string() + "\"\n  \"" + target().string() +
                                   "\"\nName the one you mean with --install-dir, for example:\n  \"" +
                                   launcher().string() + "\" " + task + " --install-dir \"" + second.string() + "\"\n" +
                                   (task == std::string("--where") ? "" : logLine()));
    }
    EXPECT_EQ(treeOf(target()), before);
    EXPECT_TRUE(fs::exists(second / "assets"));

    // Once the second is gone, the first is the one; its uninstall forgets it.
    const test::RunResult removedSecond =
        test::runProgram({launcher().string(), "--uninstall", "--yes", "--install-dir", second.string()}, environment());
    EXPECT_EQ(removedSecond.status, 0) << removedSecond.err;
    // Uninstalling the second folder drops it from the list, which leaves target() as the only
    // known installation.
    EXPECT_EQ(readFile(list).find(second.string()), std::string::npos) << readFile(list);
    const test::RunResult removed = fromPackage({"--uninstall", "--yes"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(removed.out.starts_with(using_ + "Removed Mobrik from \"" + target().string() + "\"")) << removed.out;
    EXPECT_EQ(readFile(list).find(target().string()), std::string::npos) << readFile(list);
}

// The list is anyone's to edit: whatever it holds, nothing crashes, and only a folder
// with an installation of ours is ever taken from it.
TEST_F(MaintenanceTest, AHostileListOfInstallationsIsPassedOver)
{
    // An installation a careless reader of the list would take for one named there.
    install(usaImage());
    const fs::path state = dir() / "home" / ".local" / "state" / "gravik-launcher";
    const fs::path list = state / "installations";
    // This folder is neither empty nor an installation. It must not be touched whatever the list
    // says.
    fs::create_directories(dir() / "someone-elses");
    writeFile(dir() / "someone-elses" / "file", "x");
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"folders without an installation", [&] {
             // Existing folders, including / and the test folder, none holding an installation,
             // plus one missing folder.
             writeFile(list, "/\n/usr\n" + dir().string() + "\n" + (dir() / "someone-elses").string() + "\n" +
                                 (dir() / "missing").string() + "\n");
         }},
        {"names that are no plain absolute folders", [&] {
             // A relative name, a name with "..", one with a control byte, empty lines, and a name
             // of 5000 slashes.
             writeFile(list, "relative/install\n" + target().string() + "/../install\n" + target().string() +
                                 "\x01\n\n\n" + std::string(5000, '/') + "x\n");
         }},
        {"binary noise", [&] {
             std::string noise;
             // 70000 generated bytes with no line structure.
             for (int i = 0; i < 70000; ++i)
                 noise += static_cast<char>((i * 7919) % 256);
             writeFile(list, noise);
         }},
        {"a folder", [&] { fs::create_directories(list); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0); }},
        {"a link to itself", [&] { fs::create_symlink(list, list); }},
    };
    // With nothing usable in the list, the launcher reports the default data folder under HOME, so
    // the hostile names were all passed over.
    const std::string nothing = "There is no complete installation of Mobrik in \"" +
                                (dir() / "home" / ".local" / "share" / "mobrik-native").string() + "\".\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(state);
        fs::create_directories(state);
        c.make();
        // No --install-dir is given, so only the list could name another folder.
        const test::RunResult verified = test::runProgram({launcher().string(), "--verify-install"}, environment());
        EXPECT_EQ(verified.status, 1);
        EXPECT_EQ(verified.out, "");
        EXPECT_EQ(verified.err, nothing + logLine());
    }
    // The other folder still holds exactly its one file.
    EXPECT_EQ(treeOf(dir() / "someone-elses"), std::set<std::string>{"file"});
}

} // namespace
} // namespace gravik
