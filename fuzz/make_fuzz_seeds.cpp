// make-fuzz-seeds FOLDER: writes small disc images for the file-table fuzzer. The
// trees are laid out by the sample-disc builder, then packed: the table right after
// the header and every file's data right after the table, so that mutations of a
// few kilobytes reach every part of the walk.
// make-fuzz-seeds --container-source FILE: writes a 256 KiB disc with junk padding,
// which scripts/fuzz.sh has dolphin-tool and wit turn into the WIA and RVZ seeds.

#include "tools/sample_disc.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace gravik::sample;

constexpr std::uint32_t HEADER_END = 0x440;
constexpr std::uint64_t MAX_SEED_FILE = 48;

std::uint32_t readBigEndian32(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(in[0]) << 24 | static_cast<std::uint32_t>(in[1]) << 16 |
           static_cast<std::uint32_t>(in[2]) << 8 | in[3];
}

// Moves the table to the end of the header and packs the file data after it. The
// regions of a laid-out disc follow its file entries in order.
DiscImage pack(const DiscImage& laidOut)
{
    const std::uint32_t count = readBigEndian32(&laidOut.fst[8]);
    std::vector<RawEntry> entries(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* in = &laidOut.fst[12 * i];
        entries[i] = {in[0], readBigEndian32(in) & 0x00ffffff, readBigEndian32(in + 4), readBigEndian32(in + 8)};
    }
    const std::vector<std::uint8_t> strings(laidOut.fst.begin() + 12 * count, laidOut.fst.end());

    DiscImage image = laidOut;
    image.fstOffset = HEADER_END;
    image.regions.clear();
    std::uint64_t next = HEADER_END + laidOut.fst.size();
    std::size_t region = 0;
    for (RawEntry& entry : entries) {
        if (entry.type != 0)
            continue;
        const DataRegion& data = laidOut.regions.at(region++);
        entry.dataOffset = static_cast<std::uint32_t>(next);
        image.regions.push_back({next, data.size, data.seed, {}});
        next += data.size;
    }
    image.fst = encodeFileTable(entries, strings);
    image.imageSize = next;
    return image;
}

// A directory whose end index reaches past its parent's, and an empty one after it.
DiscImage nested()
{
    using namespace std::string_literals;
    const std::string strings = "outer\0inner\0f3\0f4\0f5\0empty\0"s;
    const std::uint32_t data = HEADER_END + 7 * 12 + static_cast<std::uint32_t>(strings.size());
    const std::vector<RawEntry> entries = {
        {1, 0, 0, 7}, {1, 0, 0, 3}, {1, 6, 1, 5}, {0, 12, data, 3}, {0, 15, data + 3, 4}, {0, 18, data + 7, 0},
        {1, 21, 0, 7},
    };
    DiscImage image;
    image.fstOffset = HEADER_END;
    image.fst = encodeFileTable(entries, {reinterpret_cast<const std::uint8_t*>(strings.data()), strings.size()});
    image.regions.push_back({data, 7, 9, {}});
    image.imageSize = data + 7;
    return image;
}

// Every eighth file of a sample tree, tiny: the shape of a real table at a size that
// keeps each run cheap.
Tree pruned(const Tree& tree)
{
    Tree result;
    result.folders = tree.folders;
    for (std::size_t i = 0; i < tree.files.size(); i += 8) {
        result.files.push_back(tree.files[i]);
        result.files.back().size = std::min(result.files.back().size, MAX_SEED_FILE);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--container-source") {
        Tree tree;
        tree.files = {{"dataDir/parms/gamePrms.bin", 0x234, 1}, {"a/x", 0x301, 2}, {"top", 0x40, 3}};
        DiscImage image = layoutDisc(tree, "GKQE01", 1, 0x40000);
        image.padding = Padding::Junk;
        // dolphin-tool packs no junk in the first 128 KiB: zero bytes there keep the
        // seeds small, and the junk after them is stored as seeds.
        const std::uint64_t fstEnd = image.fstOffset + image.fst.size();
        image.regions.insert(image.regions.begin(),
                             {{0x440, image.fstOffset - 0x440, 0, std::vector<std::uint8_t>(image.fstOffset - 0x440)},
                              {fstEnd, 0x20000 - fstEnd, 0, std::vector<std::uint8_t>(0x20000 - fstEnd)}});
        std::string error;
        if (!writeDiscImage(image, argv[2], error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-seeds FOLDER | --container-source FILE\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    Tree small;
    small.folders = {"empty", "a/b/deep"};
    small.files = {{"dataDir/parms/gamePrms.bin", 16, 1}, {"a/x", 3, 2}, {"a/b/y", 0, 3},
                   {"caf\xC3\xA9 ...", 5, 4}, {"top", 9, 5}};
    Tree rootOnly;

    const std::vector<std::pair<std::string, DiscImage>> seeds = {
        {"usa", pack(layoutDisc(pruned(sampleTree(Region::Usa)), "GKQE01", 1))},
        {"europe", pack(layoutDisc(pruned(sampleTree(Region::Europe)), "GKQP01", 0))},
        {"small", pack(layoutDisc(small, "GKQE01", 1))},
        {"root-only", pack(layoutDisc(rootOnly, "GKQE01", 1))},
        {"nested", nested()},
    };
    for (auto [name, image] : seeds) {
        std::string error;
        bool written = writeDiscImage(image, folder / (name + ".iso"), error);
        // The same image once more with the read-back switched on (see the fuzzer).
        image.regions.push_back({0x430, 1, 0, {1}});
        written = written && writeDiscImage(image, folder / (name + "-read-back.iso"), error);
        if (!written) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
