/*
 * Exercises extractDiscFiles on small disc images built from hand-made file tables, checking what
 * it refuses, what it writes and how it reads. ExtractTest::extract is the common path: the bytes
 * are written to images/image.iso, opened as a DiscImage, optionally cut short or presented
 * through a RecordingContainer, then extracted into sandbox/dest. expectNothingOutsideDestination
 * then looks for anything written beside the destination. Table entries come from root, folder and
 * file, and tableImage places one data region at DATA_AT so that files pointing there have bytes
 * to copy. Ticks and progress callbacks alter the image or the written file between a copy and its
 * read-back.
 */
#include "base/byte_reader.h"
#include "disc/container_reader.h"
#include "disc/disc_image.h"
#include "disc/extract.h"
#include "disc/sha256.h"
#include "tests/disc/tree_check.h"
#include "tests/support/test_support.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using sample::RawEntry;

// Offset of the single data region that tableImage lays out; with SMALL_IMAGE ending at 0x20000,
// that region holds 0x8000 (32768) bytes.
constexpr std::uint32_t DATA_AT = 0x18000;
constexpr std::uint64_t SMALL_IMAGE = 0x20000;
// 256 MiB, that is 256 × 1,048,576 bytes: the largest table size that extraction accepts, per the
// limit test below.
constexpr std::uint64_t MAX_FST = 268'435'456;

// RawEntry fields are the type (1 folder, 0 file) and the name's offset in the string table,
// followed by a data offset and size for a file, or a parent index and end index for a folder. The
// root's last field counts every entry, itself included, so one file needs root(2).
RawEntry root(std::uint32_t count)
{
    return {1, 0, 0, count};
}
// The end index is one past the folder's last child: folder(0, 3) at index 1 holds only entry 2.
// Its parent field is left 0, and extraction ignores that field.
RawEntry folder(std::uint32_t name, std::uint32_t end)
{
    return {1, name, 0, end};
}
RawEntry file(std::uint32_t name, std::uint32_t offset, std::uint32_t size)
{
    return {0, name, offset, size};
}

// Encodes the table with its strings and fills SMALL_IMAGE - DATA_AT bytes from DATA_AT, so any
// file whose data lies in that stretch has real content to compare.
sample::DiscImage tableImage(const std::vector<RawEntry>& entries, const std::string& strings)
{
    sample::DiscImage image;
    image.fst = sample::encodeFileTable(
        entries, {reinterpret_cast<const std::uint8_t*>(strings.data()), strings.size()});
    image.regions.push_back({DATA_AT, SMALL_IMAGE - DATA_AT, 7, {}});
    image.imageSize = SMALL_IMAGE;
    return image;
}

// Gives the rendered bytes as a string, the form that extract writes and that tests slice with
// substr.
std::string imageBytes(const sample::DiscImage& image)
{
    const std::vector<std::uint8_t> bytes = sample::renderDiscImage(image);
    return {bytes.begin(), bytes.end()};
}

// Who read what of a container during an extraction.
struct ContainerReads {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges; // offset, count
    bool overlapped = false; // a read began while another was under way
};

// The plain disc's bytes presented as a container, as the real decoders are: they
// keep their decoding state between calls and decode ahead of one stream of reads.
class RecordingContainer final : public ContainerReader {
public:
    // Takes its own copy of the bytes but only a reference to reads, so the ContainerReads must
    // outlive the container.
    RecordingContainer(std::string bytes, ContainerReads& reads) : m_bytes(std::move(bytes)), m_reads(reads) {}

