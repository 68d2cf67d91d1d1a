/*
 * Sorts the first bytes of a chosen file, with its size and path, into one verdict: a supported
 * disc, a disc of another game or revision, a Wii disc, an archive, an NKit image, a split dump, a
 * wrong-sized image, or not a disc. identifyImage fills an ImageIdentity step by step and returns
 * at the first verdict that applies. identityMessage turns that result into a full explanation and
 * identityLine into a short phrase. Header text passes through printableText before it is shown,
 * and split-dump messages build a sh command whose paths are quoted by shellWord.
 */
#include "disc/identify.h"

#include "base/byte_reader.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace gravik {

namespace {

constexpr std::uint32_t GAMECUBE_MAGIC = 0xC2339F3D;
constexpr std::uint64_t GAMECUBE_MAGIC_OFFSET = 0x1C;
constexpr std::uint32_t WII_MAGIC = 0x5D1C9EA3;
constexpr std::uint64_t WII_MAGIC_OFFSET = 0x18;
constexpr std::uint64_t TITLE_OFFSET = 0x20;
constexpr std::uint64_t TITLE_FIELD_SIZE = 0x3E0;
// A title longer than this is cut: it only has to be recognised, and a hostile
// header must not fill the screen.
constexpr std::size_t TITLE_SHOWN = 64;
constexpr std::uint64_t NKIT_OFFSET = 0x200;
// Game ID letters that every region of the game shares; the fourth is the region.
constexpr std::size_t GAME_ID_WITHOUT_REGION = 3;

// One archive mark: the bytes that must appear at offset in the file's start, and the name the
// message uses for the archive.
struct Signature {
    std::uint64_t offset;
    std::string_view bytes;
    std::string_view name;
};

// Longer signatures first where one starts another.
constexpr std::array<Signature, 10> ARCHIVE_SIGNATURES = {{
    {0, std::string_view("PK\x03\x04", 4), "ZIP archive"},
    {0, std::string_view("PK\x05\x06", 4), "ZIP archive"},
    {0, std::string_view("PK\x07\x08", 4), "ZIP archive"},
    {0, std::string_view("7z\xBC\xAF\x27\x1C", 6), "7z archive"},
    {0, std::string_view("Rar!\x1A\x07", 6), "RAR archive"},
    {0, std::string_view("\x1F\x8B", 2), "gzip-compressed file"},
    {0, std::string_view("\xFD" "7zXZ\x00", 6), "xz-compressed file"},
    {0, std::string_view("BZh", 3), "bzip2-compressed file"},
    {0, std::string_view("\x28\xB5\x2F\xFD", 4), "zstd-compressed file"},
    // An old tar without the ustar mark has nothing to tell it by; it falls to "not a disc".
    {257, std::string_view("ustar", 5), "tar archive"},
}};

// The fits check comes first, so memcmp is reached only when it passes.
bool hasBytesAt(std::span<const std::uint8_t> start, std::uint64_t offset, std::string_view bytes)
{
    return BigEndianReader::fits(offset, bytes.size(), start.size()) &&
           std::memcmp(start.data() + offset, bytes.data(), bytes.size()) == 0;
}

// False when the seek or the read fails, so a start too short to hold the word never counts as a
// match.
bool hasWordAt(std::span<const std::uint8_t> start, std::uint64_t offset, std::uint32_t word)
{
    BigEndianReader reader(start);
    std::uint32_t value = 0;
    return reader.seek(offset) && reader.readU32(value) && value == word;
}

// The first signature in table order that matches wins, which is why a longer mark sharing a
// prefix must come first; an empty view means no archive was recognised.
std::string_view archiveName(std::span<const std::uint8_t> start)
{
    for (const Signature& signature : ARCHIVE_SIGNATURES) {
        if (!hasBytesAt(start, signature.offset, signature.bytes))
            continue;
        // bzip2's mark is followed by the block size digit; "BZh" alone is too common.
        if (signature.bytes == "BZh" && !(start.size() > 3 && start[3] >= '1' && start[3] <= '9'))
            continue;
        return signature.name;
    }
    return {};
}

// Takes at most 0x3E0 bytes from 0x20, fewer when start ends sooner, and cuts them at the first
// zero byte. A 100-byte title keeps its first 64 bytes plus "...". The cut is made on raw bytes,
// so the escaped text can be up to four times longer.
std::string headerTitle(std::span<const std::uint8_t> start)
{
    if (start.size() <= TITLE_OFFSET)
        return {};
    const std::uint64_t available = std::min<std::uint64_t>(start.size() - TITLE_OFFSET, TITLE_FIELD_SIZE);
    std::string_view title(reinterpret_cast<const char*>(start.data() + TITLE_OFFSET), available);
    title = title.substr(0, title.find('\0'));
    if (title.size() <= TITLE_SHOWN)
        return printableText(title);
    return printableText(title.substr(0, TITLE_SHOWN)) + "...";
}

// Matches on the first three letters of the game code only, so a disc whose code differs from a
// profile's only in the region letter still counts; findDiscProfile then decides whether that
// exact disc is supported.
bool isMobrik(const DiscHeader& header)
{
    for (const DiscProfile& profile : supportedDiscs) {
        if (header.gameCode.compare(0, GAME_ID_WITHOUT_REGION, profile.gameCode, 0, GAME_ID_WITHOUT_REGION) == 0)
            return true;
    }
    return false;
}

constexpr std::string_view FIRST_PART = ".part0.iso";

// NAME.part0.iso with NAME.part1.iso beside it, and any further parts in order.
std::vector<fs::path> splitDumpParts(const fs::path& image)
{
    const std::string name = image.filename().string();
    // The suffix test ignores case, but extension keeps the name's own last four characters, so
    // "Game.part0.ISO" looks for "Game.part1.ISO"; the ".part" written into further names is
    // always lower case.
    if (name.size() <= FIRST_PART.size() ||
        asciiLower(std::string_view(name).substr(name.size() - FIRST_PART.size())) != FIRST_PART)
        return {};
    const std::string stem = name.substr(0, name.size() - FIRST_PART.size());
    const std::string extension = name.substr(name.size() - 4);
    std::vector<fs::path> parts = {image};
    // The homebrew that splits dumps writes a handful of parts; the bound only keeps
    // a folder of odd names from being walked for long.
    for (int number = 1; number < 100; ++number) {
        const fs::path part = image.parent_path() / (stem + ".part" + std::to_string(number) + extension);
        std::error_code ec;
        if (!fs::is_regular_file(part, ec))
            break;
        parts.push_back(part);
    }
    // The walk stops at the first missing number: part1 and part3 without part2 give only part0
    // and part1. With no part1, parts holds only the image and the result is empty.
    if (parts.size() < 2)
        return {};
    return parts;
}

// A path as one sh word: single quotes, each single quote written as '\''.
std::string shellWord(const fs::path& path)
{
    // Inside single quotes sh takes every character literally, so only the quote itself needs
    // closing, an escaped quote and reopening: it's becomes 'it'\''s'.
    std::string word = "'";
    for (char c : path.string()) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}

std::string discWords(const ImageIdentity& identity)
{
    // The game code is escaped here, while the title was already escaped by headerTitle, so both
    // reach the message printable.
    std::string words = printableText(identity.header.gameCode);
    if (!identity.title.empty())
        words += ", \"" + identity.title + "\"";
    return words;
}

} // namespace

