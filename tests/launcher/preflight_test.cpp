// The checks before the long work: room in the install and temporary folders, and a
// folder where programs may run, on small tmpfs mounts of the test's own.

#include "disc/compressed_header.h"
#include "disc/image_probe.h"
#include "launcher/preflight.h"
#include "tests/support/convert_test_support.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using sample::RawEntry;
using sample::Region;

using test::REAL_DOLPHIN_TOOL;

// Each test builds its conditions and then calls the launcher's preflight checks: a sparse disc
// image, a tmpfs mount of a chosen size or mount flag, or TMPDIR and XDG_CACHE_HOME pointed at a
// mount. freeBytes is the measure the tests compare against: it multiplies the blocks left to
// unprivileged users by the fragment size, so expected sizes line up with what the checks see. The
// mount tests skip when a tmpfs cannot be mounted. The conversion tests need the real dolphin-tool
// to write rvz, wia and gcz files.
std::uint64_t freeBytes(const fs::path& folder)
{
    // Zero-initialised, so a failed statvfs yields 0 free bytes; the failed EXPECT is reported and
    // the test goes on.
    struct statvfs facts {};
    EXPECT_EQ(::statvfs(folder.c_str(), &facts), 0);
    // The cast makes the multiplication 64-bit.
    return static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
}

class PreflightTest : public test::TempFolderTest {
protected:
    // A folder under the test's temporary folder for a tmpfs to be mounted onto.
    fs::path mountPoint(const std::string& name) const
    {
        fs::create_directories(dir() / name);
        return dir() / name;
    }

    // A sparse image whose only file entry is `fileBytes` long.
    fs::path imageWriting(std::uint64_t fileBytes, const std::string& name)
    {
        sample::DiscImage image;
        // The second entry is the file whose length is fileBytes; the cast to 32 bits means
        // callers keep fileBytes below 4 GiB.
        const std::vector<RawEntry> entries = {{1, 0, 0, 2}, {0, 0, 0, static_cast<std::uint32_t>(fileBytes)}};
        // sizeof counts the terminating NUL, so the name table ends with it.
        const char strings[] = "data";
        image.fst = sample::encodeFileTable(entries, {reinterpret_cast<const std::uint8_t*>(strings), sizeof strings});
        image.imageSize = 0x20000;
        const fs::path path = dir() / name;
        test::writeImage(image, path);
        // Grows the file sparsely to the claimed length, and never below imageSize. The image
        // lives in the temporary folder, not on the mount being measured.
        fs::resize_file(path, std::max<std::uint64_t>(fileBytes, image.imageSize));
        return path;
    }
};

