/*
 * Tests installAssets, hasInstalledAssets and renameWithRetry. The run helper opens a disc image
 * as a DiscImage and calls installAssets with a progress callback that records each Step.
 * installAssets checks the disc, extracts it into a staging entry named assets.partial.<pid> in
 * the install folder, writes the marker files, and then renames the staging folder to assets. It
 * reports Extracting, one Entry per new whole percentage, Extracted, Finishing and Installed. The
 * tests check that bad discs are refused before anything is created, that failures clean up their
 * own staging folder, and that an existing assets folder or a staging entry it did not make is
 * left untouched. AssetsFaultTest runs the separate install helper program to test a full disk, a
 * killed install and installs running at the same time.
 */
#include "disc/assets.h"
#include "disc/disc_image.h"
#include "tests/disc/tree_check.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Files the install adds to the disc's tree. expectTree is told about them, so they are allowed
// beyond the disc's own entries.
const std::vector<std::string> MARKERS = {".mobrik-assets", ".mobrik-build", ".mobrik-files"};

std::string stagingName()
{
    // installAssets runs inside the test process, so its staging entry carries this process's pid.
    return "assets.partial." + std::to_string(::getpid());
}

// The least a disc needs to install: the game parameters and a little else.
sample::Tree miniTree()
{
    // One empty folder and three files. dataDir/parms/gamePrms.bin is the file that later checks
    // require as game data.
    sample::Tree tree;
    tree.folders = {"dataDir/cache"};
    tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1}, {"dataDir/sound/a.wav", 3000, 2}, {"opening.bnr", 600, 3}};
    return tree;
}

// One progress report; the defaulted == lets whole lists of steps be compared at once.
struct Step {
    AssetsStep step;
    unsigned percent;
    std::string text;
    bool operator==(const Step&) const = default;
};

class AssetsTest : public test::TempFolderTest {
protected:
    fs::path install() const { return dir() / "install"; }
    fs::path assets() const { return install() / "assets"; }

    // Revision 1 of GKQE01 is a supported disc, so images built here pass the disc check and reach
    // extraction.
    fs::path writeTreeImage(const sample::Tree& tree, const std::string& name = "disc.iso")
    {
        const fs::path path = dir() / name;
        test::writeImage(sample::layoutDisc(tree, "GKQE01", 1), path);
        return path;
    }

    // Runs installAssets on the image opened as the launcher opens it, keeping every
    // step it reported; `also` sees each step too. It never writes to the console.
    bool run(const fs::path& image, std::string& error, std::vector<Step>& steps, const AssetsProgress& also = {},
             const fs::path& folder = {})
    {
        // Cleared first, so a failed open leaves no steps from an earlier call.
        steps.clear();
        DiscImage opened;
        if (!opened.open(image, error))
            return false;
        testing::internal::CaptureStdout();
        // An empty folder argument means the fixture's install() folder.
        const bool installed = installAssets(
            opened, folder.empty() ? install() : folder, error,
            [&](AssetsStep step, unsigned percent, const std::string& text) {
                steps.push_back({step, percent, text});
                if (also)
                    also(step, percent, text);
            });
        // installAssets must print nothing on standard output when a progress callback is given.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        return installed;
    }
};

// The entries' percentages reported, in order.
std::vector<Step> entries(const std::vector<Step>& steps)
{
    std::vector<Step> found;
    for (const Step& step : steps)
        if (step.step == AssetsStep::Entry)
            found.push_back(step);
    return found;
}