std::string printableText(std::string_view bytes)
{
    // Bytes from 0x20 to 0x7E are kept as they are, and all others, the backslash too, become \x
    // with two lower-case hex digits. A newline becomes \x0a and a backslash \x5c. Escaping the
    // backslash keeps an escape in the output apart from the same characters in the header.
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += HEX[byte >> 4];
            text += HEX[byte & 0xF];
        }
    }
    return text;
}

ImageIdentity identifyImage(std::span<const std::uint8_t> start, std::optional<std::uint64_t> size,
                            const fs::path& image, bool skipVerify)
{
    ImageIdentity identity;
    identity.size = size;

    // A header carrying both magic words is taken as GameCube, since the Wii test runs only when
    // the GameCube word is absent.
    const bool gameCube = hasWordAt(start, GAMECUBE_MAGIC_OFFSET, GAMECUBE_MAGIC);
    if (!gameCube && hasWordAt(start, WII_MAGIC_OFFSET, WII_MAGIC)) {
        identity.verdict = ImageVerdict::WiiDisc;
        // The Wii word at 0x18 was read whole, so start holds at least 0x1C bytes and the six code
        // bytes and byte 7 lie inside it.
        identity.header.gameCode.assign(reinterpret_cast<const char*>(start.data()), 6);
        identity.header.revision = start[7];
        identity.title = headerTitle(start);
        return identity;
    }
    if (!gameCube) {
        identity.archiveName = archiveName(start);
        identity.verdict = identity.archiveName.empty() ? ImageVerdict::NotADisc : ImageVerdict::Archive;
        return identity;
    }

    // The GameCube word at 0x1C was read whole, so start holds at least 0x20 bytes. With exactly
    // 0x20, headerTitle returns an empty title.
    identity.header.gameCode.assign(reinterpret_cast<const char*>(start.data()), 6);
    identity.header.revision = start[7];
    identity.title = headerTitle(start);
    if (!isMobrik(identity.header)) {
        identity.verdict = ImageVerdict::AnotherGame;
        return identity;
    }
    identity.profile = findDiscProfile(identity.header);
    if (!identity.profile) {
        identity.verdict = ImageVerdict::AnotherRevision;
        return identity;
    }
    // Comes before the size checks, so an NKit image is reported as NKit rather than by its size.
    if (hasBytesAt(start, NKIT_OFFSET, "NKIT") && !skipVerify) {
        identity.verdict = ImageVerdict::NKitImage;
        return identity;
    }
    // A first part with the rest beside it is certainly not the whole disc, whatever
    // --skip-verify says; the way out is one command.
    if (size && *size < identity.profile->intactSize) {
        // Only an image shorter than an intact one can be a first part.
        identity.parts = splitDumpParts(image);
        if (!identity.parts.empty()) {
            identity.verdict = ImageVerdict::SplitDump;
            return identity;
        }
    }
    // An unknown size skips both this and the split-dump test, so such a disc is taken as
    // supported.
    if (!skipVerify && size && *size != identity.profile->intactSize) {
        identity.verdict = ImageVerdict::WrongSize;
        return identity;
    }
    // With --skip-verify, a supported disc reaches here whatever its size or NKit mark.
    identity.verdict = ImageVerdict::SupportedDisc;
    return identity;
}