    std::uint64_t discSize() const override { return m_bytes.size(); }
    std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) override
    {
        // exchange sets the flag and returns its old value in one step, so a second readAt that
        // enters before the first clears m_inside is recorded as an overlap.
        if (m_inside.exchange(true))
            m_reads.overlapped = true;
        {
            const std::lock_guard lock(m_reads.mutex);
            m_reads.threads.insert(std::this_thread::get_id());
            m_reads.ranges.emplace_back(offset, count);
        }
        // Reads come up short at the end and empty past it: with 100 bytes, offset 90 and count 20
        // give 10, and offset 100 gives 0.
        const std::uint64_t n = offset >= m_bytes.size() ? 0 : std::min<std::uint64_t>(count, m_bytes.size() - offset);
        std::copy_n(m_bytes.data() + offset, n, buffer);
        m_inside = false;
        return n;
    }
    std::string failure() const override { return {}; }
    ContainerInfo info() const override { return {"RVZ", "none", 0, 131'072, m_bytes.size()}; }

private:
    std::string m_bytes;
    ContainerReads& m_reads;
    std::atomic<bool> m_inside = false;
};

// Extracts into dir()/sandbox/dest, so that anything escaping the destination lands
// where the test looks for it.
class ExtractTest : public test::TempFolderTest {
protected:
    // The destination's parent: any entry under it other than dest() counts as written outside.
    fs::path sandbox() const { return dir() / "sandbox"; }
    fs::path dest() const { return sandbox() / "dest"; }
    // Creates the folder on each call; it sits beside the sandbox, so removing the sandbox between
    // cases keeps the images.
    fs::path images() const
    {
        fs::create_directories(dir() / "images");
        return dir() / "images";
    }

    // Options for extract, given with designated initialisers; the defaults extract into dest()
    // with read-back and no callbacks.
    struct Extraction {
        EntryProgressCallback progress = {};
        bool verify = true;
        WorkTick tick = {};
        // Cuts the image to this many bytes once it is open, as a copy that fails
        // meanwhile would; none keeps it whole.
        std::optional<std::uint64_t> cutTo = {};
        fs::path destination = {};
        FileDigestCallback digests = {};
        // Presents the bytes as a container, whose reads during the extraction (the
        // file table already read) are recorded here.
        ContainerReads* container = nullptr;
    };

    // Writes the bytes as an image file and extracts it from the open image into
    // dest() (or the extraction's destination).
    bool extract(const std::string& bytes, std::string& error, const Extraction& how)
    {
        // Every call reuses this one path, so each case overwrites the previous image.
        const fs::path path = images() / "image.iso";
        test::writeFile(path, bytes);
        DiscImage image;
        if (!image.open(path, error))
            return false;
        // Cutting after open makes the failure appear during the table or data reads rather than
        // at open.
        if (how.cutTo)
            fs::resize_file(path, *how.cutTo);
        if (how.container) {
            // Reading the table first puts its reads before the record is cleared, so ranges and
            // threads hold only what the extraction itself read.
            image.presentContainer(std::make_unique<RecordingContainer>(bytes, *how.container));
            const FileTable* table = nullptr;
            if (!image.fileTable(table, error))
                return false;
            how.container->ranges.clear();
            how.container->threads.clear();
        }
        // An empty destination in the options means dest().
        return extractDiscFiles(image, how.destination.empty() ? dest() : how.destination, error, how.progress,
                                how.verify, how.tick, how.digests);
    }
    bool extract(const std::string& bytes, std::string& error) { return extract(bytes, error, Extraction{}); }

    // Nothing but the sandbox and, when allowed, the destination beneath it.
    void expectNothingOutsideDestination(bool destinationAllowed)
    {
        // Walks all of dir(), sandbox included. The sandbox folder itself and the images folder
        // with its contents are always allowed; dest() and its contents are allowed only when
        // destinationAllowed.
        for (const auto& item : fs::recursive_directory_iterator(dir())) {
            const fs::path& path = item.path();
            if (path == sandbox() || path == dir() / "images" || test::isInside(path, dir() / "images") || (destinationAllowed && (path == dest() || test::isInside(path, dest()))))
                continue;
            ADD_FAILURE() << "written outside the destination: " << path;
        }
        // A failure found before any writing must not even create the destination folder.
        if (!destinationAllowed) {
            EXPECT_FALSE(fs::exists(dest()));
        }
    }
};

struct HostileCase {
    const char* rule;
    std::vector<RawEntry> entries;
    std::string strings;
    std::string message;
    // Edits the image's header fields after the table is encoded, for cases where the table's own
    // offset or size is wrong.
    std::function<void(sample::DiscImage&)> change = {};
    bool createsDestination = false; // the failure comes after the walk began
};

const std::string UNSAFE = "The disc's file table contains an unsafe or invalid file name.";
const std::string BAD_DIRECTORY = "The disc's file table contains an invalid directory.";
const std::string BAD_ROOT = "The root of the disc's file table is not valid.";
const std::string BAD_TABLE = "The disc's file table is not valid.";

// The first file, named a, is valid and may already be written when the second, whose name begins
// at string offset 2, is refused; hence the destination may exist.
HostileCase unsafeName(const char* rule, const std::string& name)
{
    return {rule, {root(3), file(0, DATA_AT, 4), file(2, DATA_AT, 4)}, "a\0"s + name + "\0"s, UNSAFE, {}, true};
}

TEST_F(ExtractTest, RefusesHostileAndDamagedTables)
{
    // Worked bounds: 0x15555556 entries of 12 bytes need 0x100000008 bytes, which wraps to 8 in 32
    // bits. A file at SMALL_IMAGE - 9 with size 10 ends one byte past the image, and 0xFFFFFFF0 +
    // 0x20 wraps to 0x10. The late bad directory, entry 3 ending at 9 in a table of 4, is found
    // before any file is written, so no destination appears.
    const std::vector<HostileCase> cases = {
        unsafeName("empty name", ""),
        unsafeName("dot", "."),
        unsafeName("dot dot", ".."),
        unsafeName("slash", "a/b"),
        unsafeName("absolute", "/etc"),
        unsafeName("colon", "a:b"),
        unsafeName("backslash", "a\\b"),
        unsafeName("tab byte", "a\tb"),
        unsafeName("byte 0x01", "\x01"),
        unsafeName("byte 0x1F", "x\x1F"),
        {"dot dot as a directory", {root(3), folder(0, 3), file(3, DATA_AT, 1)}, "..\0f\0"s, UNSAFE, {}, true},
        {"name without terminator at the table's last byte",
         {root(3), file(0, DATA_AT, 1), file(2, DATA_AT, 1)}, "a\0bcd"s, UNSAFE, {}, true},
        {"name offset just past the table", {root(2), file(2, DATA_AT, 1)}, "a\0"s, UNSAFE, {}, true},
        {"name offset far past the table", {root(2), file(0xFFFFFF, DATA_AT, 1)}, "a\0"s, UNSAFE, {}, true},
        {"directory ending at its own index", {root(3), folder(0, 1), file(0, DATA_AT, 1)}, "d\0"s, BAD_DIRECTORY},
        {"directory ending before its own index", {root(3), file(0, DATA_AT, 1), folder(0, 1)}, "d\0"s,
         BAD_DIRECTORY},
        {"directory ending past the table", {root(3), folder(0, 4), file(0, DATA_AT, 1)}, "d\0"s, BAD_DIRECTORY},
        {"late bad directory before anything is written",
         {root(4), folder(0, 2), file(0, DATA_AT, 1), folder(0, 9)}, "d\0"s, BAD_DIRECTORY},
        {"root type 0", {{0, 0, 0, 1}}, ""s, BAD_ROOT},
        {"root type 2", {{2, 0, 0, 1}}, ""s, BAD_ROOT},
        {"root with no entries", {root(0)}, ""s, BAD_ROOT},
        {"root counting more entries than fit", {root(3), file(0, DATA_AT, 1)}, "a\0"s, BAD_ROOT},
        {"root count whose size wraps in 32 bits", {root(0x15555556)}, ""s, BAD_ROOT},
        {"table smaller than one entry", {root(1)}, "", BAD_TABLE,
         [](sample::DiscImage& image) { image.fstSizeField = 11; }},
        {"table offset past the image end", {root(1)}, "", BAD_TABLE,
         [](sample::DiscImage& image) { image.fstOffsetField = SMALL_IMAGE + 1; }},
        {"table one byte past the image end", {root(1)}, "", BAD_TABLE,
         [](sample::DiscImage& image) { image.fstSizeField = SMALL_IMAGE - image.fstOffset + 1; }},
        {"table size that wraps the image end", {root(1)}, "", BAD_TABLE,
         [](sample::DiscImage& image) { image.fstSizeField = 0xFFFFFFFF; }},
        {"file one byte past the image end",
         {root(3), file(0, DATA_AT, 1), file(2, SMALL_IMAGE - 9, 10)}, "a\0b\0"s,
         "The file table points outside the image: b", {}, true},
        {"file starting past the image end", {root(2), file(0, SMALL_IMAGE + 1, 0)}, "a\0"s,
         "The file table points outside the image: a", {}, true},
        {"file whose end wraps in 32 bits", {root(2), file(0, 0xFFFFFFF0, 0x20)}, "a\0"s,
         "The file table points outside the image: a", {}, true},
    };

    for (const HostileCase& item : cases) {
        SCOPED_TRACE(item.rule);
        // Starts from the valid layout, then applies the case's header edit if it has one.
        sample::DiscImage image = tableImage(item.entries, item.strings);
        if (item.change)
            item.change(image);
        std::string error = "before";
        EXPECT_FALSE(extract(imageBytes(image), error));
        EXPECT_EQ(error, item.message);
        expectNothingOutsideDestination(item.createsDestination);
        // Clears the destination so that the next case's check starts from nothing.
        fs::remove_all(sandbox());
    }
}

TEST_F(ExtractTest, ReportsUnreadableImagesAndTables)
{
    // One 0x100-byte file at DATA_AT, so cutting at DATA_AT + 0x80 leaves half of its data, and
    // that case alone has written something before failing.
    const sample::DiscImage image = tableImage({root(2), file(0, DATA_AT, 0x100)}, "a\0"s);
    const std::string bytes = imageBytes(image);
    // The image is cut after it was opened, so its size still counts what is gone.
    const struct {
        const char* rule;
        std::string bytes;
        std::optional<std::uint64_t> cutTo;
        std::string message;
        bool writesFirst;
    } cases[] = {
        {"empty image", "", {}, "The disc image is empty.", false},
        {"image too short for the table fields", bytes.substr(0, 0x42B), {},
         "Could not read the disc's file table header.", false},
        {"table cut short", bytes, image.fstOffset + 8, "Could not read the disc's file table.", false},
        {"file data cut short", bytes, DATA_AT + 0x80, "Lectura incompleta al extraer a.", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.rule);
        std::string error;
        // Only the last two cases cut the image; the first two are short from the start.
        EXPECT_FALSE(extract(item.bytes, error, {.cutTo = item.cutTo}));
        EXPECT_EQ(error, item.message);
        expectNothingOutsideDestination(item.writesFirst);
        fs::remove_all(sandbox());
    }
}

TEST_F(ExtractTest, AcceptsTablesAndFilesEndingExactlyAtTheImageEnd)
{
    // The table is the last thing in the image, and a file's data ends on its last byte.
    const std::string strings = "last\0"s;
    // A placeholder file entry first, only to learn the encoded table's size. The table re-encoded
    // below has the same number of entries and the same strings, so its size, and with it the
    // image end, stays the same.
    sample::DiscImage image = tableImage({root(2), file(0, 0, 0)}, strings);
    image.regions.clear();
    image.imageSize = image.fstOffset + image.fst.size();
    const std::uint32_t fileSize = 16;
    // With the data region gone, the file's 16 bytes are the table's own last 16 bytes, ending
    // exactly at the image end.
    image.fst = sample::encodeFileTable(std::vector<RawEntry>{root(2), file(0, image.imageSize - fileSize, fileSize)},
                                        {reinterpret_cast<const std::uint8_t*>(strings.data()), strings.size()});
    const std::string bytes = imageBytes(image);
    std::string error;
    ASSERT_TRUE(extract(bytes, error)) << error;
    EXPECT_EQ(test::readFile(dest() / "last"), bytes.substr(bytes.size() - fileSize));
}

TEST_F(ExtractTest, TableSizeLimitIsTwoHundredFiftySixMebibytes)
{
    // Sparse images: only the root entry is written, the rest of the table reads as zeros.
    for (const std::uint64_t size : {MAX_FST, MAX_FST + 1}) {
        SCOPED_TRACE(size);
        sample::DiscImage image;
        // Only the root, counting one entry, so the zeros after its 12 bytes are never taken as
        // entries.
        image.fst = sample::encodeFileTable(std::vector<RawEntry>{root(1)}, {});
        image.fstSizeField = static_cast<std::uint32_t>(size);
        image.imageSize = image.fstOffset + image.fst.size();
        const fs::path path = images() / "big.iso";
        test::writeImage(image, path);
        // The file is grown so that the table ends exactly at the image end; the first pass is at
        // the limit and the second one byte over it.
        fs::resize_file(path, image.fstOffset + size);

        std::string error;
        DiscImage opened;
        ASSERT_TRUE(opened.open(path, error)) << error;
        const bool extracted = extractDiscFiles(opened, dest(), error, {}, true);
        if (size == MAX_FST) {
            EXPECT_TRUE(extracted) << error;
            EXPECT_TRUE(fs::is_empty(dest()));
        } else {
            EXPECT_FALSE(extracted);
            EXPECT_EQ(error, BAD_TABLE);
            EXPECT_FALSE(fs::exists(dest()));
        }
        fs::remove(path);
        fs::remove_all(sandbox());
    }
}

TEST_F(ExtractTest, RoundTripsATreeByteForByte)
{
    sample::Tree tree;
    tree.folders = {"empty", "a/b/c/deep empty"};
    // Names made only of dots beyond two, a lone space, UTF-8, DEL and high bytes are kept as they
    // are, unlike the names refused above.
    tree.files = {
        {"top.bin", 3000, 1},
        {"zero.bin", 0, 2},
        {"a/one.bin", 1, 3},
        {"a/b/chunked.bin", 1'048'576 + 17, 4},
        {"a/b/c/d.bin", 100, 5},
        {"a/after.bin", 64, 6},
        {"names/...", 5, 7},
        {"names/ ", 6, 8},
        {"names/caf\xC3\xA9", 7, 9},
        {"names/del\x7F", 8, 10},
        {"names/high\xFF\x80", 9, 11},
    };
    const fs::path imagePath = images() / "tree.iso";
    const sample::DiscImage image = sample::layoutDisc(tree, "GKQE01", 1);
    test::writeImage(image, imagePath);

    std::vector<std::uint32_t> indices;
    std::vector<std::string> paths;
    std::uint32_t entryCount = 0;
    // The root entry's count sits at byte 8 of the table and gives the number of progress calls to
    // expect.
    BigEndianReader table(image.fst);
    ASSERT_TRUE(table.seek(8) && table.readU32(entryCount));
    std::string error = "before";
    DiscImage opened;
    ASSERT_TRUE(opened.open(imagePath, error)) << error;
    ASSERT_TRUE(extractDiscFiles(opened, dest(), error,
                                 [&](std::uint32_t index, std::uint32_t last, const std::string& path) {
                                     indices.push_back(index);
                                     paths.push_back(path);
                                     EXPECT_EQ(last, entryCount - 1);
                                 },
                                 true));
    EXPECT_EQ(error, "before");
    test::expectTree(dest(), tree);

    // One call per entry after the root, in order, before the entry exists on disk.
    ASSERT_EQ(indices.size(), entryCount - 1);
    for (std::uint32_t i = 0; i < indices.size(); ++i)
        EXPECT_EQ(indices[i], i + 1);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "a/b/c/deep empty"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "names/caf\xC3\xA9"), paths.end());
    expectNothingOutsideDestination(true);
}

