// WIA and RVZ files written by the real dolphin-tool and wit read back as the plain
// disc, in sequence and at random; damaged files say what is wrong and stay small.

#include "base/interrupt.h"
#include "disc/compressed_header.h"
#include "disc/disc_image.h"
#include "disc/identify.h"
#include "disc/junk_generator.h"
#include "disc/wia_reader.h"
#include "tests/support/convert_test_support.h"
#include "tests/support/test_support.h"

#include <openssl/sha.h>
#include <sys/resource.h>
#include <zstd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <random>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using sample::Padding;
using sample::Region;

// Fixed install paths of the two external converters the tests run; a failed run is reported
// through EXPECT.
constexpr char DOLPHIN_TOOL[] = "/usr/games/dolphin-tool";
constexpr char WIT[] = "/usr/bin/wit";

std::vector<std::uint8_t> readBytes(const fs::path& path)
{
    const std::string text = test::readFile(path);
    return {text.begin(), text.end()};
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// What a real tool wrote, opened as the launcher opens it.
struct Opened {
    // The reader is made from this DiscImage, so Opened lives on the heap and `file` never moves
    // after that.
    DiscImage file;
    // Starts as Damaged; openWiaReader sets the real outcome.
    ContainerOpen result = ContainerOpen::Damaged;
    std::string error;
    std::unique_ptr<ContainerReader> reader;
};

std::unique_ptr<Opened> openContainer(const fs::path& path)
{
    auto opened = std::make_unique<Opened>();
    std::string error;
    // An open failure is only recorded; the reader is still asked to open, with whatever size the
    // DiscImage gives.
    EXPECT_TRUE(opened->file.open(path, error)) << error;
    opened->reader = openWiaReader(opened->file, opened->file.size(), opened->result, opened->error);
    return opened;
}

// The whole disc, read in pieces that do not line up with any group.
std::vector<std::uint8_t> decodeAll(ContainerReader& reader)
{
    std::vector<std::uint8_t> disc(reader.discSize());
    // 100,000 is no multiple of any power-of-two chunk, so pieces start and end inside groups and
    // straddle group boundaries.
    constexpr std::uint64_t PIECE = 100'000;
    for (std::uint64_t offset = 0; offset < disc.size(); offset += PIECE) {
        const std::uint64_t count = std::min<std::uint64_t>(PIECE, disc.size() - offset);
        const std::uint64_t got = reader.readAt(offset, disc.data() + offset, count);
        // On a short read, failure() holds the reader's reason. The empty vector then makes the
        // caller's comparison fail.
        if (got != count) {
            ADD_FAILURE() << "short read at " << offset << ": " << reader.failure();
            return {};
        }
    }
    return disc;
}

class WiaReaderTest : public test::TempFolderTest {
protected:
    fs::path sampleIso(Region region, Padding padding = Padding::Junk)
    {
        // One file per region; repeated calls for a region overwrite it.
        const fs::path path = dir() / (std::string(region == Region::Usa ? "usa" : "europe") + ".iso");
        test::writeImage(sample::sampleDisc(region, false, padding), path);
        EXPECT_EQ(fs::file_size(path) % 0x1000, 0u);
        return path;
    }

    // dolphin-tool convert to RVZ or WIA; an empty level for method none.
    fs::path dolphinConvert(const fs::path& iso, const std::string& format, const std::string& method,
                            const std::string& level, std::uint32_t block, const std::string& name)
    {
        const fs::path out = dir() / name;
        std::vector<std::string> argv = {DOLPHIN_TOOL, "convert", "-u", (dir() / "user").string(), "-i", iso.string(),
                                         "-o", out.string(), "-f", format, "-b", std::to_string(block),
                                         "-c", method};
        // Method none takes no level, so -l is added only when one is given.
        if (!level.empty())
            argv.insert(argv.end(), {"-l", level});
        // A failed run is recorded with both output streams, but the path is still returned, so
        // the later open reports what is missing.
        const test::RunResult run = test::runProgram(test::patientConversion(argv));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        return out;
    }

    fs::path witCopy(const fs::path& iso, const std::string& wia, const std::string& name)
    {
        const fs::path out = dir() / name;
        const test::RunResult run =
            test::runProgram({WIT, "copy", "--raw", "--wia=" + wia, iso.string(), out.string(), "-o"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        return out;
    }
};

// One converter run, plus what reader.info() must then report: infoFormat and infoMethod are the
// expected names, and level is the converter's level text, empty when none is passed.
struct ToolCase {
    const char* name;
    bool wit;
    const char* format;
    const char* method; // for wit, the --wia= value
    const char* level;
    std::uint32_t block;
    const char* infoFormat;
    const char* infoMethod;
};

constexpr std::uint32_t KIB = 1024;
// Block sizes run from 32 KiB to 2 MiB for RVZ; the WIA rows use 2 MiB, and the rows marked wit
// pass neither block nor level to their tool.
const ToolCase TOOL_CASES[] = {
    {"RvzZstd32K", false, "rvz", "zstd", "5", 32 * KIB, "RVZ", "Zstandard"},
    {"RvzZstd128K", false, "rvz", "zstd", "19", 128 * KIB, "RVZ", "Zstandard"},
    {"RvzZstd2M", false, "rvz", "zstd", "-5", 2048 * KIB, "RVZ", "Zstandard"},
    {"RvzNone32K", false, "rvz", "none", "", 32 * KIB, "RVZ", "none"},
    {"RvzNone128K", false, "rvz", "none", "", 128 * KIB, "RVZ", "none"},
    {"RvzNone2M", false, "rvz", "none", "", 2048 * KIB, "RVZ", "none"},
    {"RvzLzma32K", false, "rvz", "lzma", "5", 32 * KIB, "RVZ", "LZMA"},
    {"RvzLzma128K", false, "rvz", "lzma", "9", 128 * KIB, "RVZ", "LZMA"},
    {"RvzLzma2M", false, "rvz", "lzma", "1", 2048 * KIB, "RVZ", "LZMA"},
    {"RvzLzma2_32K", false, "rvz", "lzma2", "3", 32 * KIB, "RVZ", "LZMA2"},
    {"RvzLzma2_128K", false, "rvz", "lzma2", "6", 128 * KIB, "RVZ", "LZMA2"},
    {"RvzLzma2_2M", false, "rvz", "lzma2", "9", 2048 * KIB, "RVZ", "LZMA2"},
    {"WiaNone", false, "wia", "none", "", 2048 * KIB, "WIA", "none"},
    {"WiaLzma", false, "wia", "lzma", "5", 2048 * KIB, "WIA", "LZMA"},
    {"WiaLzma2", false, "wia", "lzma2", "6", 2048 * KIB, "WIA", "LZMA2"},
    {"WitBzip2", true, "wia", "bzip2@1", "", 2048 * KIB, "WIA", "bzip2"},
    {"WitPurge", true, "wia", "purge@1", "", 2048 * KIB, "WIA", "PURGE"},
    {"WitLzma", true, "wia", "lzma@1", "", 2048 * KIB, "WIA", "LZMA"},
};

// Runs every tool row on both regions' sample discs.
class WiaToolTest : public WiaReaderTest, public ::testing::WithParamInterface<std::tuple<ToolCase, Region>> {};

TEST_P(WiaToolTest, DecodesToTheIsoInSequenceAndAtRandom)
{
    const auto& [tool, region] = GetParam();
    const fs::path iso = sampleIso(region);
    const fs::path container =
        tool.wit ? witCopy(iso, tool.method, "disc.wia")
                 : dolphinConvert(iso, tool.format, tool.method, tool.level, tool.block,
                                  std::string("disc.") + tool.format);
    const std::vector<std::uint8_t> expected = readBytes(iso);

    const auto opened = openContainer(container);
    ASSERT_EQ(opened->result, ContainerOpen::Opened) << opened->error;
    ContainerReader& reader = *opened->reader;
    // The decoded size must equal the ISO's byte count before any content is compared.
    ASSERT_EQ(reader.discSize(), expected.size());
    const ContainerInfo info = reader.info();
    EXPECT_EQ(info.format, tool.infoFormat);
    EXPECT_EQ(info.method, tool.infoMethod);
    EXPECT_EQ(info.chunkSize, tool.block);
    EXPECT_EQ(info.fileSize, fs::file_size(container));
    // The level is checked only for rows that pass one to the converter; std::stoi also reads the
    // negative zstd level "-5".
    if (!tool.wit && *tool.level) {
        EXPECT_EQ(info.level, std::stoi(tool.level));
    }

    EXPECT_TRUE(decodeAll(reader) == expected) << "the decoded disc differs from the ISO";

    // Reads anywhere, backwards and across groups, as the file table and a repair do;
    // and one read past the end, which stops at the end.
    std::mt19937_64 random(0x5eed);
    std::vector<std::uint8_t> piece;
    for (int i = 0; i < 60; ++i) {
        const std::uint64_t offset = random() % expected.size();
        // Each count is 1 to 300,000 bytes, cut at the disc's end so the read stays inside it.
        const std::uint64_t count = std::min<std::uint64_t>(1 + random() % 300'000, expected.size() - offset);
        // Filling with 0xAA before each read makes any byte the reader leaves unwritten show as a
        // mismatch.
        piece.assign(count, 0xAA);
        ASSERT_EQ(reader.readAt(offset, piece.data(), count), count) << reader.failure();
        ASSERT_TRUE(std::equal(piece.begin(), piece.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset)))
            << "at " << offset << " + " << count;
    }
    piece.assign(0x100, 0);
    // A 256-byte request 16 bytes before the end returns just those 16; one starting at the end
    // returns 0.
    EXPECT_EQ(reader.readAt(expected.size() - 0x10, piece.data(), 0x100), 0x10u);
    EXPECT_EQ(reader.readAt(expected.size(), piece.data(), 0x100), 0u);
}

INSTANTIATE_TEST_SUITE_P(Containers, WiaToolTest,
                         ::testing::Combine(::testing::ValuesIn(TOOL_CASES),
                                            ::testing::Values(Region::Usa, Region::Europe)),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) == Region::Usa ? "Usa" : "Europe");
                         });

