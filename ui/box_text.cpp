#include "ui/box_text.h"

namespace gravik {

namespace {

// Appends one line, broken as wrapText describes.
void wrapLine(std::string_view line, std::size_t width, std::string& out)
{
    while (line.size() > width) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos)
            break;
        // A break is a run of spaces with a word before and after it. Take the last
        // one that keeps this line within the width, else the first one there is.
        std::size_t breakStart = std::string_view::npos;
        std::size_t breakEnd = 0;
        for (std::size_t start = line.find(' ', indent); start != std::string_view::npos;) {
            const std::size_t end = line.find_first_not_of(' ', start);
            if (end == std::string_view::npos)
                break; // trailing spaces: no word follows
            if (start > width && breakStart != std::string_view::npos)
                break;
            breakStart = start;
            breakEnd = end;
            if (start > width)
                break;
            start = line.find(' ', end);
        }
        if (breakStart == std::string_view::npos)
            break;
        out.append(line.substr(0, breakStart));
        out += '\n';
        line.remove_prefix(breakEnd);
    }
    out.append(line);
}

} // namespace

std::string escapeControlBytes(std::string_view text)
{
    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7f) {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

std::string wrapText(std::string_view text, std::size_t width)
{
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const std::size_t feed = text.find('\n');
        wrapLine(text.substr(0, feed), width, out);
        if (feed == std::string_view::npos)
            return out;
        out += '\n';
        text.remove_prefix(feed + 1);
    }
}

std::string boxText(std::string_view message)
{
    return wrapText(escapeControlBytes(message), BOX_LINE_WIDTH);
}

} // namespace gravik