// Bytes this process has caused to be fetched from the storage layer.
std::uint64_t storageReadBytes()
{
    // Returns the read_bytes line of /proc/self/io, or 0 when that line is missing or the file
    // cannot be read.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "read_bytes:")
            return value;
    }
    return 0;
}

TEST_F(ExtractTest, ReadBackReachesTheStorage)
{
    struct statfs fileSystem = {};
    ASSERT_EQ(::statfs(dir().c_str(), &fileSystem), 0);
    // tmpfs has no storage beneath it, so read_bytes would stay at zero.
    if (fileSystem.f_type == TMPFS_MAGIC || !fs::exists("/proc/self/io"))
        GTEST_SKIP() << "the temporary folder is not on storage that can be measured";

    // The image was just written, so it is read from the page cache and everything
    // fetched from the storage is read-back, in whole pages: the last, partial page of
    // each file must come from the storage too.
    sample::Tree tree;
    tree.files = {{"big.bin", 3 * 1'048'576 + 5, 1}, {"empty.bin", 0, 2}};
    for (int i = 0; i < 8; ++i)
        tree.files.push_back({"small" + std::to_string(i), 100, 3});
    const std::string bytes = imageBytes(sample::layoutDisc(tree, "GKQE01", 1));
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t total = 0;
    // Each file is rounded up to whole pages: with 4096-byte pages, a 100-byte file counts 4096,
    // the empty file 0, and the 3 MiB + 5 file 3 MiB + 4096.
    for (const sample::TreeFile& file : tree.files)
        total += (file.size + page - 1) / page * page;
    // Without read-back the files come from the page cache and fetch less than total; with it,
    // every page of every file must come from storage.
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "with the read-back" : "without the read-back");
        std::string error;
        const std::uint64_t before = storageReadBytes();
        ASSERT_TRUE(extract(bytes, error, {.verify = verify})) << error;
        const std::uint64_t fetched = storageReadBytes() - before;
        if (verify) {
            EXPECT_GE(fetched, total);
        } else {
            EXPECT_LT(fetched, total);
        }
        fs::remove_all(sandbox());
    }
}

