/*
 * Tests the message-box text helpers. `escapeControlBytes` must turn control bytes, other than
 * line feeds, into \xNN escapes and leave every other byte alone. `wrapText` must break lines at
 * spaces within a width. `boxText` is run on a real mismatch message, which must keep every word
 * and its order while only its line breaks change.
 */
#include "ui/box_text.h"

#include "tests/support/test_support.h"
#include "tests/ui/mismatch_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace gravik {
namespace {

using namespace std::string_literals;

// Splits on any whitespace, so spaces and line feeds count alike when comparing words.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> found;
    for (std::string word; stream >> word;)
        found.push_back(word);
    return found;
}

TEST(BoxText, ControlBytesShowAsHexEscapes)
{
    // The `s` suffix on the first case keeps its embedded NUL byte, which a plain literal would
    // end the string at.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Unrecognised disc: GK\0E01, revision 0."s, "Unrecognised disc: GK\\x00E01, revision 0."},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"tab\there", "tab\\x09here"},
        {"dos\r\nline", "dos\\x0d\nline"},
        {"line\nfeed", "line\nfeed"},
        {" ~\x80\xc3\xa9\xff", " ~\x80\xc3\xa9\xff"}, // printable and high bytes stay
        {"already \\x00 text", "already \\x00 text"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escapeControlBytes(c.text), c.shown);
    }
}

TEST(BoxText, LinesBreakAtSpacesWithinTheWidth)
{
    const std::string longWord(30, 'w');
    const struct {
        const char* what;
        std::string text;
        std::string wrapped;
    } cases[] = {
        {"fits", "one two", "one two"},
        {"exactly the width", "aaaa bbbb c", "aaaa bbbb c"},
        {"last space that fits", "aaaa bbbb cc", "aaaa bbbb\ncc"},
        {"several breaks", "aa bb cc dd ee ff gg hh ii", "aa bb cc dd\nee ff gg hh\nii"},
        {"a run of spaces is one break", "aaaa    bbbbbb", "aaaa\nbbbbbb"},
        {"a longer word stays whole", "a " + longWord + " b", "a\n" + longWord + "\nb"},
        {"a longer word alone", longWord, longWord},
        {"indentation is no break", "   " + longWord, "   " + longWord},
        {"indentation kept", "  - aaaa bbbb cc", "  - aaaa\nbbbb cc"},
        {"trailing spaces are no break", "aaaaaaaaaaaa   ", "aaaaaaaaaaaa   "},
        {"line feeds kept", "aaaa bbbb cc\n\nshort\naaaa bbbb cc", "aaaa bbbb\ncc\n\nshort\naaaa bbbb\ncc"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Width 11: "aaaa bbbb c" is 11 bytes and fits, while "aaaa bbbb cc" is 12 and breaks at
        // the last space before the limit.
        EXPECT_EQ(wrapText(c.text, 11), c.wrapped);
    }
}

class BoxTextTest : public test::TempFolderTest {};

// The message that ran off a 1280-pixel screen in SDL's box.
TEST_F(BoxTextTest, MismatchMessageKeepsEveryWordInOrder)
{
    const std::string message = test::mismatchMessage(dir());
    ASSERT_EQ(message.rfind("This image does not match an intact dump of ", 0), 0u) << message;

    // The message must gain breaks, every line must fit `BOX_LINE_WIDTH` unless it is a single
    // word too long to break, and no word may be lost or moved.
    const std::string shown = boxText(message);
    EXPECT_EQ(words(shown), words(message));
    EXPECT_GT(std::count(shown.begin(), shown.end(), '\n'), std::count(message.begin(), message.end(), '\n'));
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(line.size() <= BOX_LINE_WIDTH || words(line).size() == 1);
    }
    // Only line breaks change: the same text once every break is a space again.
    std::string unwrapped = shown;
    std::string original = message;
    for (std::string* text : {&unwrapped, &original}) {
        std::replace(text->begin(), text->end(), '\n', ' ');
        // Collapses runs of spaces into one, since a break may stand in for a space or a run of
        // them.
        text->erase(std::unique(text->begin(), text->end(), [](char a, char b) { return a == ' ' && b == ' '; }),
                    text->end());
    }
    EXPECT_EQ(unwrapped, original);
}

} // namespace
} // namespace gravik
