/*
 * Holds the tables of supported discs and of language display names, and matches a disc image's
 * header against the first of them. readDiscHeader takes the game code and revision from the
 * image's first eight bytes. findDiscProfile looks that pair up, and identifyDisc turns a miss
 * into an error that ends with supportedDiscList's listing.
 */
#include "disc/disc_header.h"

#include "base/error.h"
#include "disc/disc_image.h"
#include "disc/expected_digests.h"


namespace gravik {

namespace {

constexpr std::array<std::string_view, 1> USA_LANGUAGES = {"en"};
constexpr std::array<std::string_view, 5> EUROPE_LANGUAGES = {"en", "de", "fr", "es", "it"};

constexpr std::string_view TOO_SMALL = "That file is too small to be a GameCube disc.";

} // namespace

// Each row's languageCount is taken from the size of its own language array, so the two stay in
// step when a language is added.
const std::array<DiscProfile, 2> supportedDiscs = {{
    {"GKQE01", 1, "Mobrik USA Rev. 1", GRAVIK_USA_DIGEST, GRAVIK_USA_SIZE, USA_LANGUAGES,
     static_cast<std::int32_t>(USA_LANGUAGES.size()), "gravik"},
    {"GKQP01", 0, "Mobrik Europa (En, Fr, De, Es, It)", GRAVIK_EUROPE_DIGEST, GRAVIK_EUROPE_SIZE, EUROPE_LANGUAGES,
     static_cast<std::int32_t>(EUROPE_LANGUAGES.size()), "gravik-pal"},
}};

const std::array<LanguageName, 6> languageNames = {{
    {"en", "English"},
    {"de", "Deutsch"},
    {"fr", "Fran\xC3\xA7" "ais"},
    {"es", "Espa\xC3\xB1" "ol"},
    {"it", "Italiano"},
    {"nl", "Nederlands"},
}};

bool readDiscHeader(const DiscImage& image, DiscHeader& header, std::string& error)
{
    std::uint8_t buffer[8] = {};
    if (image.readAt(0, buffer, sizeof buffer) != sizeof buffer)
        return fail(error, shortReadMessage(image, TOO_SMALL));
    // Byte 6 is never read; the code is bytes 0 to 5 and the revision is byte 7.
    header.gameCode.assign(reinterpret_cast<const char*>(buffer), 6);
    header.revision = buffer[7];
    return true;
}

const DiscProfile* findDiscProfile(const DiscHeader& header)
{
    // A code of any other length cannot match a row, so it is refused before the table is scanned.
    if (header.gameCode.size() != 6)
        return nullptr;
    for (const DiscProfile& profile : supportedDiscs) {
        if (profile.gameCode == header.gameCode && profile.revision == header.revision)
            return &profile;
    }
    return nullptr;
}

bool identifyDisc(const DiscHeader& header, std::string& error)
{
    if (findDiscProfile(header))
        return true;
    // The message names the unmatched code and revision, then appends every supported disc, so the
    // user sees what would have been accepted.
    return fail(error, "Unrecognised disc: " + header.gameCode + ", revision " + std::to_string(header.revision) +
                           "." + supportedDiscList());
}

std::string supportedDiscList()
{
    std::string list = "\n\nSupported discs:";
    for (const DiscProfile& profile : supportedDiscs) {
        list += "\n  - ";
        list += profile.displayName;
        list += " (";
        list += profile.gameCode;
        list += ", revision " + std::to_string(profile.revision) + ")";
    }
    return list;
}

std::string_view languageDisplayName(std::string_view code)
{
    for (const LanguageName& language : languageNames) {
        if (language.code == code)
            return language.displayName;
    }
    // An unknown code is returned as it is, so the caller always has something to print.
    return code;
}

} // namespace gravik