TEST_F(AssetsTest, InstallsEachSupportedDiscWithItsMarkers)
{
    const struct {
        sample::Region region;
        std::string assetsMarker;
        std::string buildMarker;
    } discs[] = {
        {sample::Region::Usa, "GKQE01 revision=1\n", "gravik\n"},
        {sample::Region::Europe, "GKQP01 revision=0\n", "gravik-pal\n"},
    };
    for (const auto& disc : discs) {
        SCOPED_TRACE(disc.buildMarker);
        const fs::path image = dir() / "sample.iso";
        test::writeImage(sample::sampleDisc(disc.region), image);
        std::vector<Step> steps;
        std::string error = "before";
        // The install folder does not exist yet, nor do its parents.
        const fs::path folder = dir() / "new" / "install";
        // The folder and its parent do not exist yet, so success shows installAssets creates
        // missing parents.
        ASSERT_TRUE(run(image, error, steps, {}, folder)) << error;
        EXPECT_EQ(error, "before");

        test::expectTree(folder / "assets", sample::sampleTree(disc.region), MARKERS);
        EXPECT_EQ(test::readFile(folder / "assets/.mobrik-assets"), disc.assetsMarker);
        EXPECT_EQ(test::readFile(folder / "assets/.mobrik-build"), disc.buildMarker);
        // The list of the installed files checks with nothing but coreutils.
        const test::RunResult listed =
            test::runProgram({"/usr/bin/sha256sum", "--check", "--strict", "--quiet", ".mobrik-files"}, {},
                             folder / "assets");
        EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
        // The list leaves out the marker files themselves, since none of their names appears in
        // it.
        EXPECT_EQ(test::readFile(folder / "assets/.mobrik-files").find(".mobrik-"), std::string::npos);
        // The staging folder was renamed away, so nothing with its name is left in the install
        // folder.
        EXPECT_EQ(test::listTree(folder).count(stagingName()), 0u);
        EXPECT_TRUE(hasInstalledAssets(folder));

        // The start, each whole percentage once rising to 100, the end of the
        // extraction, the last step and the assets folder.
        ASSERT_EQ(steps.size(), 105u);
        EXPECT_EQ(steps.front(), (Step{AssetsStep::Extracting, 0, ""}));
        // The sample disc has many entries, but each percentage from 0 to 100 appears exactly
        // once. An entry is therefore reported only when it reaches a new whole percentage.
        for (unsigned i = 0; i <= 100; ++i) {
            EXPECT_EQ(steps[1 + i].step, AssetsStep::Entry);
            EXPECT_EQ(steps[1 + i].percent, i);
        }
        EXPECT_EQ(steps[102], (Step{AssetsStep::Extracted, 100, ""}));
        EXPECT_EQ(steps[103], (Step{AssetsStep::Finishing, 100, "Finishing installation..."}));
        EXPECT_EQ(steps[104], (Step{AssetsStep::Installed, 100, (folder / "assets").string()}));
        // Removed so the second disc installs into a folder that does not exist yet.
        fs::remove_all(dir() / "new");
    }
}

TEST_F(AssetsTest, EachEntryPercentageComesWithTheEntryThatReachedIt)
{
    const fs::path image = writeTreeImage(miniTree());
    std::vector<Step> steps;
    std::string error;
    // The seven percentages match entries done times 100 divided by seven, rounded down; for
    // example 3 × 100 / 7 = 42.86 becomes 42.
    ASSERT_TRUE(run(image, error, steps)) << error;
    // Seven entries after the root: 14, 28, 42, 57, 71, 85 and 100 percent.
    const std::vector<Step> expected = {
        {AssetsStep::Entry, 14, "dataDir"},
        {AssetsStep::Entry, 28, "dataDir/cache"},
        {AssetsStep::Entry, 42, "dataDir/parms"},
        {AssetsStep::Entry, 57, "dataDir/parms/gamePrms.bin"},
        {AssetsStep::Entry, 71, "dataDir/sound"},
        {AssetsStep::Entry, 85, "dataDir/sound/a.wav"},
        {AssetsStep::Entry, 100, "opening.bnr"},
    };
    EXPECT_EQ(entries(steps), expected);

    // Nobody listening is no failure.
    fs::remove_all(install());
    DiscImage opened;
    ASSERT_TRUE(opened.open(image, error)) << error;
    // An empty progress callback is allowed and the install still completes.
    EXPECT_TRUE(installAssets(opened, install(), error, {})) << error;
    EXPECT_TRUE(hasInstalledAssets(install()));
}

TEST_F(AssetsTest, RefusesUnreadableAndUnsupportedImagesBeforeCreatingAnything)
{
    // Seven bytes are too few for a GameCube disc.
    test::writeFile(dir() / "tiny.iso", "GKQE01\x01");
    // The same game id at revision 0 is not supported; the message lists the discs that are.
    sample::DiscImage other = sample::layoutDisc(miniTree(), "GKQE01", 0);
    test::writeImage(other, dir() / "other.iso");
    const struct {
        const char* image;
        std::string message;
    } cases[] = {
        {"missing.iso", "Could not open the disc image."},
        {"tiny.iso", "That file is too small to be a GameCube disc."},
        {"other.iso", "Unrecognised disc: GKQE01, revision 0.\n\nSupported discs:"
                      "\n  - Mobrik USA Rev. 1 (GKQE01, revision 1)"
                      "\n  - Mobrik Europa (En, Fr, De, Es, It) (GKQP01, revision 0)"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.image);
        std::string error;
        std::vector<Step> steps;
        EXPECT_FALSE(run(dir() / item.image, error, steps));
        EXPECT_EQ(error, item.message);
        EXPECT_TRUE(steps.empty());
        // The refusal comes before the install folder is created.
        EXPECT_FALSE(fs::exists(install()));
    }
}