std::string identityMessage(const ImageIdentity& identity)
{
    // Every verdict but SupportedDisc gets a message. profile is dereferenced only for NKitImage,
    // WrongSize and SplitDump, verdicts identifyImage sets only after findDiscProfile returned a
    // profile.
    switch (identity.verdict) {
    case ImageVerdict::SupportedDisc:
        return {};
    case ImageVerdict::Archive:
        return "That file is a " + std::string(identity.archiveName) +
               ", not a disc image, so it cannot be installed as it is. Take the disc image out of it first "
               "(open it with your archive manager), then choose the extracted .iso, .gcm, .rvz, .wia, .gcz or "
               ".ciso file.";
    case ImageVerdict::WiiDisc:
        return "That file is a Wii disc (" + discWords(identity) +
               "), not a GameCube disc. Mobrik is a GameCube game, so it cannot be installed from a Wii disc. "
               "Choose an image of your Mobrik disc.";
    case ImageVerdict::NKitImage:
        return "That file is an NKit image of " + std::string(identity.profile->displayName) +
               ": a reduced dump that is not a copy of the disc, so it cannot be checked against an intact "
               "dump. Restore it to a full image with the NKit tools, or dump the disc again. To try it as it "
               "is, --skip-verify skips the check.";
    case ImageVerdict::NotADisc:
        return "That file is not a GameCube disc image. Choose an ISO/GCM, or an RVZ/WIA/GCZ with dolphin-tool "
               "available.";
    case ImageVerdict::AnotherGame:
        return "That file is a disc of another game (" + discWords(identity) +
               "), not Mobrik, so it cannot be installed. Choose an image of your Mobrik disc." +
               supportedDiscList();
    case ImageVerdict::AnotherRevision: {
        // identifyDisc writes the explanation for an unsupported revision into message; its result
        // is dropped because the verdict already settles that the disc is not supported.
        std::string message;
        (void)identifyDisc(identity.header, message);
        return message;
    }
    case ImageVerdict::WrongSize: {
        // An unknown size counts as 0 and so reads as cut short; a size equal to intact never gets
        // this verdict, so the other branch means larger.
        const std::uint64_t intact = identity.profile->intactSize;
        return "This image of " + std::string(identity.profile->displayName) + " is " +
               std::to_string(identity.size.value_or(0)) + " bytes, and an intact one is " +
               std::to_string(intact) + " bytes, so it was " +
               (identity.size.value_or(0) < intact ? "trimmed or cut short" : "padded") +
               ". Copy the whole file again from the original, or dump the disc again." +
               std::string(WRONG_SIZE_SKIP_ADVICE);
    }
    case ImageVerdict::SplitDump: {
        std::string names;
        // For two parts the command reads cat 'Game.part0.iso' 'Game.part1.iso' > 'Game.iso',
        // every path quoted as one sh word.
        std::string command = "cat";
        for (const fs::path& part : identity.parts) {
            names += (names.empty() ? "" : ", ") + part.filename().string();
            command += " " + shellWord(part);
        }
        // NAME.part0.iso joins into NAME.iso.
        const std::string first = identity.parts.front().filename().string();
        // Keeps the first part's own last four characters, so "Game.part0.ISO" joins into
        // "Game.ISO".
        const fs::path joined = identity.parts.front().parent_path() /
                                (first.substr(0, first.size() - FIRST_PART.size()) + first.substr(first.size() - 4));
        return "That file is only the first part of a dump of " + std::string(identity.profile->displayName) +
               " split into " + std::to_string(identity.parts.size()) + " parts (" + names +
               "). Join the parts into one image with this command, then choose the joined image:\n  " + command +
               " > " + shellWord(joined);
    }
    }
    // Reached only for a value outside the listed verdicts.
    return {};
}

std::string identityLine(const ImageIdentity& identity)
{
    // A phrase short enough for one line. WrongSize and SupportedDisc both give just the display
    // name, since the size is not part of it.
    switch (identity.verdict) {
    case ImageVerdict::Archive:
        return "a " + std::string(identity.archiveName);
    case ImageVerdict::WiiDisc:
        return "a Wii disc";
    case ImageVerdict::NotADisc:
        return "not a GameCube disc image";
    case ImageVerdict::AnotherGame:
        return "a GameCube disc of another game";
    case ImageVerdict::AnotherRevision:
        return "Mobrik, in a revision or region that is not supported";
    case ImageVerdict::NKitImage:
        return "an NKit image of " + std::string(identity.profile->displayName);
    case ImageVerdict::SplitDump:
        return "the first part of a split dump of " + std::string(identity.profile->displayName);
    case ImageVerdict::WrongSize:
    case ImageVerdict::SupportedDisc:
        return std::string(identity.profile->displayName);
    }
    return {};
}

} // namespace gravik