TEST_F(ExtractTest, ReadBackReportsBytesThatDifferFromTheImage)
{
    const std::string bytes = imageBytes(tableImage({root(2), file(0, DATA_AT, 5000)}, "f.bin\0"s));
    const fs::path image = images() / "image.iso";
    // The first and the last byte of the 5000-byte file, so both ends of the read-back are
    // covered.
    for (const std::uint64_t changing : {std::uint64_t{DATA_AT}, std::uint64_t{DATA_AT} + 4999}) {
        SCOPED_TRACE(changing);
        // The tick comes between the copy and its read-back: the image's byte then
        // reads differently, as a drive that returns other bytes than were taken would.
        bool changed = false;
        // Acts only on the first tick; flipping bit 0x40 guarantees that the byte differs from the
        // one copied.
        const WorkTick change = [&] {
            if (changed)
                return;
            changed = true;
            std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(changing));
            file.put(static_cast<char>(bytes[changing] ^ 0x40));
        };
        std::string error;
        EXPECT_FALSE(extract(bytes, error, {.tick = change}));
        EXPECT_TRUE(changed);
        EXPECT_EQ(error, "f.bin was written incorrectly.\n\nWhat was read back from the destination does not match "
                         "the image. That usually means a problem with the storage -- a failing USB stick, a drive "
                         "with errors -- or that it ran out of room. Try installing to another drive.");
    }
}