TEST_F(AssetsTest, ExistingAssetsFolderIsNeverOverwritten)
{
    const fs::path image = writeTreeImage(miniTree());
    fs::create_directories(assets());
    test::writeFile(assets() / "keep.txt", "mine");
    std::string error;
    std::vector<Step> steps;
    // The check for an existing assets folder comes after the extraction, so the whole extraction
    // runs and is then discarded.
    EXPECT_FALSE(run(image, error, steps));
    EXPECT_EQ(error, "An assets folder already exists at " + assets().string() +
                         ". It will not be overwritten automatically.");
    // The extraction did run, and was thrown away.
    ASSERT_FALSE(entries(steps).empty());
    EXPECT_EQ(entries(steps).back().percent, 100u);
    // The last step is Extracted: no Finishing or Installed step follows the refusal.
    EXPECT_EQ(steps.back().step, AssetsStep::Extracted);
    // Only the user's folder is left, so the discarded staging folder was removed.
    EXPECT_EQ(test::listTree(install()), (std::set<std::string>{"assets", "assets/keep.txt"}));
    EXPECT_EQ(test::readFile(assets() / "keep.txt"), "mine");
}

// A staging entry already carrying this process's name is refused before extraction, whatever kind
// of entry it is. Nothing under dir() may change.
TEST_F(AssetsTest, LeftoverStagingItemStopsTheInstallAndIsLeftAlone)
{
    const fs::path image = writeTreeImage(miniTree());
    const fs::path staging = install() / stagingName();
    const fs::path elsewhere = dir() / "elsewhere";
    const std::string refused =
        "A temporary extraction already exists at " + staging.string() + ". Remove it by hand if nothing is using it.";
    const struct {
        const char* kind;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"folder",
         [&] {
             fs::create_directories(staging);
             test::writeFile(staging / "partial.bin", "left over");
         },
         refused},
        {"regular file", [&] { test::writeFile(staging, "a file"); }, refused},
        {"symbolic link to a folder",
         [&] {
             fs::create_directories(elsewhere);
             test::writeFile(elsewhere / "precious", "do not touch");
             fs::create_directory_symlink(elsewhere, staging);
         },
         refused},
        {"symbolic link loop", [&] { fs::create_symlink(staging.filename(), staging); },
         "Could not check for a temporary extraction at " + staging.string() + ": Too many levels of symbolic links"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.kind);
        fs::create_directories(install());
        item.make();
        // A snapshot of everything under dir(), including the link's target folder, to compare
        // after the refusal.
        const std::set<std::string> before = test::listTree(dir());
        std::string error;
        std::vector<Step> steps;
        EXPECT_FALSE(run(image, error, steps));
        EXPECT_EQ(error, item.message);
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(test::listTree(dir()), before);
        fs::remove_all(install());
    }
    // The link to a folder was not followed, so the file behind it survives.
    EXPECT_EQ(test::readFile(elsewhere / "precious"), "do not touch");
}

