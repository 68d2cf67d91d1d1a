#pragma once

// Builds GameCube disc images for tests, benchmarks and the quick start: the two
// deterministic sample discs, and images with hand-made (also damaged or hostile)
// file tables.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gravik::sample {

inline constexpr std::uint64_t FULL_DISC_SIZE = 1'459'978'240;
inline constexpr std::uint32_t DISC_MAGIC = 0xC2339F3D;

// One 12-byte file-table entry exactly as stored.
struct RawEntry {
    std::uint8_t type = 0; // 0 file, 1 directory
    std::uint32_t nameOffset = 0; // 24 bits are stored
    std::uint32_t dataOffset = 0; // file: data offset; directory: parent index
    std::uint32_t sizeOrEnd = 0;  // file: size; directory: end index
};

// A stretch of the image. Literal bytes when `bytes` is set, otherwise a
// deterministic pseudo-random stream of `size` bytes drawn from `seed`.
struct DataRegion {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t seed = 0;
    std::vector<std::uint8_t> bytes;
};

// What fills the bytes that no header, table or file covers: zero bytes, the junk a
// pressed disc carries there (which RVZ stores as seeds), or pseudo-random bytes that
// look like junk to a compressor but are not.
enum class Padding { Zero, Junk, Random };

struct DiscImage {
    std::string gameCode = "GKQE01"; // written as 6 bytes, zero-padded or cut
    std::uint8_t revision = 1;
    std::string gameName = "Mobrik";
    std::uint32_t fstOffset = 0x10000;       // where the table bytes are placed
    std::optional<std::uint32_t> fstOffsetField; // header value, when it should lie
    std::optional<std::uint32_t> fstSizeField;   // header value, default: fst.size()
    std::vector<std::uint8_t> fst;               // entries followed by the string table
    std::vector<DataRegion> regions;
    std::uint64_t imageSize = 0;
    Padding padding = Padding::Zero;
};

// Serialises entries followed by the string table.
std::vector<std::uint8_t> encodeFileTable(std::span<const RawEntry> entries,
                                          std::span<const std::uint8_t> strings);

// A file tree: folders (also empty ones) and files, paths with '/' separators.
struct TreeFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t seed = 0;
};
struct Tree {
    std::vector<std::string> folders;
    std::vector<TreeFile> files;
};

// Lays a tree out as a disc: a valid table with nested end indices and file data
// after it. An imageSize of 0 gives the smallest image, rounded up to 2 MiB.
DiscImage layoutDisc(const Tree& tree, const std::string& gameCode, std::uint8_t revision,
                     std::uint64_t imageSize = 0);

enum class Region { Usa, Europe };

// The realistic tree of a sample disc: a few hundred files in nested folders.
// With fullSize, large movie files fill the disc to FULL_DISC_SIZE bytes.
Tree sampleTree(Region region, bool fullSize = false);
DiscImage sampleDisc(Region region, bool fullSize = false, Padding padding = Padding::Zero);

// The bytes of a pseudo-random stream, from `streamOffset` on.
void fillPseudoRandom(std::uint64_t seed, std::uint64_t streamOffset, std::span<std::uint8_t> out);

// Writes the image; for large images the data is generated chunk by chunk.
[[nodiscard]] bool writeDiscImage(const DiscImage& image, const std::filesystem::path& path,
                                  std::string& error);
// The whole image in memory (small images only).
std::vector<std::uint8_t> renderDiscImage(const DiscImage& image);

} // namespace gravik::sample