// A file longer than the read-back's lag is read back on a thread of its own, beside
// the writing, in stretches that end inside the file's last page.
TEST_F(ExtractTest, ALongFileIsReadBackBesideTheWriting)
{
    // 40 MiB + 5 bytes: long enough for the read-back on its own thread, with a partial last page.
    constexpr std::uint32_t LONG = 40 * 1'048'576 + 5;
    sample::DiscImage layout = tableImage({root(2), file(0, DATA_AT, LONG)}, "long.bin\0"s);
    // The one data region spans exactly the file, and the image ends with it.
    layout.regions = {{DATA_AT, LONG, 7, {}}};
    layout.imageSize = DATA_AT + LONG;
    const std::string bytes = imageBytes(layout);
    const std::string expected = bytes.substr(DATA_AT, LONG);

    struct statfs fileSystem = {};
    ASSERT_EQ(::statfs(dir().c_str(), &fileSystem), 0);
    const bool measurable = fileSystem.f_type != TMPFS_MAGIC && fs::exists("/proc/self/io");
    std::string error;
    const std::uint64_t before = storageReadBytes();
    ASSERT_TRUE(extract(bytes, error)) << error;
    if (measurable) {
        // All of the file came back from storage.
        EXPECT_GE(storageReadBytes() - before, std::uint64_t{LONG});
    }
    EXPECT_EQ(test::readFile(dest() / "long.bin"), expected);
    fs::remove_all(sandbox());

    // The first tick comes once the first MiB is written and long before its
    // read-back; the image's first byte then reads differently.
    const fs::path image = images() / "image.iso";
    bool changed = false;
    // Changes the image's first data byte; the copy already holds the old byte, so the read-back
    // must disagree.
    const WorkTick change = [&] {
        if (changed)
            return;
        changed = true;
        std::fstream opened(image, std::ios::in | std::ios::out | std::ios::binary);
        opened.seekp(DATA_AT);
        opened.put(static_cast<char>(bytes[DATA_AT] ^ 0x40));
    };
    EXPECT_FALSE(extract(bytes, error, {.tick = change}));
    EXPECT_TRUE(changed);
    EXPECT_EQ(error, "long.bin was written incorrectly.\n\nWhat was read back from the destination does not match "
                     "the image. That usually means a problem with the storage -- a failing USB stick, a drive "
                     "with errors -- or that it ran out of room. Try installing to another drive.");
}