// Our junk generator is the one RVZ assumes: dolphin-tool stores a junk-padded disc
// as seeds, far smaller than the same disc with random padding, and the reader
// regenerates it byte for byte.
TEST_F(WiaReaderTest, JunkPaddingPacksIntoSeedsAndDecodesByteForByte)
{
    // Container size for each padding kind. All three convert the Europe disc with zstd level 5
    // and 128 KiB blocks, overwriting the same two files.
    std::map<Padding, std::uintmax_t> sizes;
    for (const Padding padding : {Padding::Zero, Padding::Junk, Padding::Random}) {
        const fs::path iso = sampleIso(Region::Europe, padding);
        const fs::path rvz = dolphinConvert(iso, "rvz", "zstd", "5", 128 * KIB, "disc.rvz");
        sizes[padding] = fs::file_size(rvz);
        const auto opened = openContainer(rvz);
        ASSERT_EQ(opened->result, ContainerOpen::Opened) << opened->error;
        EXPECT_TRUE(decodeAll(*opened->reader) == readBytes(iso));
    }
    // The padding costs the random image its whole size and the junk image little
    // more than zero bytes would (the seeds).
    const std::uintmax_t paddingCost = sizes[Padding::Random] - sizes[Padding::Zero];
    EXPECT_GT(paddingCost, 1'000'000u);
    // Junk may cost under a tenth of that: with a padding cost of 3,000,000 bytes, the junk image
    // may be at most 300,000 bytes above the zero one.
    EXPECT_LT(sizes[Padding::Junk], sizes[Padding::Zero] + paddingCost / 10)
        << "zero " << sizes[Padding::Zero] << ", junk " << sizes[Padding::Junk] << ", random "
        << sizes[Padding::Random];
}

