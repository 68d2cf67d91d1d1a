/*
 * Describes a synthetic disc and renders its bytes. sampleTree lists files whose sizes and content
 * seeds come from hashing their paths. layoutDisc builds the file table and places each file's
 * data after it, and sampleDisc adds the region's header fields and the padding choice.
 * renderChunk can produce any byte range from that description alone: it lays down padding first,
 * then the header, the table and the seeded file data, so writeDiscImage can stream the image in 1
 * MiB chunks.
 */
#include "tools/sample_disc.h"

#include "base/error.h"
#include "disc/junk_generator.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace gravik::sample {

namespace {

constexpr std::uint64_t HEADER_SIZE = 0x440;
constexpr std::uint64_t IMAGE_ROUNDING = 2 * 1024 * 1024;
// This is the streaming unit, and also the file size from which file data aligns to 0x8000 instead
// of 32 bytes.
constexpr std::uint64_t CHUNK_SIZE = 1024 * 1024;
constexpr std::uint64_t RANDOM_PADDING_SEED = 0x70616464696e67ULL;

// Each xor-shift and each odd multiply is invertible, so distinct inputs give distinct outputs.
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Any word of a seeded stream is computed directly from its index, without computing the words
// before it.
std::uint64_t pseudoRandomWord(std::uint64_t seed, std::uint64_t index)
{
    return mix(mix(seed) + index * 0x9e3779b97f4a7c15ULL);
}

// For example, alignUp(0x8010, 0x8000) = 0x10000; alignment must be nonzero.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

void putBigEndian32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// A game code shorter than six bytes leaves zeros after it, and capping the name at 0x3DF bytes
// keeps byte 0x3FF zero.
std::vector<std::uint8_t> encodeHeader(const DiscImage& image)
{
    std::vector<std::uint8_t> header(HEADER_SIZE, 0);
    std::memcpy(header.data(), image.gameCode.data(), std::min<std::size_t>(image.gameCode.size(), 6));
    header[7] = image.revision;
    putBigEndian32(&header[0x1C], DISC_MAGIC);
    std::memcpy(&header[0x20], image.gameName.data(), std::min<std::size_t>(image.gameName.size(), 0x3DF));
    // When the override fields are set they replace the layout's values, so a header can disagree
    // with the table it points to.
    const std::uint32_t fstSize = image.fstSizeField.value_or(static_cast<std::uint32_t>(image.fst.size()));
    putBigEndian32(&header[0x424], image.fstOffsetField.value_or(image.fstOffset));
    putBigEndian32(&header[0x428], fstSize);
    putBigEndian32(&header[0x42C], fstSize);
    return header;
}

// Copies the part of [srcOffset, srcOffset + size) that overlaps the chunk.
template<typename Fill>
void overlay(std::uint64_t chunkOffset, std::span<std::uint8_t> chunk, std::uint64_t srcOffset,
             std::uint64_t size, Fill fill)
{
    // For example, a 1 MiB chunk at 0x100000 and 0x200 source bytes at 0xFFF00 overlap in
    // [0x100000, 0x100100), so fill gets source offset 0x100 and the chunk's first 0x100 bytes.
    const std::uint64_t begin = std::max(chunkOffset, srcOffset);
    const std::uint64_t end = std::min(chunkOffset + chunk.size(), srcOffset + size);
    if (begin >= end)
        return;
    fill(begin - srcOffset, chunk.subspan(begin - chunkOffset, end - begin));
}

void renderChunk(const DiscImage& image, const std::vector<std::uint8_t>& header, std::uint64_t chunkOffset,
                 std::span<std::uint8_t> chunk)
{
    // Padding fills the whole chunk first; the overlays then overwrite it, and where their ranges
    // overlap the later one wins.
    switch (image.padding) {
    case Padding::Zero:
        std::fill(chunk.begin(), chunk.end(), 0);
        break;
    case Padding::Junk:
        // Junk depends on the first six header bytes, which hold the game code, and on the
        // absolute offset of the chunk.
        fillSampleJunk({header.data(), 6}, chunkOffset, chunk);
        break;
    case Padding::Random:
        fillPseudoRandom(RANDOM_PADDING_SEED, chunkOffset, chunk);
        break;
    }
    // The filler captures source by reference and runs only inside the overlay call.
    auto copyFrom = [](const std::vector<std::uint8_t>& source) {
        return [&source](std::uint64_t from, std::span<std::uint8_t> out) {
            std::memcpy(out.data(), source.data() + from, out.size());
        };
    };
    overlay(chunkOffset, chunk, 0, header.size(), copyFrom(header));
    overlay(chunkOffset, chunk, image.fstOffset, image.fst.size(), copyFrom(image.fst));
    for (const DataRegion& region : image.regions) {
        if (!region.bytes.empty()) {
            overlay(chunkOffset, chunk, region.offset, region.bytes.size(), copyFrom(region.bytes));
        } else {
            overlay(chunkOffset, chunk, region.offset, region.size,
                    [&region](std::uint64_t from, std::span<std::uint8_t> out) {
                        // The stream starts at 0 at the region's own offset, so a file's content
                        // depends on its seed and not on where it is placed.
                        fillPseudoRandom(region.seed, from, out);
                    });
        }
    }
}

// Nodes start out as folders; layoutDisc turns the nodes at file paths into files that point into
// the caller's Tree.
struct Node {
    bool folder = true;
    const TreeFile* file = nullptr;
    std::map<std::string, Node> children; // byte order keeps the layout deterministic
};

// For example, "a/b" creates or finds root→a→b and returns b; an empty path returns root itself.
Node& ensureFolder(Node& root, const std::string& path)
{
    Node* node = &root;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        node = &node->children[path.substr(start, slash - start)];
        start = slash + 1;
    }
    return *node;
}

