/*
 * Tries each colon-separated folder of the list, joined with the name, until the caller's test
 * accepts one.
 */
#include "base/search_path.h"

namespace gravik {

std::filesystem::path findInSearchList(std::string_view searchList, const std::filesystem::path& name,
                                       const CandidateTest& accepts)
{
    for (;;) {
        const std::size_t colon = searchList.find(':');
        std::filesystem::path candidate = std::filesystem::path(searchList.substr(0, colon)) / name;
        if (accepts(candidate))
            return candidate;
        // No colon left means the last piece was just tested: "a:b" tries a/name, then b/name,
        // then gives up.
        if (colon == std::string_view::npos)
            return {};
        searchList.remove_prefix(colon + 1);
    }
}

} // namespace gravik