TEST_F(AssetsTest, FailedExtractionOrMissingGameDataLeavesOnlyTheInstallFolder)
{
    sample::Tree withoutParms = miniTree();
    withoutParms.files.erase(withoutParms.files.begin());
    sample::Tree parmsAsFolder = withoutParms;
    // Built from withoutParms, so gamePrms.bin exists only as a folder.
    parmsAsFolder.folders.push_back("dataDir/parms/gamePrms.bin");
    sample::Tree unsafe = miniTree();
    // The name sorts last, so files are already written before the unsafe name is reached; the
    // cleanup must remove them.
    unsafe.files.push_back({"zz/bad:name", 10, 4});

    const std::string missing = "The image does not contain the expected dataDir tree.";
    const struct {
        const char* rule;
        sample::Tree tree;
        std::string message;
    } cases[] = {
        {"no gamePrms.bin", withoutParms, missing},
        {"gamePrms.bin is a folder", parmsAsFolder, missing},
        {"unsafe name after files were written", unsafe,
         "Extraction failed: The disc's file table contains an unsafe or invalid file name."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.rule);
        const fs::path image = writeTreeImage(item.tree);
        std::string error;
        std::vector<Step> steps;
        EXPECT_FALSE(run(image, error, steps));
        EXPECT_EQ(error, item.message);
        EXPECT_TRUE(fs::is_directory(install()));
        // Each failure leaves the install folder existing but empty: the staging folder was
        // removed.
        EXPECT_TRUE(fs::is_empty(install()));
        fs::remove_all(install());
    }
}

TEST_F(AssetsTest, MarkerThatCannotBeWrittenFailsTheInstall)
{
    // The disc itself takes a marker's name with a folder: the install would end with
    // an assets folder that never counts as installed and blocks every later try.
    for (const char* marker : {".mobrik-assets", ".mobrik-build"}) {
        SCOPED_TRACE(marker);
        sample::Tree tree = miniTree();
        tree.folders.push_back(marker);
        const fs::path image = writeTreeImage(tree);
        std::string error;
        std::vector<Step> steps;
        EXPECT_FALSE(run(image, error, steps));
        // The marker cannot be written because the disc put a folder at its name. The staging
        // folder is removed, leaving the install folder empty.
        EXPECT_EQ(error, "Could not write the installation marker: Is a directory");
        EXPECT_TRUE(fs::is_empty(install()));
        fs::remove_all(install());
    }
}

TEST_F(AssetsTest, UncheckableAssetsPathFailsWithAMessage)
{
    const fs::path image = writeTreeImage(miniTree());
    fs::create_directories(install());
    // assets is a link to itself, so checking for an existing assets folder fails with ELOOP.
    fs::create_symlink("assets", assets());
    std::string error;
    std::vector<Step> steps;
    EXPECT_FALSE(run(image, error, steps));
    EXPECT_EQ(error, "Could not check for an existing assets folder at " + assets().string() +
                         ": Too many levels of symbolic links");
    // Only the looping link remains; no staging folder is left behind.
    EXPECT_EQ(test::listTree(install()), std::set<std::string>{"assets"});
}

TEST_F(AssetsTest, FailedMoveKeepsTheCompleteStagingFolder)
{
    // Something takes the assets name after the last check and before the move.
    const fs::path image = writeTreeImage(miniTree());
    // Finishing is reported after every check and before the rename. Creating assets here makes
    // the rename find the name taken.
    const AssetsProgress progress = [&](AssetsStep step, unsigned, const std::string&) {
        if (step == AssetsStep::Finishing)
            fs::create_directories(assets());
    };
    std::string error;
    std::vector<Step> steps;
    EXPECT_FALSE(run(image, error, steps, progress));
    const fs::path staging = install() / stagingName();
    // The rename fails with EEXIST even though the new assets folder is empty, so the move does
    // not replace an existing entry.
    EXPECT_EQ(error, "Could not finish the installation: File exists. Close programs using the install folder. "
                     "The extracted files remain at " +
                         staging.string() +
                         ". Choose another install folder, or remove that partial folder before trying again.");
    // The staging folder is kept complete, markers included, so the markers are written before the
    // move.
    test::expectTree(staging, miniTree(), MARKERS);
    EXPECT_TRUE(fs::is_empty(assets()));
}

// Makes renaming `source` fail with EBUSY (root: a mount on it) or EACCES (others:
// a read-only parent) until release() is called.
class RenameBlocker {
public:
    // A tmpfs mounted on the source makes its rename fail with EBUSY. If no mount was made and the
    // process is not root, the parent is made read-only instead; root is skipped because
    // permission checks do not stop it.
    explicit RenameBlocker(const fs::path& source) : m_mount(source, "size=1m"), m_parent(source.parent_path())
    {
        if (!m_mount.mounted() && ::geteuid() != 0)
            m_readOnly = ::chmod(m_parent.c_str(), 0555) == 0;
    }
    bool blocking() const { return m_mount.mounted() || m_readOnly; }
    // Tells which error renameWithRetry should give up with, matching the blocking method in use.
    std::errc expected() const
    {
        return m_mount.mounted() ? std::errc::device_or_resource_busy : std::errc::permission_denied;
    }
    // Unmounts and restores the parent's mode. Clearing m_readOnly lets release run again, as the
    // destructor does, without changing the mode a second time.
    void release()
    {
        m_mount.unmount();
        if (m_readOnly)
            ::chmod(m_parent.c_str(), 0755);
        m_readOnly = false;
    }
    // Releasing in the destructor unblocks the folder even if an assertion ends the test early.
    ~RenameBlocker() { release(); }

private:
    test::TmpfsMount m_mount;
    fs::path m_parent;
    bool m_readOnly = false;
};