TEST(JunkGeneratorTest, SkippingEqualsGeneratingAndEveryBlockStartsAfresh)
{
    const auto seed = sampleJunkSeed({reinterpret_cast<const std::uint8_t*>("GKQE01"), 6}, 7);
    // Three 2084-byte stretches plus 77 bytes. The skips land just before, on and after the first
    // 2084 boundary, on the second, and inside the third.
    std::vector<std::uint8_t> whole(3 * 2084 + 77);
    JunkGenerator(seed).generate(whole);
    for (const std::uint64_t skip : {1u, 2083u, 2084u, 2085u, 4168u, 5000u}) {
        std::vector<std::uint8_t> rest(whole.size() - skip);
        JunkGenerator generator(seed);
        // skip(n) must leave the generator exactly where generating n bytes would.
        generator.skip(skip);
        generator.generate(rest);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + static_cast<std::ptrdiff_t>(skip)))
            << "skip " << skip;
    }
    // The second byte of a word repeats the first one's two low bits: bits 16 and 17
    // never show.
    for (std::size_t i = 0; i < whole.size() / 4; ++i)
        ASSERT_EQ(whole[4 * i + 1] >> 6, whole[4 * i] & 3) << "word " << i;

    std::vector<std::uint8_t> blocks(2 * JunkGenerator::BLOCK_SIZE);
    const std::uint8_t code[] = {'G', 'K', 'Q', 'E', '0', '1'};
    // Fills from offset 0 across both blocks, the reference for the two checks below.
    fillSampleJunk(code, 0, blocks);
    std::vector<std::uint8_t> second(100);
    // A fill that starts inside the second block, at BLOCK_SIZE + 0x1999, must match the whole
    // fill there, so any offset can be reached without generating from 0.
    fillSampleJunk(code, JunkGenerator::BLOCK_SIZE + 0x1999, second);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), blocks.begin() + 0x8000 + 0x1999));
    std::vector<std::uint8_t> fresh(100);
    // A generator seeded with 1 reproduces the start of the second block, so that block does not
    // carry on from the first block's state.
    JunkGenerator(sampleJunkSeed(code, 1)).generate(fresh);
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), blocks.begin() + 0x8000));
}

// A started read-ahead neither hangs nor loses bytes when an interruption stops the
// workers, and the reader is destroyed with groups still queued.
TEST_F(WiaReaderTest, AnInterruptionStopsTheWorkersAndTheReaderGoesOnAlone)
{
    const fs::path iso = sampleIso(Region::Usa);
    // 32 KiB chunks give many groups, so plenty of work is queued behind each read.
    const fs::path rvz = dolphinConvert(iso, "rvz", "lzma2", "6", 32 * KIB, "disc.rvz");
    const std::vector<std::uint8_t> expected = readBytes(iso);
    {
        const auto opened = openContainer(rvz);
        ASSERT_EQ(opened->result, ContainerOpen::Opened);
        std::vector<std::uint8_t> piece(0x10000);
        // This read at 1 MiB starts the reading under way before the interruption comes.
        ASSERT_EQ(opened->reader->readAt(0x100000, piece.data(), piece.size()), piece.size());
        // Within the scope, SIGINT sets the flag that interruptRequested() reports, instead of
        // ending the process.
        const InterruptScope scope;
        ASSERT_EQ(std::raise(SIGINT), 0);
        ASSERT_TRUE(interruptRequested());
        // With the workers stopped, the reader must still decode the whole disc on its own.
        EXPECT_TRUE(decodeAll(*opened->reader) == expected);
        ASSERT_EQ(opened->reader->readAt(0x200000, piece.data(), piece.size()), piece.size());
    }
    // The first reader was destroyed at the brace above; the second is opened under a new scope.
    const InterruptScope fresh;
    const auto opened = openContainer(rvz);
    std::vector<std::uint8_t> piece(0x10000);
    // Reads only the first 64 KiB, then the test returns with the second reader still alive.
    ASSERT_EQ(opened->reader->readAt(0, piece.data(), piece.size()), piece.size());
    // Destroyed here with the read-ahead of the rest of the disc under way.
}

