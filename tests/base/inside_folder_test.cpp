#include "base/inside_folder.h"
#include "tests/support/test_support.h"

#include <fcntl.h>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class InsideFolderTest : public test::TempFolderTest {};

// A NUL would end the name where the system reads it, so "..\0/x" would reach the
// parent's "x"; such a name is refused before any call, whichever part holds it.
TEST_F(InsideFolderTest, RefusesANameHoldingNul)
{
    fs::create_directories(dir() / "root" / "sub");
    test::writeFile(dir() / "x", "outside");
    test::writeFile(dir() / "root" / "sub" / "f", "inside");
    const UniqueFd root(::open((dir() / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);
    for (const std::string& name : {"..\0/x"s, "sub/f\0"s, "\0"s}) {
        SCOPED_TRACE(testing::PrintToString(name));
        std::error_code ec;
        EXPECT_FALSE(openBelow(root.get(), name, O_RDONLY, ec));
        EXPECT_EQ(ec, std::errc::invalid_argument);
        std::string_view last;
        ec.clear();
        EXPECT_FALSE(openParentBelow(root.get(), name, last, ec));
        EXPECT_EQ(ec, std::errc::invalid_argument);
    }
    std::error_code ec;
    EXPECT_TRUE(openBelow(root.get(), "sub/f", O_RDONLY, ec)) << ec.message();
}

} // namespace
} // namespace gravik
