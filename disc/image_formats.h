#pragma once

#include <string>
#include <string_view>

namespace gravik {

// The file name extensions of every disc image the launcher installs from, whether it
// reads the file itself or a converter writes a plain image of it first. What the
// text installer's question names; keep it in step with the readers and converters.
inline constexpr std::string_view DISC_IMAGE_EXTENSIONS[] = {".iso", ".gcm", ".rvz", ".wia", ".gcz", ".ciso"};

// The extensions joined for a prompt: ".iso/.gcm/...".
inline std::string discImageExtensionList()
{
    std::string list;
    for (const std::string_view extension : DISC_IMAGE_EXTENSIONS) {
        if (!list.empty())
            list += '/';
        list += extension;
    }
    return list;
}

} // namespace gravik