// ---- Hostile files, made from real ones -------------------------------------------

std::uint64_t be(const std::vector<std::uint8_t>& bytes, std::size_t offset, unsigned size)
{
    std::uint64_t value = 0;
    // Reads `size` bytes big-endian, so 00 00 80 00 with size 4 gives 0x8000. at() throws instead
    // of reading past the vector.
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | bytes.at(offset + i);
    return value;
}

void putBe(std::vector<std::uint8_t>& bytes, std::size_t offset, unsigned size, std::uint64_t value)
{
    // Writes the low `size` bytes of `value` big-endian and drops the higher ones, so a 4-byte
    // field keeps the low 32 bits of a 64-bit value.
    for (unsigned i = 0; i < size; ++i)
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

// One 0x18-byte row of the raw data table: disc offset and size of 8 bytes each, then the first
// group index and the group count of 4 bytes each.
struct RawEntry {
    std::uint64_t offset, size;
    std::uint32_t group, groups;
};
// One group-table row. off4 is the file offset divided by 4. The top bit of size is a flag masked
// off with 0x7FFFFFFF, and packed exists only in RVZ rows, which are 12 bytes instead of 8.
struct GroupEntry {
    std::uint32_t off4, size, packed;
};

// A WIA or RVZ file taken apart into its tables, changed, and put together again with
// every hash right, so that only the intended fault is in it. Tables are stored with
// the file's method, which must be none or zstd here.
class Container {
public:
    // File offset of the disc header; field() and setField() count their offsets from here.
    static constexpr std::size_t DISC = 0x48;

    explicit Container(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes))
    {
        // A first byte 'R' is taken as RVZ, anything else as WIA, which sets the group row width.
        m_rvz = m_bytes[0] == 'R';
        // The raw table's count is at 0xB4, its file offset at 0xB8 and its stored size at 0xC0,
        // all relative to DISC.
        const std::uint32_t rawCount = field(0xB4, 4);
        const auto rawTable = table(field(0xB8, 8), field(0xC0, 4), rawCount * 0x18);
        for (std::uint32_t i = 0; i < rawCount; ++i)
            raw.push_back({be(rawTable, i * 0x18, 8), be(rawTable, i * 0x18 + 8, 8),
                           static_cast<std::uint32_t>(be(rawTable, i * 0x18 + 16, 4)),
                           static_cast<std::uint32_t>(be(rawTable, i * 0x18 + 20, 4))});
        // The group table is laid out the same way: count at 0xC4, offset at 0xC8, stored size at
        // 0xD0.
        const std::uint32_t groupCount = field(0xC4, 4);
        const std::size_t entry = m_rvz ? 12 : 8;
        const auto groupTable = table(field(0xC8, 8), field(0xD0, 4), groupCount * entry);
        for (std::uint32_t i = 0; i < groupCount; ++i)
            groups.push_back({static_cast<std::uint32_t>(be(groupTable, i * entry, 4)),
                              static_cast<std::uint32_t>(be(groupTable, i * entry + 4, 4)),
                              m_rvz ? static_cast<std::uint32_t>(be(groupTable, i * entry + 8, 4)) : 0});
    }

    std::uint64_t field(std::size_t discOffset, unsigned size) const { return be(m_bytes, DISC + discOffset, size); }
    void setField(std::size_t discOffset, unsigned size, std::uint64_t value)
    {
        putBe(m_bytes, DISC + discOffset, size, value);
    }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }
    std::uint32_t chunk() const { return static_cast<std::uint32_t>(field(0x0C, 4)); }
    // Index of the first group with bytes in the file; a group whose size bits are 0 stores
    // nothing. Falls back to 0 when every group is empty.
    std::size_t firstStoredGroup() const
    {
        for (std::size_t i = 0; i < groups.size(); ++i)
            if ((groups[i].size & 0x7FFFFFFF) != 0)
                return i;
        return 0;
    }
    // Appends data, 4-aligned, and gives its offset.
    std::uint64_t append(const std::vector<std::uint8_t>& data)
    {
        // Pads with zero bytes to a multiple of 4, because group offsets are stored divided by 4.
        // A 0x1001-byte file grows to 0x1004, and the data starts there.
        m_bytes.resize((m_bytes.size() + 3) / 4 * 4);
        const std::uint64_t offset = m_bytes.size();
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return offset;
    }

    // Writes the tables at the end, then the sizes and hashes.
    std::vector<std::uint8_t> build()
    {
        std::vector<std::uint8_t> rawTable(raw.size() * 0x18);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            putBe(rawTable, i * 0x18, 8, raw[i].offset);
            putBe(rawTable, i * 0x18 + 8, 8, raw[i].size);
            putBe(rawTable, i * 0x18 + 16, 4, raw[i].group);
            putBe(rawTable, i * 0x18 + 20, 4, raw[i].groups);
        }
        const std::size_t entry = m_rvz ? 12 : 8;
        std::vector<std::uint8_t> groupTable(groups.size() * entry);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            putBe(groupTable, i * entry, 4, groups[i].off4);
            putBe(groupTable, i * entry + 4, 4, groups[i].size);
            if (m_rvz)
                putBe(groupTable, i * entry + 8, 4, groups[i].packed);
        }
        // The tables go after everything else, so earlier offsets stay valid; the old tables stay
        // in the file with nothing pointing at them.
        const auto storedRaw = store(rawTable);
        setField(0xB8, 8, append(storedRaw));
        setField(0xC0, 4, storedRaw.size());
        setField(0xB4, 4, raw.size());
        const auto storedGroups = store(groupTable);
        setField(0xC8, 8, append(storedGroups));
        setField(0xD0, 4, storedGroups.size());
        setField(0xC4, 4, groups.size());
        // The file size field at 0x2C is set after both appends, so it matches the final length.
        putBe(m_bytes, 0x2C, 8, m_bytes.size());
        // Hashes go last, since they cover the fields just written.
        rehash();
        return m_bytes;
    }

    void rehash()
    {
        // The disc-header hash first: its length comes from 0x0C and it is written at 0x10. The
        // head hash over bytes 0..0x34 comes second, because it covers that first hash.
        SHA1(&m_bytes[DISC], be(m_bytes, 0x0C, 4), &m_bytes[0x10]);
        SHA1(m_bytes.data(), 0x34, &m_bytes[0x34]);
    }

    std::vector<RawEntry> raw;
    std::vector<GroupEntry> groups;

