// The input is a name as the window gets it (bytes, meant as UTF-8) and, read as a
// user-dirs.dirs file, the text the chooser takes folders from. Beyond the
// sanitizers, the target stops when the cells drawn and the cells counted differ,
// when a shortened name is wider than asked or is not the end of the name, and when
// a folder read from the file is relative or climbs out with "..".

#include "ui/font.h"
#include "ui/window_chooser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fault(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t cells = gravik::textCellCount(text);
    if (gravik::textCells(text).size() != cells || gravik::textCells(text, true).size() != cells)
        fault("cells drawn and counted differ");
    for (const int scale : {1, 2}) {
        for (const std::int32_t width : {0, 18, 24, 60, 500}) {
            const std::string shown = gravik::fitText(text, width, scale);
            const std::size_t room = static_cast<std::size_t>(std::max(width / (6 * scale), 1));
            if (gravik::textCellCount(shown) > room)
                fault("a shortened name is wider than asked");
            const std::string_view end = shown.starts_with("...") && shown != text ? std::string_view(shown).substr(3)
                                                                                      : std::string_view(shown);
            if (!text.ends_with(end))
                fault("a shortened name is not the end of the name");
        }
    }
    for (const auto& [name, folder] : gravik::parseUserDirs(text, "/home/player")) {
        if (!folder.is_absolute())
            fault("a relative folder from user-dirs.dirs");
        for (const auto& part : folder) {
            if (part == "..")
                fault("a folder from user-dirs.dirs climbs out");
        }
    }
    return 0;
}