// A container's reader serves one thread: the extraction reads it in one stream, from
// the copy alone, and each byte once. The files' digests come from the bytes copied,
// and the read-back is checked against them.
TEST_F(ExtractTest, AContainerIsReadByTheCopyAloneInOneStream)
{
    sample::Tree tree;
    // A 40 MiB + 5 file reaches the threaded read-back; alongside it are an empty file, a 3 MiB +
    // 1 file and six small files of 100 to 105 bytes.
    tree.files = {{"a/long.bin", 40 * 1'048'576 + 5, 1}, {"a/empty.bin", 0, 2}, {"b.bin", 3 * 1'048'576 + 1, 3}};
    for (int i = 0; i < 6; ++i)
        tree.files.push_back({"small" + std::to_string(i), 100 + static_cast<std::uint64_t>(i), 4});
    const std::string bytes = imageBytes(sample::layoutDisc(tree, "GKQE01", 1));
    for (const bool withDigests : {false, true}) {
        SCOPED_TRACE(withDigests ? "with the files' digests" : "without them");
        ContainerReads reads;
        std::map<std::string, Sha256Digest> digests;
        FileDigestCallback record;
        if (withDigests)
            record = [&](const std::string& path, const Sha256Digest& digest) { digests[path] = digest; };
        std::string error;
        ASSERT_TRUE(extract(bytes, error, {.digests = record, .container = &reads})) << error;
        test::expectTree(dest(), tree);
        EXPECT_EQ(reads.threads.size(), 1u);
        EXPECT_FALSE(reads.overlapped);
        // Each read starts at or after the end of the one before, so no byte is read twice and
        // none is read backwards.
        for (std::size_t i = 1; i < reads.ranges.size(); ++i) {
            const auto [before, length] = reads.ranges[i - 1];
            EXPECT_GE(reads.ranges[i].first, before + length) << "read " << i << " goes back";
        }
        if (withDigests) {
            // One digest per file, the empty one included, each equal to the SHA-256 of the bytes
            // the tree says that file holds.
            ASSERT_EQ(digests.size(), tree.files.size());
            for (const sample::TreeFile& file : tree.files) {
                const std::string expected = test::treeFileBytes(file);
                Sha256Context context;
                sha256Init(context);
                sha256Update(context, reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size());
                EXPECT_EQ(digests[file.path], sha256Final(context)) << file.path;
            }
        }
        fs::remove_all(sandbox());
    }
}