private:
    std::vector<std::uint8_t> table(std::uint64_t offset, std::uint64_t stored, std::uint64_t size) const
    {
        // A cut file's tables are not taken apart.
        if (offset + stored > m_bytes.size())
            return std::vector<std::uint8_t>(size);
        std::vector<std::uint8_t> in(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                     m_bytes.begin() + static_cast<std::ptrdiff_t>(offset + stored));
        // Method 0 keeps tables as they are; any other method is decoded as zstd, which is why the
        // bases are only none or zstd.
        if (field(0x04, 4) == 0)
            return in;
        std::vector<std::uint8_t> out(size);
        // ZSTD_decompress returns the decoded length or an error code; the check demands exactly
        // the table's size.
        EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), in.data(), in.size()), size);
        return out;
    }
    std::vector<std::uint8_t> store(const std::vector<std::uint8_t>& data) const
    {
        if (field(0x04, 4) == 0)
            return data;
        std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
        // zstd level 3; the buffer is then shrunk to the compressed length.
        out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
        return out;
    }

    std::vector<std::uint8_t> m_bytes;
    bool m_rvz = false;
};

// A zstd frame that inflates to `size` zero bytes from a few kilobytes.
std::vector<std::uint8_t> zstdBomb(std::uint64_t size)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::vector<std::uint8_t> zeroes(1 << 20, 0);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(ZSTD_CStreamOutSize());
    // Streams the zeros 1 MiB at a time, so the frame is built without holding `size` bytes: 256
    // MiB takes 256 slices.
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(zeroes.size(), size - done));
        done += take;
        ZSTD_inBuffer in{zeroes.data(), take, 0};
        // Only the last slice ends the frame; the earlier ones continue it.
        const ZSTD_EndDirective mode = done == size ? ZSTD_e_end : ZSTD_e_continue;
        for (bool finished = false; !finished;) {
            ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
            const std::size_t left = ZSTD_compressStream2(context, &o, &in, mode);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(o.pos));
            // Ending a frame loops until zstd has nothing left to flush; otherwise it loops until
            // this slice's input is used up.
            finished = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        }
    }
    ZSTD_freeCCtx(context);
    return out;
}

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is the peak resident size, in KiB on Linux. A peak never falls, so a difference
    // shows any new high during an open and read.
    return usage.ru_maxrss;
}

struct HostileCase {
    const char* name;
    const char* base; // "rvz-none", "wia-none" or "rvz-zstd"
    std::function<void(Container&)> change;
    ContainerOpen result;
    const char* words; // found in the error, or in failure() when the file opens
    // What is put right after the change: the hashes, the tables (rewritten at the
    // end with the sizes and hashes), or nothing.
    enum Fix { Hashes, Tables, Nothing } fix = Hashes;
};

