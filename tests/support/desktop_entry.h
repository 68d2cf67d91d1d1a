#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gravik::test {

// The keys of a desktop entry's [Desktop Entry] group with their values unescaped
// as strings (\s, \n, \t, \r, \\), read the way a desktop reads them; nothing when
// a line or an escape is malformed or a key appears twice.
std::optional<std::map<std::string, std::string>> readDesktopEntry(std::string_view text);

// An Exec value split into the program and its arguments as a desktop does it:
// quoting undone (whole arguments in double quotes, with \", \`, \$ and \\ inside),
// then "%%" turned into "%". Nothing for anything the rules do not allow, such as an
// unquoted reserved character, an open quote or another field code.
std::optional<std::vector<std::string>> splitExec(std::string_view exec);

} // namespace gravik::test