// fileOfEntry[i] is the file behind entries[i], or null when that entry is a folder.
struct Layout {
    std::vector<RawEntry> entries;
    std::vector<std::uint8_t> strings;
    std::vector<const TreeFile*> fileOfEntry;
};

// Entries are added in pre-order. A folder's entry comes before its children and holds its
// parent's index in dataOffset. Once the children are added, its sizeOrEnd gets the index just
// past its last descendant; for example, a root with one file gets sizeOrEnd 2.
void appendNode(Layout& layout, const std::string& name, const Node& node, std::uint32_t parent)
{
    const auto index = static_cast<std::uint32_t>(layout.entries.size());
    RawEntry entry;
    entry.type = node.folder ? 1 : 0;
    entry.nameOffset = static_cast<std::uint32_t>(layout.strings.size());
    layout.strings.insert(layout.strings.end(), name.begin(), name.end());
    layout.strings.push_back(0);
    if (node.folder)
        entry.dataOffset = parent;
    else
        entry.sizeOrEnd = static_cast<std::uint32_t>(node.file->size);
    layout.entries.push_back(entry);
    layout.fileOfEntry.push_back(node.folder ? nullptr : node.file);
    if (node.folder) {
        for (const auto& [childName, child] : node.children)
            appendNode(layout, childName, child, index);
        layout.entries[index].sizeOrEnd = static_cast<std::uint32_t>(layout.entries.size());
    }
}