// With the image not read again, the read-back still finds what the storage returns
// differently from what was written, in a short file and in one read back on a thread.
TEST_F(ExtractTest, AContainersReadBackFindsBytesThatDifferFromTheCopy)
{
    // A short file and one long enough to be read back on its own thread.
    for (const std::uint64_t size : {std::uint64_t{5000}, std::uint64_t{40} * 1'048'576 + 5}) {
        SCOPED_TRACE(size);
        sample::Tree tree;
        tree.files = {{"f.bin", size, 5}};
        const std::string bytes = imageBytes(sample::layoutDisc(tree, "GKQE01", 1));
        // The first tick comes once the first chunk is written and before its
        // read-back; the written file's first byte then reads differently, as a drive
        // that returns other bytes than were written would.
        bool changed = false;
        const WorkTick change = [&] {
            if (changed)
                return;
            changed = true;
            // Writes straight into the destination's copy at byte 0, leaving the image as it was.
            std::fstream written(dest() / "f.bin", std::ios::in | std::ios::out | std::ios::binary);
            written.seekp(0);
            written.put(static_cast<char>(test::treeFileBytes(tree.files[0])[0] ^ 0x40));
        };
        ContainerReads reads;
        std::string error;
        EXPECT_FALSE(extract(bytes, error, {.tick = change, .container = &reads}));
        EXPECT_TRUE(changed);
        EXPECT_EQ(error, "f.bin was written incorrectly.\n\nWhat was read back from the destination does not match "
                         "the image. That usually means a problem with the storage -- a failing USB stick, a drive "
                         "with errors -- or that it ran out of room. Try installing to another drive.");
        fs::remove_all(sandbox());
    }
}