// Units step by 1000 and round half up to one decimal. 1049 gives 1.0 kB and 1050 gives 1.1 kB.
// 999'950'000 rounds to 1000.0 MB, so it moves up to 1.0 GB. UINT64_MAX shows that the largest
// value formats without overflow.
TEST(FormatDecimalSize, OneDecimalInDecimalUnits)
{
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1.0 kB"},
        {1049, "1.0 kB"},
        {1050, "1.1 kB"},
        {212'000'000, "212.0 MB"},
        {67'108'864, "67.1 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1.0 GB"},
        {1'459'978'240, "1.5 GB"},
        {1'400'000'000, "1.4 GB"},
        {UINT64_MAX, "18.4 EB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(formatDecimalSize(c.bytes), c.text);
    }
}

TEST_F(PreflightTest, InstallSpaceHoldsTheTableFilesAndTheMarginExactly)
{
    const fs::path mount = mountPoint("small");
    // A 66 MB tmpfs keeps the free space small and known.
    const test::TmpfsMount small(mount, "size=66m");
    if (!small.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::uint64_t available = freeBytes(mount);
    // Guarantees that available - SPACE_MARGIN below cannot wrap around.
    ASSERT_GT(available, SPACE_MARGIN);
    // The install folder does not exist yet: its nearest existing folder is measured.
    const fs::path folder = mount / "games" / "mobrik";

    DiscImage fits;
    std::string error = "untouched";
    // The file plus the margin equals the free bytes exactly, so the check passes and leaves error
    // as it was.
    ASSERT_TRUE(fits.open(imageWriting(available - SPACE_MARGIN, "fits.iso"), error));
    EXPECT_TRUE(checkInstallSpace(fits, folder, error));
    EXPECT_EQ(error, "untouched");

    DiscImage oneByteMore;
    // One byte more fails. The message reports the need as file bytes plus margin, which is
    // available + 1.
    ASSERT_TRUE(oneByteMore.open(imageWriting(available - SPACE_MARGIN + 1, "over.iso"), error));
    EXPECT_FALSE(checkInstallSpace(oneByteMore, folder, error));
    EXPECT_EQ(error, std::string("Not enough free space in \"") + folder.string() + "\": the game data needs " +
                         formatDecimalSize(available + 1) + ", and " + formatDecimalSize(available) + " are free.");
    // The check measures but creates no part of the install folder.
    EXPECT_FALSE(fs::exists(mount / "games"));

    // Elsewhere there is room, and a table the extraction refuses is left to it.
    EXPECT_TRUE(checkInstallSpace(oneByteMore, dir() / "elsewhere", error));
    sample::DiscImage hostile;
    // A file length of 0x7FFFFFFF with no name table; the check still passes, and the refusal is
    // left to the extraction.
    hostile.fst = sample::encodeFileTable(std::vector<RawEntry>{{1, 0, 0, 2}, {0, 0, 0, 0x7FFFFFFF}}, {});
    hostile.imageSize = 0x20000;
    test::writeImage(hostile, dir() / "hostile.iso");
    DiscImage refused;
    ASSERT_TRUE(refused.open(dir() / "hostile.iso", error));
    EXPECT_TRUE(checkInstallSpace(refused, folder, error));
}

TEST_F(PreflightTest, NoexecMountIsRefusedForTheInstallFolder)
{
    const fs::path noexecMount = mountPoint("noexec");
    const fs::path execMount = mountPoint("exec");
    // The same tmpfs with MS_NOEXEC, beside an ordinary one, so only the flag differs.
    const test::TmpfsMount noexec(noexecMount, "size=1m", MS_NOEXEC);
    const test::TmpfsMount exec(execMount, "size=1m");
    if (!noexec.mounted() || !exec.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";

    std::string error = "untouched";
    // The folder does not exist yet, so the folder that is judged is the exec mount.
    EXPECT_TRUE(checkProgramsCanRun(execMount / "mobrik", error));
    EXPECT_EQ(error, "untouched");
    // The mount itself and a missing nested folder both fail, and the message names the folder
    // that was asked for.
    for (const fs::path& folder : {noexecMount, noexecMount / "a" / "b"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(checkProgramsCanRun(folder, error));
        EXPECT_EQ(error, std::string("The install folder \"") + folder.string() +
                             "\" is on a file system that does not allow programs to run (mounted noexec), so the "
                             "game could not start from it. Choose another folder.");
    }
}

class ConversionPreflightTest : public PreflightTest {
protected:
    // The 4 MiB sample disc, converted by the real dolphin-tool.
    fs::path compressed(const std::string& format)
    {
        const fs::path plain = dir() / "plain.iso";
        // plain.iso is written once and reused for every format.
        if (!fs::exists(plain))
            test::writeImage(sample::sampleDisc(Region::Usa), plain);
        const fs::path output = dir() / ("disc." + format);
        const test::RunResult run = test::runProgram(test::compressCommand(plain, output));
        EXPECT_EQ(run.status, 0) << run.err;
        return output;
    }
};

// The size of the ISO a conversion writes, as the probe reads it from the image's
// header; none for a file that cannot be probed.
std::optional<std::uint64_t> probedIsoSize(const fs::path& image)
{
    ImageProbe probe;
    std::string error;
    // Any probe failure, such as a missing file, gives nullopt.
    if (!probeImage(image, false, probe, error))
        return std::nullopt;
    return probe.convertedSize;
}

TEST_F(ConversionPreflightTest, TheIsoSizeComesFromTheHeadersDolphinToolWrites)
{
    ASSERT_TRUE(fs::exists(REAL_DOLPHIN_TOOL)) << "scripts/install-deps.sh installs dolphin-emu";
    for (const std::string format : {"rvz", "wia", "gcz"}) {
        SCOPED_TRACE(format);
        const fs::path image = compressed(format);
        // For each format the header's stated size equals the source ISO's byte count.
        EXPECT_EQ(probedIsoSize(image), std::optional<std::uint64_t>(fs::file_size(dir() / "plain.iso")));
    }
    // Only the first bytes of a header, too short to state a size.
    test::writeFile(dir() / "short.rvz", "RVZ\x01");
    EXPECT_EQ(probedIsoSize(dir() / "short.rvz"), std::nullopt);
    // A plain ISO is no conversion, so it has no converted size.
    EXPECT_EQ(probedIsoSize(dir() / "plain.iso"), std::nullopt);
    EXPECT_EQ(probedIsoSize(dir() / "missing.rvz"), std::nullopt);
}

TEST_F(ConversionPreflightTest, TemporaryFolderHoldsTheIsoAndTheMarginExactly)
{
    const std::optional<std::uint64_t> image = probedIsoSize(compressed("rvz"));
    const std::uint64_t isoSize = fs::file_size(dir() / "plain.iso");
    ASSERT_EQ(image, isoSize);
    const std::uint64_t needed = isoSize + SPACE_MARGIN;
    const fs::path exact = mountPoint("exact");
    const fs::path short_ = mountPoint("short");
    // The size is given in KiB. The exact-equality assert below holds only if needed is a multiple
    // of 1024; the short mount is 4 KiB smaller.
    const test::TmpfsMount exactMount(exact, std::string("size=") + std::to_string(needed / 1024) + "k");
    const test::TmpfsMount shortMount(short_, std::string("size=") + std::to_string(needed / 1024 - 4) + "k");
    if (!exactMount.mounted() || !shortMount.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(freeBytes(exact), needed);

    test::EnvironmentOverride environment;
    std::string error = "untouched";
    environment.set("TMPDIR", exact.string());
    // Without the Flatpak argument, the room in TMPDIR is judged.
    EXPECT_TRUE(checkConversionSpace(image, error));
    EXPECT_EQ(error, "untouched");

    environment.set("TMPDIR", short_.string());
    EXPECT_FALSE(checkConversionSpace(image, error));
    EXPECT_EQ(error, std::string("Not enough free space in the temporary folder \"") + short_.string() +
                         "\": converting this image needs " + formatDecimalSize(needed) + ", and " +
                         formatDecimalSize(freeBytes(short_)) + " are free. Set TMPDIR to a folder with more room.");

    // A Flatpak's dolphin-tool writes into the cache folder instead, made later: the
    // room of its nearest existing folder counts.
    environment.set("TMPDIR", exact.string());
    environment.set("XDG_CACHE_HOME", short_.string());
    // With the Flatpak flag, TMPDIR is ignored even though it has room.
    // XDG_CACHE_HOME/gravik-launcher does not exist yet, so the room in short_ decides.
    EXPECT_FALSE(checkConversionSpace(image, true, error));
    EXPECT_EQ(error, std::string("Not enough free space in the cache folder \"") + short_.string() +
                         "/gravik-launcher\": converting this image needs " + formatDecimalSize(needed) + ", and " +
                         formatDecimalSize(freeBytes(short_)) +
                         " are free. Set XDG_CACHE_HOME to a folder with more room.");
    environment.set("XDG_CACHE_HOME", exact.string());
    error = "untouched";
    EXPECT_TRUE(checkConversionSpace(image, true, error));
    EXPECT_EQ(error, "untouched");

    // A size the header does not state is not judged.
    environment.set("TMPDIR", short_.string());
    // Even on the short mount, a missing size passes.
    EXPECT_TRUE(checkConversionSpace(std::nullopt, error));
    EXPECT_EQ(error, "untouched");
}

} // namespace
} // namespace gravik