// The starting value differs by region, so one path gets different seeds and sizes in each region.
std::uint64_t nameSeed(Region region, const std::string& path)
{
    std::uint64_t hash = region == Region::Usa ? 0xcbf29ce484222325ULL : 0x84222325cbf29ce4ULL;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

// Position p takes byte p mod 8 of word p / 8, lowest byte first, so splitting a range across
// calls changes nothing. For example, offset 5 with 6 bytes takes bytes 5–7 of word 0, then bytes
// 0–2 of word 1.
void fillPseudoRandom(std::uint64_t seed, std::uint64_t streamOffset, std::span<std::uint8_t> out)
{
    std::size_t i = 0;
    while (i < out.size()) {
        const std::uint64_t position = streamOffset + i;
        const std::uint64_t word = pseudoRandomWord(seed, position / 8);
        const unsigned skip = static_cast<unsigned>(position % 8);
        const std::size_t take = std::min<std::size_t>(8 - skip, out.size() - i);
        for (std::size_t k = 0; k < take; ++k)
            out[i + k] = static_cast<std::uint8_t>(word >> (8 * (skip + k)));
        i += take;
    }
}

// Each entry takes 12 big-endian bytes: the type in byte 0 over the low 24 bits of nameOffset,
// then dataOffset, then sizeOrEnd. The string table follows the last entry.
std::vector<std::uint8_t> encodeFileTable(std::span<const RawEntry> entries, std::span<const std::uint8_t> strings)
{
    std::vector<std::uint8_t> table(entries.size() * 12 + strings.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* out = &table[i * 12];
        putBigEndian32(out, entries[i].nameOffset & 0x00ffffff);
        out[0] = entries[i].type;
        putBigEndian32(out + 4, entries[i].dataOffset);
        putBigEndian32(out + 8, entries[i].sizeOrEnd);
    }
    std::copy(strings.begin(), strings.end(), table.begin() + static_cast<std::ptrdiff_t>(entries.size() * 12));
    return table;
}

DiscImage layoutDisc(const Tree& tree, const std::string& gameCode, std::uint8_t revision, std::uint64_t imageSize)
{
    Node root;
    for (const std::string& folder : tree.folders)
        ensureFolder(root, folder);
    // A file path creates any missing parent folders, and the file's own node is then marked as a
    // file.
    for (const TreeFile& file : tree.files) {
        Node& node = ensureFolder(root, file.path);
        node.folder = false;
        node.file = &file;
    }

    Layout layout;
    // The root's empty name writes a single zero byte at string offset 0.
    appendNode(layout, "", root, 0);
    // The root's name is not used; it takes no room in the string table.
    layout.strings.erase(layout.strings.begin());
    // Every later name offset drops by one to match the removed byte.
    for (std::size_t i = 1; i < layout.entries.size(); ++i)
        layout.entries[i].nameOffset -= 1;
    layout.entries[0].nameOffset = 0;
    layout.entries[0].dataOffset = 0;

    DiscImage image;
    image.gameCode = gameCode;
    image.revision = revision;
    // File data begins at the first 0x8000 boundary after the table, and files follow in table
    // order.
    const std::uint64_t fstEnd = image.fstOffset + layout.entries.size() * 12 + layout.strings.size();
    std::uint64_t next = alignUp(fstEnd, 0x8000);
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const TreeFile* file = layout.fileOfEntry[i];
        if (!file)
            continue;
        // For example, next 0x8010 becomes 0x8020 for a small file and 0x10000 for a file of 1 MiB
        // or more. Empty files still get an aligned offset and a zero-size region.
        next = alignUp(next, file->size >= CHUNK_SIZE ? 0x8000 : 32);
        layout.entries[i].dataOffset = static_cast<std::uint32_t>(next);
        // The region carries no bytes, so renderChunk fills it from the file's seed.
        image.regions.push_back({next, file->size, file->seed, {}});
        next += file->size;
    }
    image.fst = encodeFileTable(layout.entries, layout.strings);
    // A requested size grows if needed to fit the data; without one, the end of data rounds up to
    // 2 MiB, e.g. 0x2A0000 becomes 0x400000.
    image.imageSize = imageSize != 0 ? std::max(imageSize, next) : alignUp(next, IMAGE_ROUNDING);
    return image;
}