TEST_F(AssetsTest, RenameWithRetryMovesOnlyOntoAFreeName)
{
    const fs::path source = dir() / "folder" / "source";
    const fs::path target = dir() / "folder" / "target";
    fs::create_directories(source);
    test::writeFile(source / "f", "data");

    // The target comes first in renameWithRetry's arguments; a missing source gives ENOENT.
    EXPECT_EQ(renameWithRetry(target, dir() / "folder" / "missing"), std::errc::no_such_file_or_directory);

    test::writeFile(target, "");
    const std::error_code taken = renameWithRetry(target, source);
    // An existing target, here even a plain file, is never replaced, and the source stays where it
    // was.
    EXPECT_EQ(taken, std::make_error_code(std::errc::file_exists));
    EXPECT_TRUE(fs::exists(source / "f"));
    fs::remove(target);

    // A false error_code means success: the folder and its contents now sit at the target.
    EXPECT_FALSE(renameWithRetry(target, source));
    EXPECT_EQ(test::readFile(target / "f"), "data");
    EXPECT_FALSE(fs::exists(source));
}

TEST_F(AssetsTest, RenameWithRetryWaitsOutABusyOrDeniedMove)
{
    const fs::path source = dir() / "folder" / "source";
    const fs::path target = dir() / "folder" / "target";
    fs::create_directories(source);
    test::writeFile(source / "f", "data");

    std::vector<std::chrono::milliseconds> waits;
    {
        // Blocked for good: five attempts, 250 + 500 + 750 + 1000 ms apart.
        RenameBlocker blocker(source);
        // Neither the mount nor the read-only parent can block the rename here, for example as
        // root without mount rights, so the test is skipped.
        if (!blocker.blocking())
            GTEST_SKIP() << "cannot make a rename fail with EBUSY or EACCES here";
        EXPECT_EQ(renameWithRetry(target, source, [&](std::chrono::milliseconds delay) { waits.push_back(delay); }),
                  blocker.expected());
        // The waits grow by 250 ms each time. After the fourth wait the fifth attempt fails too,
        // and that error is returned.
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 750ms, 1000ms}));
    }
    {
        // Blocked for a moment: the attempt after the second wait succeeds.
        RenameBlocker blocker(source);
        waits.clear();
        const std::error_code result = renameWithRetry(target, source, [&](std::chrono::milliseconds delay) {
            waits.push_back(delay);
            // The block is lifted during the second wait, so the third attempt succeeds and no
            // further wait is asked for.
            if (waits.size() == 2)
                blocker.release();
        });
        EXPECT_FALSE(result) << result.message();
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
        EXPECT_EQ(test::readFile(target / "f"), "data");
    }
}