const std::vector<HostileCase>& hostileCases()
{
    // Each row pairs a base and a change with the expected result and words. E.g. "group offset at
    // 2^34": an off4 of 0xFFFFFFFF times 4 is nearly 2^34 bytes, far past any file.
    static const std::vector<HostileCase> cases = {
        {"raw table past the end", "rvz-none", [](Container& c) { c.setField(0xB8, 8, c.bytes().size() - 4); },
         ContainerOpen::Damaged, "the raw data table lies past the end of the file"},
        {"group table past the end", "wia-none", [](Container& c) { c.setField(0xC8, 8, 1ULL << 40); },
         ContainerOpen::Damaged, "the group table lies past the end of the file"},
        {"overlapping raw entries", "rvz-none",
         [](Container& c) {
             const RawEntry whole = c.raw[0];
             const std::uint64_t end = whole.offset + whole.size;
             // Splits the single entry into 0x80..0x10000 and 0x8000..end. The second starts 32
             // KiB before the first ends, at group 1.
             c.raw = {{0x80, 0x10000 - 0x80, 0, 2}, {0x8000, end - 0x8000, 1, whole.groups - 1}};
         },
         ContainerOpen::Damaged, "raw data entry 1 does not follow the one before it", HostileCase::Tables},
        {"raw entries out of order", "rvz-none",
         [](Container& c) {
             const RawEntry whole = c.raw[0];
             const std::uint64_t end = whole.offset + whole.size;
             // The same valid halves as the gap-free split, but listed second before first.
             c.raw = {{0x10000, end - 0x10000, 2, whole.groups - 2}, {0x80, 0x10000 - 0x80, 0, 2}};
         },
         ContainerOpen::Damaged, "raw data entry 0 does not follow the one before it", HostileCase::Tables},
        {"a gap between raw entries", "rvz-none",
         [](Container& c) {
             const RawEntry whole = c.raw[0];
             const std::uint64_t end = whole.offset + whole.size;
             // Leaves out 0x8000..0x10000, so entry 1 starts one 32 KiB chunk after entry 0 ends.
             c.raw = {{0x80, 0x8000 - 0x80, 0, 1}, {0x10000, end - 0x10000, 2, whole.groups - 2}};
         },
         ContainerOpen::Damaged, "raw data entry 1 does not follow the one before it", HostileCase::Tables},
        {"raw entries short of the disc's end", "wia-none",
         [](Container& c) { c.raw[0].size -= 0x8000; }, ContainerOpen::Damaged, "not at the end of the disc", HostileCase::Tables},
        {"raw entry with too few groups", "rvz-none", [](Container& c) { c.raw[0].groups -= 1; },
         ContainerOpen::Damaged, "raw data entry 0 has the wrong groups", HostileCase::Tables},
        {"raw entry size 2^63", "rvz-none", [](Container& c) { c.raw[0].size = 1ULL << 63; },
         ContainerOpen::Damaged, "raw data entry 0 reaches past the end of the disc", HostileCase::Tables},
        {"group offset past the file", "rvz-none",
         [](Container& c) { c.groups[c.firstStoredGroup()].off4 = 0x40000000; },
         ContainerOpen::Damaged, "lies past the end of the file", HostileCase::Tables},
        {"group offset at 2^34", "wia-none", [](Container& c) { c.groups[0].off4 = 0xFFFFFFFF; },
         ContainerOpen::Damaged, "group 0 lies past the end of the file", HostileCase::Tables},
        {"group larger than a chunk", "rvz-none",
         [](Container& c) { c.groups[c.firstStoredGroup()].size = c.chunk() * 2; }, ContainerOpen::Damaged,
         "more than a chunk of 32768 can take", HostileCase::Tables},
        {"packed size of 2^31", "rvz-none", [](Container& c) { c.groups[c.firstStoredGroup()].packed = 0x80000000; },
         ContainerOpen::Damaged, "more than a chunk", HostileCase::Tables},
        {"disc size 2^63", "rvz-none", [](Container& c) { putBe(c.bytes(), 0x24, 8, 1ULL << 63); },
         ContainerOpen::Damaged, "a disc size of 9223372036854775808 bytes is not possible"},
        {"file size 2^63", "rvz-none", [](Container& c) { putBe(c.bytes(), 0x2C, 8, 1ULL << 63); },
         ContainerOpen::Damaged, "and its header says 9223372036854775808", HostileCase::Hashes},
        {"group count 2^32 - 1", "wia-none", [](Container& c) { c.setField(0xC4, 4, 0xFFFFFFFF); },
         ContainerOpen::Damaged, "the group table claims 4294967295 entries", HostileCase::Hashes},
        {"raw entry count 2^32 - 1", "rvz-none", [](Container& c) { c.setField(0xB4, 4, 0xFFFFFFFF); },
         ContainerOpen::Damaged, "the raw data table claims 4294967295 entries", HostileCase::Hashes},
        {"chunk size 0", "rvz-none", [](Container& c) { c.setField(0x0C, 4, 0); }, ContainerOpen::Damaged,
         "a chunk size of 0 bytes, which RVZ does not allow"},
        {"chunk size 96 KiB", "rvz-none", [](Container& c) { c.setField(0x0C, 4, 96 * KIB); },
         ContainerOpen::Damaged, "a chunk size of 98304 bytes"},
        {"chunk size 16 KiB", "rvz-none", [](Container& c) { c.setField(0x0C, 4, 16 * KIB); },
         ContainerOpen::Damaged, "a chunk size of 16384 bytes"},
        {"chunk size 2^32 - 2 MiB", "rvz-none", [](Container& c) { c.setField(0x0C, 4, 0xFFE00000); },
         ContainerOpen::Unsupported, "chunks of 4292870144 bytes are larger than this launcher reads"},
        {"WIA chunk size 32 KiB", "wia-none", [](Container& c) { c.setField(0x0C, 4, 32 * KIB); },
         ContainerOpen::Damaged, "a chunk size of 32768 bytes, which WIA does not allow"},
        {"stored group shorter than its chunk", "rvz-none",
         [](Container& c) {
             GroupEntry& group = c.groups[c.firstStoredGroup()];
             group.size = 100;
             // A 100-byte group with no packed data opens, but reading fails, since a chunk here
             // is 32768 bytes.
             group.packed = 0;
         },
         ContainerOpen::Opened, "decodes to 100 bytes, not 32768", HostileCase::Tables},
        {"zstd group that inflates to 256 MiB", "rvz-zstd",
         [](Container& c) {
             GroupEntry& group = c.groups[c.firstStoredGroup()];
             const std::vector<std::uint8_t> bomb = zstdBomb(256 * 1024 * 1024);
             // The frame goes at the end, where append's alignment makes offset / 4 exact; the
             // size gets the top bit that the zstd groups below are found by.
             group.off4 = static_cast<std::uint32_t>(c.append(bomb) / 4);
             group.size = 0x80000000 | static_cast<std::uint32_t>(bomb.size());
             group.packed = 0;
         },
         ContainerOpen::Opened, "decodes past its 32768 bytes", HostileCase::Tables},
        {"zstd group with corrupt data", "rvz-zstd",
         [](Container& c) {
             for (const GroupEntry& group : c.groups) {
                 if (group.size >> 31) {
                     c.bytes()[std::size_t(group.off4) * 4] ^= 0xFF; // the frame's magic
                     return;
                 }
             }
         },
         ContainerOpen::Opened, "does not decompress (zstd: ", HostileCase::Hashes},
        {"zstd table with corrupt data", "rvz-zstd",
         [](Container& c) { c.bytes()[c.field(0xC8, 8) + 1] ^= 0xFF; }, ContainerOpen::Damaged,
         "the group table does not decompress (zstd: "},
        {"file head hash wrong", "rvz-none", [](Container& c) { c.bytes()[0x40] ^= 1; }, ContainerOpen::Damaged,
         "the hash of the file header is wrong", HostileCase::Nothing},
        {"disc header hash wrong", "wia-none",
         [](Container& c) {
             c.bytes()[Container::DISC + 0x20] ^= 1;
             // Re-hashes only the head after the change, so the head hash is right and the
             // disc-header hash alone is wrong. Nothing keeps the test from repairing it.
             SHA1(c.bytes().data(), 0x34, &c.bytes()[0x34]);
         },
         ContainerOpen::Damaged, "the hash of the disc header is wrong", HostileCase::Nothing},
        {"partition table hash wrong", "rvz-none", [](Container& c) { c.bytes()[Container::DISC + 0xA0] ^= 1; },
         ContainerOpen::Damaged, "the hash of the partition table is wrong"},
        {"LZMA properties out of range", "wia-none",
         [](Container& c) {
             // Method 3, with bytes 0xD4 and 0xD5 set to values the reader must reject.
             c.setField(0x04, 4, 3);
             c.setField(0xD4, 1, 5);
             c.setField(0xD5, 1, 225);
         },
         ContainerOpen::Damaged, "the LZMA properties are not valid"},
        {"a later version", "rvz-none", [](Container& c) { putBe(c.bytes(), 0x08, 4, 0x02000000); },
         ContainerOpen::Unsupported, "RVZ version 1.0.0 is not supported"},
        {"an unknown method", "rvz-none", [](Container& c) { c.setField(0x04, 4, 9); }, ContainerOpen::Unsupported,
         "RVZ compression method 9 is unknown"},
        {"zstd in WIA", "wia-none", [](Container& c) { c.setField(0x04, 4, 5); }, ContainerOpen::Unsupported,
         "WIA compression method 5 is unknown"},
        {"PURGE in RVZ", "rvz-none", [](Container& c) { c.setField(0x04, 4, 1); }, ContainerOpen::Unsupported,
         "RVZ compression method 1 is unknown"},
    };
    return cases;
}

