#pragma once

#include "disc/disc_header.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gravik {

// What a file is, told from its first bytes and its size before anything long runs,
// so that a wrong file is named at once instead of being hashed for a minute and
// then called damaged.

// Enough for every signature and header field looked at here.
inline constexpr std::size_t IDENTIFY_BYTES = 0x440;

enum class ImageVerdict {
    SupportedDisc,   // a supported disc of the intact size (or any size, with --skip-verify)
    Archive,         // ZIP, 7z, RAR, gzip, xz, bzip2, zstd or tar
    WiiDisc,
    NKitImage,       // a GameCube image reduced by the NKit tools
    NotADisc,
    AnotherGame,     // a GameCube disc of another game
    AnotherRevision, // Mobrik, but a revision or region that is not supported
    WrongSize,       // a supported disc whose size is not that of an intact image
    SplitDump,       // the first part of a dump split in parts, its other parts beside it
};

struct ImageIdentity {
    ImageVerdict verdict = ImageVerdict::NotADisc;
    std::string_view archiveName;      // Archive: "ZIP archive", ...
    DiscHeader header;                 // discs: game code and revision
    std::string title;                 // discs: the header's title, shown safely
    const DiscProfile* profile = nullptr; // supported disc, NKit, WrongSize, SplitDump
    std::optional<std::uint64_t> size;    // of the disc image, when known
    std::vector<std::filesystem::path> parts; // SplitDump: every part found, in order
};

// Identifies an image from at most its first IDENTIFY_BYTES bytes (`start`, fewer
// for a short file) and the size of the whole disc image, when known. `image` is
// the file's path, used only to look for the other parts of a split dump. With
// `skipVerify` the size is not weighed and an NKit image is let through.
ImageIdentity identifyImage(std::span<const std::uint8_t> start, std::optional<std::uint64_t> size,
                            const std::filesystem::path& image, bool skipVerify);

// How the message of an image of the wrong size ends: the command line's way to try
// it. A front end that offers the way itself puts its own words in place of these.
inline constexpr std::string_view WRONG_SIZE_SKIP_ADVICE =
    " A trimmed image may still hold every file of the game: --skip-verify tries it as it is.";

// The message that tells the player what the file is and what to do; empty for
// SupportedDisc.
std::string identityMessage(const ImageIdentity& identity);

// A title or game code from a disc header: printable ASCII as it is, other bytes as
// \xNN, so that a hostile header cannot write control characters to a terminal.
std::string printableText(std::string_view bytes);

// One line naming what the file is, for --check-image.
std::string identityLine(const ImageIdentity& identity);

} // namespace gravik