// Installed means .mobrik-assets is a regular file and dataDir/parms/gamePrms.bin is a regular
// file inside assets. The build marker is not needed, and a folder in either place does not count.
TEST_F(AssetsTest, HasInstalledAssetsNeedsTheMarkerAndTheGameData)
{
    const struct {
        const char* state;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        bool installed;
    } cases[] = {
        {"complete, build marker missing", {"assets/dataDir/parms"},
         {"assets/.mobrik-assets", "assets/dataDir/parms/gamePrms.bin"}, true},
        {"complete data without the assets marker", {"assets/dataDir/parms"},
         {"assets/.mobrik-build", "assets/dataDir/parms/gamePrms.bin"}, false},
        {"no dataDir", {"assets"}, {"assets/.mobrik-assets"}, false},
        {"dataDir is a file", {"assets"}, {"assets/.mobrik-assets", "assets/dataDir"}, false},
        {"gamePrms.bin is a folder", {"assets/dataDir/parms/gamePrms.bin"}, {"assets/.mobrik-assets"}, false},
        {"marker is a folder", {"assets/.mobrik-assets", "assets/dataDir/parms"},
         {"assets/dataDir/parms/gamePrms.bin"}, false},
        {"empty folder", {}, {}, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.state);
        const fs::path folder = dir() / "case";
        fs::create_directories(folder);
        for (const auto& path : item.folders)
            fs::create_directories(folder / path);
        for (const auto& path : item.files)
            test::writeFile(folder / path, "x");
        EXPECT_EQ(hasInstalledAssets(folder), item.installed);
        fs::remove_all(folder);
    }

    // Symbolic links are followed; queries that fail answer false rather than throw.
    fs::create_directories(dir() / "real/assets/dataDir/parms");
    test::writeFile(dir() / "real/assets/.mobrik-assets", "x");
    test::writeFile(dir() / "real/assets/dataDir/parms/gamePrms.bin", "x");
    fs::create_directories(dir() / "linked");
    fs::create_directory_symlink(dir() / "real/assets", dir() / "linked/assets");
    // A symbolic link named assets that leads to a complete folder counts as installed.
    EXPECT_TRUE(hasInstalledAssets(dir() / "linked"));
    fs::create_directories(dir() / "loop");
    fs::create_symlink("assets", dir() / "loop/assets");
    // The self-referencing link makes the checks fail, and that gives false instead of an
    // exception.
    EXPECT_FALSE(hasInstalledAssets(dir() / "loop"));
    // A path that is a regular file, or that is missing, answers false.
    EXPECT_FALSE(hasInstalledAssets(dir() / "real/assets/.mobrik-assets"));
    EXPECT_FALSE(hasInstalledAssets(dir() / "missing"));
}

// Whole processes, for the faults an install must survive.
class AssetsFaultTest : public AssetsTest {
protected:
    // The image is written once and reused if the test asks again.
    fs::path sampleImage()
    {
        const fs::path path = dir() / "usa.iso";
        if (!fs::exists(path))
            test::writeImage(sample::sampleDisc(sample::Region::Usa), path);
        return path;
    }
    // Runs the install helper program on the image and folder with any extra options, collecting
    // its exit status and both outputs.
    static test::RunResult helper(const fs::path& image, const fs::path& folder, std::vector<std::string> options = {})
    {
        std::vector<std::string> argv = {GRAVIK_INSTALL_HELPER_PATH, image.string(), folder.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        return test::runProgram(argv);
    }
};

TEST_F(AssetsFaultTest, DiskFullLeavesNeitherAssetsNorStaging)
{
    const fs::path image = sampleImage();
    fs::create_directories(install());
    // The sample disc holds a few MiB: a 1 MiB tmpfs, or failing that a file-size
    // limit below the size of its larger files.
    test::TmpfsMount small(install(), "size=1m");
    // If the tmpfs could not be mounted, the helper's file-size limit of 20000 bytes stands in,
    // making the larger files fail to be written.
    std::vector<std::string> options;
    if (!small.mounted())
        options = {"--file-size-limit", "20000"};

    const test::RunResult result = helper(image, install(), options);
    EXPECT_EQ(result.status, 1);
    // The error must begin with "Extraction failed: " and the helper's message for an incomplete
    // write.
    EXPECT_EQ(result.err.rfind("Extraction failed: Escritura incompleta al extraer ", 0), 0u) << result.err;
    // After the failure neither the staging folder nor its mark is left.
    EXPECT_TRUE(fs::is_empty(install()));
}

TEST_F(AssetsFaultTest, KilledInstallIsSweptByTheNextRun)
{
    const fs::path image = sampleImage();
    const test::RunResult killed = helper(image, install(), {"--kill-at", "50"});
    // A process killed by a signal is reported as 128 plus the signal number, so 137 for SIGKILL.
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    EXPECT_FALSE(fs::exists(assets()));
    EXPECT_FALSE(hasInstalledAssets(install()));
    // The half-written staging folder and, beside it, its mark.
    const std::set<std::string> left = test::topLevel(install());
    ASSERT_EQ(left.size(), 2u);
    // The set is sorted, so the staging name comes before the same name with .lock added.
    const std::string staging = *left.begin();
    EXPECT_EQ(staging.rfind("assets.partial.", 0), 0u);
    EXPECT_EQ(*left.rbegin(), staging + ".lock");

    // The mark left by the killed helper no longer stops a new run: the next helper removes the
    // staging folder and its mark, reports it, and then installs.
    const test::RunResult next = helper(image, install());
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out.rfind("Removed the leftovers of an interrupted installation: \"" +
                                 (install() / staging).string() + "\"\nExtracting the game data.",
                             0),
              0u)
        << next.out;
    EXPECT_EQ(test::topLevel(install()), std::set<std::string>{"assets"});
    test::expectTree(assets(), sample::sampleTree(sample::Region::Usa), MARKERS);
}