class WiaHostileTest : public WiaReaderTest {
protected:
    std::vector<std::uint8_t> base(const std::string& name)
    {
        // Converts the USA sample once per base name and keeps the bytes in m_bases, so all rows
        // share three conversions. The copy that is returned lets each row change its own.
        if (!m_iso.has_value())
            m_iso = sampleIso(Region::Usa);
        auto& bytes = m_bases[name];
        if (bytes.empty()) {
            const fs::path path = name == "wia-none" ? dolphinConvert(*m_iso, "wia", "none", "", 2048 * KIB, name)
                                  : name == "rvz-none"
                                      ? dolphinConvert(*m_iso, "rvz", "none", "", 32 * KIB, name)
                                      : dolphinConvert(*m_iso, "rvz", "zstd", "5", 32 * KIB, name);
            bytes = readBytes(path);
        }
        return bytes;
    }

    std::optional<fs::path> m_iso;
    std::map<std::string, std::vector<std::uint8_t>> m_bases;
};

TEST_F(WiaHostileTest, EachFaultIsToldInWordsWithBoundedMemory)
{
    for (const HostileCase& row : hostileCases()) {
        SCOPED_TRACE(row.name);
        // A fresh Container per row, built from a copy of the base.
        Container container(base(row.base));
        row.change(container);
        // Tables rebuilds the tables, sizes and hashes. Hashes only re-hashes, so a changed header
        // field stays as set. Nothing leaves whatever hash the change broke.
        if (row.fix == HostileCase::Tables)
            container.build();
        else if (row.fix == HostileCase::Hashes)
            container.rehash();
        const std::vector<std::uint8_t>& bytes = container.bytes();
        const fs::path path = dir() / "hostile";
        writeBytes(path, bytes);
        // The peak is read just before the open, so only growth during this row's open and read
        // counts.
        const long before = peakResidentKiB();
        const auto opened = openContainer(path);
        ASSERT_EQ(opened->result, row.result) << opened->error;
        if (row.result != ContainerOpen::Opened) {
            EXPECT_EQ(opened->reader, nullptr);
            EXPECT_NE(opened->error.find(row.words), std::string::npos) << opened->error;
        } else {
            std::vector<std::uint8_t> disc(opened->reader->discSize());
            // A row that opens must fail while reading: fewer bytes than the disc size come back,
            // and failure() says why.
            EXPECT_LT(opened->reader->readAt(0, disc.data(), disc.size()), disc.size());
            EXPECT_NE(opened->reader->failure().find(row.words), std::string::npos) << opened->reader->failure();
        }
        // A bound far below what the claims would cost (gigabytes), far above the few
        // groups in flight.
        EXPECT_LT(peakResidentKiB() - before, 64 * 1024) << "KiB more at the peak";
    }
}

