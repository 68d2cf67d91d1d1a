/*
 * Checks three text helpers. trimWhitespace strips only space, tab, CR and LF, and only from both
 * ends. quotedPath wraps a path in double quotes and backslash-escapes quotes and backslashes.
 * systemErrorText gives the strerror text for an errno, and fail overwrites the error string with
 * "prefix: text" and returns false.
 */
#include "base/error.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace gravik {
namespace {

TEST(TrimWhitespace, RemovesBlanksAtBothEndsOnly)
{
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"  /mnt/disc.iso\r", "/mnt/disc.iso"},
        {"\t \n", ""},
        {"", ""},
        {"a b", "a b"},
        {"\r\n x\ty \n\n", "x\ty"},
        {"\v x", "\v x"}, // only space, tab, CR and LF count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trimWhitespace(c.input), c.expected);
    }
}

TEST(QuotedPath, EscapesQuotesAndBackslashes)
{
    EXPECT_EQ(quotedPath("/home/u/games"), "\"/home/u/games\"");
    EXPECT_EQ(quotedPath("/a\"b\\c"), "\"/a\\\"b\\\\c\"");
    EXPECT_EQ(quotedPath(""), "\"\"");
}

TEST(SystemErrorText, MatchesStrerrorAndComposesPrefix)
{
    EXPECT_EQ(systemErrorText(EACCES), "Permission denied");
    std::string error = "old";
    EXPECT_FALSE(fail(error, "Could not install gravik", std::make_error_code(std::errc::no_space_on_device)));
    EXPECT_EQ(error, "Could not install gravik: No space left on device");
}

} // namespace
} // namespace gravik
