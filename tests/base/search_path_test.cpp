#include "base/search_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gravik {
namespace {

namespace fs = std::filesystem;

// The walk is checked through the candidates it offers, in order, so that a
// skipped empty piece or a walk past the first match shows.
TEST(FindInSearchList, OffersEveryPieceInOrderAndStopsAtTheFirstAccepted)
{
    const struct {
        const char* list;
        const char* accepted; // nullptr: none
        std::vector<std::string> offered;
        const char* found;
    } cases[] = {
        {"", nullptr, {"tool"}, ""},
        {"/a:/b", nullptr, {"/a/tool", "/b/tool"}, ""},
        {":/a", nullptr, {"tool", "/a/tool"}, ""},
        {"/a:", nullptr, {"/a/tool", "tool"}, ""},
        {"/a::rel/b", nullptr, {"/a/tool", "tool", "rel/b/tool"}, ""},
        {"/a:/b/:/a", "/b/tool", {"/a/tool", "/b/tool"}, "/b/tool"},
        {"/a::/b", "tool", {"/a/tool", "tool"}, "tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<std::string> offered;
        const fs::path found = findInSearchList(c.list, "tool", [&](const fs::path& candidate) {
            offered.push_back(candidate.string());
            return c.accepted && candidate == c.accepted;
        });
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(found, fs::path(c.found));
    }
}

} // namespace
} // namespace gravik