TEST_F(WiaHostileTest, TruncatedFilesAreDamaged)
{
    const std::vector<std::uint8_t> whole = base("rvz-zstd");
    // 0x47 is one byte short of the disc header at 0x48. The other sizes cut inside the header,
    // the tables or the groups, or drop only the last byte.
    for (const std::size_t size : {std::size_t(0), std::size_t(0x20), std::size_t(0x47), std::size_t(0x100),
                                   whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(size);
        const fs::path path = dir() / "cut";
        writeBytes(path, {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)});
        const auto opened = openContainer(path);
        EXPECT_EQ(opened->result, ContainerOpen::Damaged);
        EXPECT_FALSE(opened->error.empty());
    }
    // Cut, with its size field made to agree: the tables or the groups lie past the end.
    for (const std::size_t size : {std::size_t(0x200), whole.size() - 1}) {
        SCOPED_TRACE(size);
        Container container({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)});
        // Writes the cut length into the size field at 0x2C and re-hashes, so the size check
        // passes and only offsets beyond the end remain wrong.
        putBe(container.bytes(), 0x2C, 8, size);
        container.rehash();
        writeBytes(dir() / "cut", container.bytes());
        const auto opened = openContainer(dir() / "cut");
        EXPECT_EQ(opened->result, ContainerOpen::Damaged);
        EXPECT_NE(opened->error.find("past the end of the file"), std::string::npos) << opened->error;
    }
}

// A Wii disc opens for its raw data, where its header is, so that the launcher tells
// it for what it is; its partitions are not decoded.
TEST_F(WiaHostileTest, AWiiDiscShowsItsHeaderAndNotItsPartitions)
{
    const std::vector<std::uint8_t> gameCube = base("rvz-none");
    Container container(gameCube);
    const std::vector<std::uint8_t> iso = readBytes(*m_iso);
    // Sets field 0x00 to 2 and writes the words at DISC + 0x10 + 0x18 and 0x1C, which
    // identifyImage below must read as a Wii disc.
    container.setField(0x00, 4, 2);
    putBe(container.bytes(), Container::DISC + 0x10 + 0x18, 4, 0x5D1C9EA3);
    putBe(container.bytes(), Container::DISC + 0x10 + 0x1C, 4, 0);
    // The raw data ends at 0x50000, where the partition begins.
    container.raw = {{0x80, 0x50000 - 0x80, 0, 0x50000 / container.chunk()}};
    const std::vector<std::uint8_t> partition(0x30, 0x11);
    // One appended 0x30-byte partition entry; its hash is set at DISC + 0xA0 before build(), so
    // that table checks out.
    container.setField(0x90, 4, 1);
    container.setField(0x94, 4, 0x30);
    container.setField(0x98, 8, container.append(partition));
    SHA1(partition.data(), partition.size(), &container.bytes()[Container::DISC + 0xA0]);
    writeBytes(dir() / "wii.rvz", container.build());

    const auto opened = openContainer(dir() / "wii.rvz");
    ASSERT_EQ(opened->result, ContainerOpen::Opened) << opened->error;
    std::vector<std::uint8_t> start(0x440);
    ASSERT_EQ(opened->reader->readAt(0, start.data(), start.size()), start.size());
    // The first 0x80 bytes come from the changed disc header, so only the rest is compared with
    // the ISO.
    EXPECT_TRUE(std::equal(start.begin() + 0x80, start.end(), iso.begin() + 0x80));
    EXPECT_EQ(identifyImage(start, opened->reader->discSize(), dir() / "wii.rvz", false).verdict,
              ImageVerdict::WiiDisc);
    std::vector<std::uint8_t> inPartition(0x100);
    // A read ending exactly at 0x50000 succeeds in full; one starting there returns nothing, and
    // failure() names the partition.
    EXPECT_EQ(opened->reader->readAt(0x4FF00, inPartition.data(), inPartition.size()), 0x100u);
    EXPECT_EQ(opened->reader->readAt(0x50000, inPartition.data(), inPartition.size()), 0u);
    EXPECT_NE(opened->reader->failure().find("Wii partition"), std::string::npos);

    // Its partition table is hashed like the rest.
    container.bytes()[container.field(0x98, 8)] ^= 1;
    writeBytes(dir() / "wii.rvz", container.bytes());
    EXPECT_EQ(openContainer(dir() / "wii.rvz")->error, "the hash of the partition table is wrong");
}

} // namespace
} // namespace gravik