TEST_F(ExtractTest, NestingComesFromEndIndicesAlone)
{
    // "inner" ends after its parent "outer": entries 3 and 4 still belong to it, and
    // entry 5 returns to the root. Parent indices are nonsense and ignored.
    const std::string strings = "outer\0inner\0f3\0f4\0f5\0empty\0"s;
    // Names start at offsets 0, 6, 12, 15, 18 and 21 of the strings. Entry 1, outer, ends at 3 and
    // holds only entry 2. Inner ends at 5 and holds 3 and 4. Entry 6, empty, ends at 7 with no
    // children.
    const std::vector<RawEntry> entries = {
        root(7),
        {1, 0, 99, 3},
        {1, 6, 99, 5},
        file(12, DATA_AT, 3),
        file(15, DATA_AT + 3, 4),
        file(18, DATA_AT + 7, 0),
        {1, 21, 0xFFFFFFFF, 7},
    };
    const std::string bytes = imageBytes(tableImage(entries, strings));
    std::vector<std::string> paths;
    EntryProgressCallback progress = [&](std::uint32_t, std::uint32_t, const std::string& path) {
        paths.push_back(path);
    };
    std::string error;
    // Read-back is off, so only the walk and the copy are checked.
    ASSERT_TRUE(extract(bytes, error, {.progress = progress, .verify = false})) << error;

    EXPECT_EQ(paths, (std::vector<std::string>{"outer", "outer/inner", "outer/inner/f3", "outer/inner/f4", "f5",
                                               "empty"}));
    EXPECT_EQ(test::readFile(dest() / "outer/inner/f3"), bytes.substr(DATA_AT, 3));
    EXPECT_EQ(test::readFile(dest() / "outer/inner/f4"), bytes.substr(DATA_AT + 3, 4));
    EXPECT_EQ(test::readFile(dest() / "f5"), "");
    EXPECT_TRUE(fs::is_empty(dest() / "empty"));
    // listTree shows nothing more, so no folder was made for a wrong nesting.
    EXPECT_EQ(test::listTree(dest()),
              (std::set<std::string>{"empty", "f5", "outer", "outer/inner", "outer/inner/f3", "outer/inner/f4"}));
}

TEST_F(ExtractTest, RootAloneGivesAnEmptyDestination)
{
    std::string error;
    // Even with no entries, the destination folder is created.
    ASSERT_TRUE(extract(imageBytes(tableImage({root(1)}, "")), error)) << error;
    EXPECT_TRUE(fs::is_directory(dest()));
    EXPECT_TRUE(fs::is_empty(dest()));
}

TEST_F(ExtractTest, ReportsPathsThatCannotBeCreatedOrWritten)
{
    // A folder and a file of the same name, in both orders.
    std::string error;
    // Folder x first, then file x in the same place.
    EXPECT_FALSE(extract(imageBytes(tableImage({root(3), folder(0, 2), file(0, DATA_AT, 1)}, "x\0"s)), error));
    EXPECT_EQ(error, "Could not write " + (dest() / "x").string() + ".");
    fs::remove_all(sandbox());

    // File x first, then folder x, whose creation runs into the file.
    EXPECT_FALSE(extract(imageBytes(tableImage({root(3), file(0, DATA_AT, 1), folder(0, 3)}, "x\0"s)), error));
    EXPECT_EQ(error, "No se pudo crear " + (dest() / "x").string() + ": Not a directory");
    fs::remove_all(sandbox());

    // A destination beneath a regular file.
    test::writeFile(dir() / "plain", "");
    // The destination's parent is a regular file, so the destination cannot be created.
    EXPECT_FALSE(extract(imageBytes(tableImage({root(1)}, "")), error, {.destination = dir() / "plain" / "dest"}));
    EXPECT_EQ(error, "Could not create the game data folder: Not a directory");
}

TEST_F(ExtractTest, OverwritesFilesOfTheSameNameAndLeavesOthersAlone)
{
    // The destination exists beforehand, holding a longer file a and an unrelated file.
    fs::create_directories(dest());
    test::writeFile(dest() / "a", "old content that is longer");
    test::writeFile(dest() / "other", "kept");
    std::string error;
    const std::string bytes = imageBytes(tableImage({root(2), file(0, DATA_AT, 5)}, "a\0"s));
    ASSERT_TRUE(extract(bytes, error)) << error;
    // The old a is truncated to the five new bytes, and other is left as it was.
    EXPECT_EQ(test::readFile(dest() / "a"), bytes.substr(DATA_AT, 5));
    EXPECT_EQ(test::readFile(dest() / "other"), "kept");
}

} // namespace
} // namespace gravik
