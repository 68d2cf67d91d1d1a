/*
 * Small text helpers that work on raw bytes, with no locale involved.
 */
#include "base/text.h"

namespace gravik {

std::string trimWhitespace(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    // An empty or all-blank text ends here; past this point `last` is at or after `first`.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string quotedPath(const std::filesystem::path& path)
{
    // The native byte form is quoted, so bytes that are not valid text pass through unchanged.
    const std::string& native = path.native();
    std::string quoted;
    quoted.reserve(native.size() + 2);
    quoted += '"';
    // Each quote or backslash gets one backslash before it, so a"b comes out as a\"b inside the
    // outer quotes.
    for (char c : native) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string asciiLower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

} // namespace gravik
