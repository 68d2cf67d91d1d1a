/*
 * Reads desktop entry text in two stages. readDesktopEntry collects the keys of the [Desktop
 * Entry] group with their string escapes undone, and splitExec turns an Exec value into arguments
 * by undoing double-quote quoting and then the %% field code. Both return nullopt rather than a
 * partial result for any input the rules reject, so a test can tell a malformed entry from a
 * well-formed one.
 */
#include "tests/support/desktop_entry.h"

namespace gravik::test {

namespace {

// Characters that may appear in an Exec argument only inside double quotes; splitExec rejects any
// of them unquoted.
constexpr std::string_view RESERVED = "\t\n\"'\\><~|&;$*?#()`";

// "a\sb" gives "a b". A backslash before any other character, or at the very end, gives nothing.
std::optional<std::string> unescapeString(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Expands the field codes of one argument whose quoting is already undone; the
// entries under test use no field code but the literal "%%".
std::optional<std::string> expandFieldCodes(std::string_view argument)
{
    std::string out;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        // The ++i consumes the character after '%': "50%%" gives "50%", while "%f" or a trailing
        // "%" gives nothing.
        if (argument[i] == '%' && (++i == argument.size() || argument[i] != '%'))
            return std::nullopt;
        out += argument[i];
    }
    return out;
}

} // namespace

std::optional<std::map<std::string, std::string>> readDesktopEntry(std::string_view text)
{
    std::map<std::string, std::string> keys;
    std::string group;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Blank lines and comments are skipped anywhere, even before the first group header.
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return std::nullopt;
            group = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t equals = line.find('=');
        // Checked before the group filter, so a line without '=' rejects the entry even inside
        // other groups.
        if (equals == std::string_view::npos)
            return std::nullopt;
        // Keys of other groups are dropped unchecked, so duplicates or bad escapes there are
        // allowed.
        if (group != "Desktop Entry")
            continue;
        std::string_view key = line.substr(0, equals);
        // Only spaces next to '=' are trimmed: "Name = Mobrik" gives key "Name" and value
        // "Mobrik". Spaces at the value's end are kept.
        while (!key.empty() && key.back() == ' ')
            key.remove_suffix(1);
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        const std::optional<std::string> unescaped = unescapeString(value);
        // emplace fails for a key already present, so one duplicate rejects the whole entry.
        // "Name[fr]" is a different key from "Name".
        if (!unescaped || !keys.emplace(std::string(key), *unescaped).second)
            return std::nullopt;
    }
    return keys;
}

std::optional<std::vector<std::string>> splitExec(std::string_view exec)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    // Runs of spaces only separate arguments, so an empty or all-space Exec gives an empty vector
    // rather than nothing.
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (exec[i] == '"') {
            for (++i;; ++i) {
                if (i == exec.size())
                    return std::nullopt;
                char c = exec[i];
                if (c == '"')
                    break;
                if (c == '\\') {
                    // Inside quotes a backslash may escape only these four characters, so "a\$b"
                    // in quotes gives a$b.
                    if (++i == exec.size() || std::string_view("\"`$\\").find(exec[i]) == std::string_view::npos)
                        return std::nullopt;
                    c = exec[i];
                }
                argument += c;
            }
            ++i; // the closing quote, which must end the argument
            // A quote followed directly by more text, as in "a"b, is rejected.
            if (i < exec.size() && exec[i] != ' ')
                return std::nullopt;
        } else {
            // The backslash is itself reserved, so escapes work only inside quotes.
            for (; i < exec.size() && exec[i] != ' '; ++i) {
                if (RESERVED.find(exec[i]) != std::string_view::npos)
                    return std::nullopt;
                argument += exec[i];
            }
        }
        // Field codes are expanded after quoting is undone, in quoted and unquoted arguments
        // alike.
        const std::optional<std::string> expanded = expandFieldCodes(argument);
        if (!expanded)
            return std::nullopt;
        arguments.push_back(*expanded);
    }
    return arguments;
}

} // namespace gravik::test
