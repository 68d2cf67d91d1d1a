/*
 * Checks that a disc header is read from the first eight bytes of an open image, that a shorter
 * file is refused without touching the output, and that the header is then matched against the
 * supported-disc profiles. A profile matches only on the exact code bytes and revision. Any other
 * header yields an error naming the raw code, the revision in decimal and the list of supported
 * discs. Language codes map to display names, and unknown codes come back as given.
 */
#include "disc/disc_header.h"
#include "disc/disc_image.h"
#include "tests/support/test_support.h"

namespace gravik {
namespace {

using namespace std::string_literals;

// Tail of every unrecognised-disc error, opening with a blank line; the message test below spells
// it out again, so a change to the list is caught in both places.
const std::string SUPPORTED_LIST =
    "\n\nSupported discs:"
    "\n  - Mobrik USA Rev. 1 (GKQE01, revision 1)"
    "\n  - Mobrik Europa (En, Fr, De, Es, It) (GKQP01, revision 0)";

DiscHeader header(std::string code, std::uint8_t revision)
{
    return {std::move(code), revision};
}

class DiscHeaderFileTest : public test::TempFolderTest {};

TEST_F(DiscHeaderFileTest, ReadsEightBytesAndRejectsShorterFiles)
{
    const auto seven = dir() / "seven.iso";
    const auto eight = dir() / "eight.iso";
    test::writeFile(seven, "GKQE01\x00"s);
    test::writeFile(eight, "GKQE01\x00\x01"s);

    // Sentinel values: after the seven-byte file is refused they must still be there, showing that
    // a failed read leaves the header alone.
    DiscHeader read{"unchanged", 9};
    std::string error = "before";
    DiscImage image;
    ASSERT_TRUE(image.open(seven, error)) << error;
    EXPECT_FALSE(readDiscHeader(image, read, error));
    EXPECT_EQ(error, "That file is too small to be a GameCube disc.");
    EXPECT_EQ(read.gameCode, "unchanged");
    EXPECT_EQ(read.revision, 9);

    error = "before";
    ASSERT_TRUE(image.open(eight, error)) << error;
    // Eight bytes suffice: the first six give the code and the last byte the revision, here 1,
    // while success leaves error as it was.
    ASSERT_TRUE(readDiscHeader(image, read, error));
    EXPECT_EQ(error, "before");
    EXPECT_EQ(read.gameCode, "GKQE01");
    EXPECT_EQ(read.revision, 1);
    EXPECT_NE(findDiscProfile(read), nullptr);
}

TEST(DiscHeader, IdentifiesOnlyTheTwoSupportedDiscs)
{
    const struct {
        DiscHeader header;
        const char* displayName; // nullptr: not supported
        const char* executable = nullptr;
        std::int32_t languageCount = 0;
    } cases[] = {
        {header("GKQE01", 1), "Mobrik USA Rev. 1", "gravik", 1},
        {header("GKQP01", 0), "Mobrik Europa (En, Fr, De, Es, It)", "gravik-pal", 5},
        {header("GKQE01", 0), nullptr},
        {header("GKQP01", 1), nullptr},
        {header("gkqe01", 1), nullptr},
        {header("GKQE0", 1), nullptr},
        {header("GKQE01\0"s, 1), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.gameCode + " " + std::to_string(c.header.revision));
        // Matching is exact: lower case, a five-byte code and a seven-byte code ending in a zero
        // byte all find no profile, as does either code with the other disc's revision.
        const DiscProfile* profile = findDiscProfile(c.header);
        std::string error = "untouched";
        if (c.displayName) {
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ(profile->displayName, c.displayName);
            EXPECT_EQ(profile->gameExecutable, c.executable);
            EXPECT_EQ(profile->languageCount, c.languageCount);
            EXPECT_TRUE(identifyDisc(c.header, error));
            EXPECT_EQ(error, "untouched");
        } else {
            EXPECT_EQ(profile, nullptr);
            EXPECT_FALSE(identifyDisc(c.header, error));
            EXPECT_EQ(error, "Unrecognised disc: " + c.header.gameCode + ", revision " +
                                 std::to_string(c.header.revision) + "." + SUPPORTED_LIST);
        }
    }
}

TEST(DiscHeader, UnrecognisedMessageKeepsRawBytesAndDecimalRevision)
{
    std::string error;
    EXPECT_FALSE(identifyDisc(header("ABCD01", 2), error));
    EXPECT_EQ(error, "Unrecognised disc: ABCD01, revision 2.\n\nSupported discs:\n"
                     "  - Mobrik USA Rev. 1 (GKQE01, revision 1)\n"
                     "  - Mobrik Europa (En, Fr, De, Es, It) (GKQP01, revision 0)");

    // Non-printing and high bytes in the code go into the message unescaped, and revision 255
    // prints as the number 255, not as a character.
    EXPECT_FALSE(identifyDisc(header("\0\x01\tA\x7f\xff"s, 255), error));
    EXPECT_EQ(error, "Unrecognised disc: \0\x01\tA\x7f\xff, revision 255."s + SUPPORTED_LIST);
}

TEST(DiscHeader, LanguageNames)
{
    EXPECT_EQ(languageDisplayName("nl"), "Nederlands");
    EXPECT_EQ(languageDisplayName("fr"), "Fran\xC3\xA7" "ais");
    EXPECT_EQ(languageDisplayName("es"), "Espa\xC3\xB1" "ol");
    // Lookup is case sensitive, and an unknown or empty code comes back unchanged.
    EXPECT_EQ(languageDisplayName("pt"), "pt");
    EXPECT_EQ(languageDisplayName("EN"), "EN");
    EXPECT_EQ(languageDisplayName(""), "");
    // Index 1 of supportedDiscs is the five-language disc; its language list starts with en, then
    // de.
    const auto& europe = supportedDiscs[1];
    ASSERT_EQ(europe.languages.size(), 5u);
    EXPECT_EQ(europe.languages[0], "en");
    EXPECT_EQ(europe.languages[1], "de");
}

} // namespace
} // namespace gravik