Tree sampleTree(Region region, bool fullSize)
{
    Tree tree;
    auto add = [&](const std::string& path, std::uint64_t size) {
        tree.files.push_back({path, size, nameSeed(region, path)});
    };
    auto smallSize = [&](const std::string& path, std::uint64_t base, std::uint64_t spread) {
        // The "#size" suffix keeps the size seed apart from the content seed. Results lie in
        // [base, base + spread), so a spread of 1 fixes the size at base.
        return base + nameSeed(region, path + "#size") % spread;
    };
    auto addSmall = [&](const std::string& path, std::uint64_t base = 256, std::uint64_t spread = 12288) {
        add(path, smallSize(path, base, spread));
    };

    addSmall("opening.bnr", 6000, 1000);
    addSmall("dataDir/parms/gamePrms.bin", 4096, 1);
    addSmall("dataDir/parms/playerPrms.bin");
    addSmall("dataDir/parms/cameraPrms.bin");
    add("dataDir/parms/empty.bin", 0);
    tree.folders.push_back("dataDir/cache");
    tree.folders.push_back("dataDir/saves/slots/empty slot");

    for (int world = 1; world <= 6; ++world) {
        for (int level = 1; level <= 12; ++level) {
            char name[64];
            std::snprintf(name, sizeof name, "dataDir/levels/world%d/level%02d", world, level);
            addSmall(std::string(name) + ".bin");
            addSmall(std::string(name) + ".col", 128, 4096);
        }
    }
    for (int sfx = 0; sfx < 100; ++sfx) {
        char name[64];
        std::snprintf(name, sizeof name, "dataDir/sound/sfx/sfx_%03d.wav", sfx);
        addSmall(name, 512, 8192);
    }
    for (int track = 1; track <= 12; ++track) {
        char name[64];
        std::snprintf(name, sizeof name, "dataDir/sound/music/track %02d.ast", track);
        addSmall(name, 16384, 32768);
    }
    for (const char* kind : {"characters", "props", "effects"}) {
        for (int model = 0; model < 14; ++model) {
            const std::string base = std::string("dataDir/models/") + kind + "/model_" + std::to_string(model);
            addSmall(base + ".mdl", 1024, 16384);
            addSmall(base + "/texture.tex", 2048, 16384);
        }
    }
    // These paths hold escaped bytes outside ASCII; their seeds, sizes and table order follow from
    // those raw bytes.
    addSmall("dataDir/text/t\xC3\xADtulo del men\xC3\xBA.txt", 200, 400);
    if (region == Region::Usa) {
        addSmall("dataDir/text/en/menus.txt", 500, 2000);
        addSmall("dataDir/text/en/credits.txt", 500, 2000);
    } else {
        for (const char* language : {"en", "de", "fr", "es", "it"}) {
            addSmall(std::string("dataDir/text/") + language + "/menus.txt", 500, 2000);
            addSmall(std::string("dataDir/text/") + language + "/credits.txt", 500, 2000);
        }
        addSmall("dataDir/text/de/Men\xC3\xBC \xC3\x9C" "bersicht.txt", 300, 600);
    }

    if (fullSize) {
        // Large movies fill the disc, so that the image has the size of a real one.
        constexpr int MOVIES = 7;
        constexpr std::uint64_t RESERVED = 8 * 1024 * 1024;
        // Seven equal movies share what the 8 MiB reserve leaves, each rounded down to a multiple
        // of 0x8000.
        const std::uint64_t movieSize = (FULL_DISC_SIZE - RESERVED) / MOVIES / 0x8000 * 0x8000;
        for (int movie = 0; movie < MOVIES; ++movie)
            add("dataDir/movies/movie" + std::to_string(movie) + ".thp", movieSize);
    }
    return tree;
}

DiscImage sampleDisc(Region region, bool fullSize, Padding padding)
{
    const bool usa = region == Region::Usa;
    // A full-size disc requests FULL_DISC_SIZE; zero lets layoutDisc round the size itself.
    DiscImage image = layoutDisc(sampleTree(region, fullSize), usa ? "GKQE01" : "GKQP01", usa ? 1 : 0,
                                 fullSize ? FULL_DISC_SIZE : 0);
    image.gameName = usa ? "Mobrik" : "Mobrik (Europa)";
    image.padding = padding;
    return image;
}

std::vector<std::uint8_t> renderDiscImage(const DiscImage& image)
{
    // The whole image is rendered as one chunk at offset 0 and held in memory.
    std::vector<std::uint8_t> bytes(image.imageSize);
    renderChunk(image, encodeHeader(image), 0, bytes);
    return bytes;
}

bool writeDiscImage(const DiscImage& image, const std::filesystem::path& path, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail(error, "Could not create " + path.string());
    const std::vector<std::uint8_t> header = encodeHeader(image);
    // One buffer is reused for every chunk; the last chunk is shorter when imageSize is not a
    // multiple of CHUNK_SIZE.
    auto chunk = std::make_unique<std::uint8_t[]>(CHUNK_SIZE);
    for (std::uint64_t offset = 0; offset < image.imageSize; offset += CHUNK_SIZE) {
        const std::uint64_t size = std::min(CHUNK_SIZE, image.imageSize - offset);
        std::span<std::uint8_t> view(chunk.get(), size);
        renderChunk(image, header, offset, view);
        out.write(reinterpret_cast<const char*>(view.data()), static_cast<std::streamsize>(size));
        if (!out)
            return fail(error, "Could not write " + path.string());
    }
    // Closing flushes buffered data, so a late write failure shows up only in this check.
    out.close();
    if (!out)
        return fail(error, "Could not write " + path.string());
    return true;
}

} // namespace gravik::sample