TEST_F(AssetsFaultTest, StagingFoldersInUseOrNotTheLaunchersAreLeftAlone)
{
    // A made by hand, B marked but held by a running install that waits before its
    // move until C, a whole install, has come and gone.
    const fs::path image = sampleImage();
    const fs::path byHand = install() / "assets.partial.1";
    fs::create_directories(byHand);
    test::writeFile(byHand / "mine", "keep");
    const fs::path ready = dir() / "b.ready";
    const fs::path go = dir() / "b.go";
    test::RunResult waited;
    // B runs on a thread; it creates the ready file once its staging folder is marked, then waits
    // for the go file.
    std::thread running(
        [&] { waited = helper(image, install(), {"--ready", ready.string(), "--wait-for", go.string()}); });
    while (!fs::exists(ready))
        std::this_thread::sleep_for(5ms);
    const std::set<std::string> before = test::topLevel(install());
    ASSERT_EQ(before.size(), 3u) << "by hand, and B with its mark";
    std::string held;
    // B's staging folder is the only entry that is neither the hand-made folder nor a .lock file.
    for (const std::string& name : before)
        if (name != "assets.partial.1" && !name.ends_with(".lock"))
            held = name;
    ASSERT_EQ(before.count(held + ".lock"), 1u);

    // C runs from start to finish while B is held. No "Removed" line shows it swept neither the
    // unmarked folder nor B's marked one.
    const test::RunResult other = helper(image, install());
    // Releasing B only now means its move finds the assets folder C installed.
    test::writeFile(go, "");
    running.join();
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out.find("Removed"), std::string::npos) << other.out;
    // B found assets taken; its complete extraction stays for the player, unmarked.
    EXPECT_EQ(waited.status, 1);
    EXPECT_EQ(waited.err.rfind("Could not finish the installation: File exists.", 0), 0u) << waited.err;
    // B's full extraction remains, but its .lock mark is gone; the hand-made folder is untouched.
    EXPECT_EQ(test::topLevel(install()), (std::set<std::string>{"assets", "assets.partial.1", held}));
    EXPECT_EQ(test::readFile(byHand / "mine"), "keep");
}

TEST_F(AssetsFaultTest, OfTwoConcurrentInstallsExactlyOneWins)
{
    // Both extract at once and meet just before the move, so both have passed every
    // check and race for the name.
    const fs::path image = sampleImage();
    const fs::path first = dir() / "first.ready";
    const fs::path second = dir() / "second.ready";
    test::RunResult results[2];
    // Each helper signals ready and waits for the other's ready file, so both reach the move
    // together.
    std::thread other([&] {
        results[1] = helper(image, install(), {"--ready", second.string(), "--wait-for", first.string()});
    });
    results[0] = helper(image, install(), {"--ready", first.string(), "--wait-for", second.string()});
    other.join();

    // Each comparison gives 0 or 1, so the sum counts the installs that exited with status 0.
    const int winners = (results[0].status == 0) + (results[1].status == 0);
    ASSERT_EQ(winners, 1) << results[0].err << results[1].err;
    const test::RunResult& loser = results[0].status == 0 ? results[1] : results[0];
    EXPECT_EQ(loser.status, 1);
    const bool refusedMove = loser.err.rfind("Could not finish the installation: ", 0) == 0;
    const bool refusedExisting = loser.err.rfind("An assets folder already exists at ", 0) == 0;
    // The loser either lost the rename or saw the winner's assets folder at the earlier existence
    // check; either message is accepted.
    EXPECT_TRUE(refusedMove || refusedExisting) << loser.err;
    EXPECT_TRUE(hasInstalledAssets(install()));
    test::expectTree(assets(), sample::sampleTree(sample::Region::Usa), MARKERS);
}

} // namespace
} // namespace gravik
