#include "base/fd_io.h"

#include "base/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace gravik {
namespace {

// A pipe holding `text` with its write end closed, so that a read meets the end.
UniqueFd pipeHolding(const std::string& text)
{
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    EXPECT_FALSE(writeAll(writeEnd.get(), text));
    return readEnd;
}

// The limit counts only what this call read, and one byte over it is refused with
// everything that arrived kept.
TEST(ReadToEnd, AppendsUpToTheLimitAndRefusesOneByteMore)
{
    const struct {
        std::size_t limit;
        bool refused;
    } cases[] = {{10, false}, {9, true}, {0, true}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.limit);
        const UniqueFd fd = pipeHolding("0123456789");
        std::string content = "before:";
        const std::error_code ec = readToEnd(fd.get(), content, item.limit);
        EXPECT_EQ(ec == std::errc::file_too_large, item.refused);
        EXPECT_EQ(bool(ec), item.refused);
        EXPECT_EQ(content, "before:0123456789");
    }
}

TEST(ReadToEnd, AFailedReadGivesItsError)
{
    const UniqueFd fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::string content;
    EXPECT_EQ(readToEnd(fd.get(), content), std::errc::bad_file_descriptor);
}

} // namespace
} // namespace gravik
