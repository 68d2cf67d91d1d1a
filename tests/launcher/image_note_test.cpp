// The note the launcher gives the in-window chooser for each file: what it holds,
// told by its content whatever its name, and nothing for what is not an image of
// the game or not a regular file.

#include "launcher/prepare_image.h"
#include "tests/support/convert_test_support.h"
#include "tests/support/test_support.h"
#include "ui/window_chooser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>

namespace gravik {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder from TempFolderTest, reached through dir(), in which the
// listed folder is made.
class ImageNoteTest : public test::TempFolderTest {
protected:
    fs::path sampleImage(sample::Region region = sample::Region::Usa)
    {
        // Passes the ".sample" suffix along with the region to the base class's sampleImage and
        // returns the path it gives back.
        return TempFolderTest::sampleImage(region, ".sample");
    }
};

TEST_F(ImageNoteTest, ImagesAreNotedByWhatTheyHoldWhateverTheirName)
{
    // Only the RVZ case needs the tool: it compresses the sample image into the listed folder.
    ASSERT_TRUE(fs::exists(test::REAL_DOLPHIN_TOOL)) << "scripts/install-deps.sh installs dolphin-emu";
    const fs::path folder = dir() / "files";
    fs::create_directories(folder);
    // Copies a sample image under the given name, so a name with no extension or a misleading one
    // is still judged by its content.
    const auto copy = [&](const std::string& name, sample::Region region = sample::Region::Usa) {
        fs::copy_file(sampleImage(region), folder / name);
    };
    // Writes a sample disc whose game code and revision are set by hand, giving images of another
    // game or of an older revision.
    const auto disc = [&](const std::string& name, const std::string& gameCode, std::uint8_t revision) {
        sample::DiscImage image = sample::sampleDisc(sample::Region::Usa);
        image.gameCode = gameCode;
        image.revision = revision;
        test::writeImage(image, folder / name);
    };
    const auto run = [&](const std::vector<std::string>& argv) {
        // The working folder is the listed folder, so a relative output name such as the zip
        // archive's lands next to the other files.
        const test::RunResult made = test::runProgram(argv, {"HOME=" + dir().string()}, folder);
        EXPECT_EQ(made.status, 0) << argv.front() << ": " << made.out << made.err;
    };
    const std::string trimmed = "Mobrik USA Rev. 1, trimmed";

    // Each case names a file, how to make it, and the note the chooser must show for it.
    const struct {
        std::string name;
        std::function<void()> make;
        std::optional<std::string> note; // none: not listed
    } cases[] = {
        {"Mobrik (USA).iso", [&] { copy("Mobrik (USA).iso"); }, "Mobrik USA Rev. 1"},
        {"mobrik-europe", [&] { copy("mobrik-europe", sample::Region::Europe); }, "Mobrik Europa"},
        {"mobrik.rvz",
         [&] { run(test::compressCommand(sampleImage(), folder / "mobrik.rvz")); },
         "Mobrik USA Rev. 1, RVZ"},
        {"cut.iso", [&] { copy("cut.iso"); fs::resize_file(folder / "cut.iso", 3 << 20); }, trimmed},
        {"revision0.gcm", [&] { disc("revision0.gcm", "GKQE01", 0); }, "GKQE01 rev. 0, unsupported"},
        {"other-game.iso", [&] { disc("other-game.iso", "GALE01", 0); }, std::nullopt},
        {"fake.iso", [&] { test::writeFile(folder / "fake.iso", std::string(8192, 'x')); }, std::nullopt},
        {"header-only.iso",
         [&] {
             copy("header-only.iso");
             // Cut to 0x100 = 256 bytes; unlike cut.iso, left at 3 << 20 = 3,145,728 bytes and
             // still noted as trimmed, this one is not listed.
             fs::resize_file(folder / "header-only.iso", 0x100);
         },
         std::nullopt},
        {"Mobrik (USA).zip", [&] { run({"/usr/bin/zip", "-q", "-j", "Mobrik (USA).zip", sampleImage().string()}); },
         std::nullopt},
        {"pipe.iso", [&] { ASSERT_EQ(::mkfifo((folder / "pipe.iso").c_str(), 0600), 0); }, std::nullopt},
        {"gone.iso", [&] { fs::create_symlink(folder / "nowhere.iso", folder / "gone.iso"); }, std::nullopt},
        // Root reads it all the same; anyone else cannot tell what it is.
        {"locked.iso",
         [&] {
             copy("locked.iso");
             // With no permission bits, a user other than root cannot open it, so its content
             // cannot be read.
             fs::permissions(folder / "locked.iso", fs::perms::none);
         },
         ::geteuid() == 0 ? std::optional<std::string>("Mobrik USA Rev. 1") : std::nullopt},
    };
    // Holds only the cases with a note; a case with no note must not appear among the listed rows.
    std::map<std::string, std::string> expected;
    for (const auto& c : cases) {
        // Files are made in table order, all before the folder is listed once.
        c.make();
        if (c.note)
            expected[c.name] = *c.note;
    }

    std::map<std::string, std::string> listed;
    // Only image rows are compared; rows of any other kind that the listing yields are skipped.
    for (const ChooserRow& row : folderRows(ChooserKind::DiscImage, folder, discImageNote)) {
        if (row.kind == ChooserRow::Kind::Image)
            listed[row.label] = row.note;
    }
    // Comparing whole maps fails on a missing file, on an extra one and on a wrong note alike.
    EXPECT_EQ(listed, expected);
}

} // namespace
} // namespace gravik
