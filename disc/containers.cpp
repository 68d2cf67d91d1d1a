/*
 * Maps a detected compressed format to its reader and builds the two texts shown about a
 * container: the damaged-image message and the one-line summary printed for it.
 */
#include "disc/containers.h"

#include "base/text.h"
#include "disc/ciso_reader.h"
#include "disc/gcz_reader.h"
#include "disc/wia_reader.h"

#include <cstdio>

namespace gravik {

std::string damagedContainerMessage(const std::filesystem::path& file, std::string_view failure)
{
    return "The compressed image " + quotedPath(file) + " is damaged: " + std::string(failure);
}

std::unique_ptr<ContainerReader> openContainerReader(CompressedFormat format, const ImageSource& file,
                                                     std::uint64_t fileSize, ContainerOpen& result,
                                                     std::string& error)
{
    switch (format) {
    case CompressedFormat::Gcz:
        return openGczReader(file, fileSize, result, error);
    case CompressedFormat::Ciso:
        return openCisoReader(file, fileSize, result, error);
    case CompressedFormat::Wia:
    case CompressedFormat::Rvz:
        return openWiaReader(file, fileSize, result, error);
    case CompressedFormat::None:
        break;
    }
    // Any format without a reader ends here as Unsupported rather than Damaged, so the caller may
    // still convert the file some other way.
    result = ContainerOpen::Unsupported;
    error = "it is not a compressed image";
    return nullptr;
}

std::string containerLine(const ContainerInfo& info, std::uint64_t discSize)
{
    std::string line = info.format + ", " + info.method;
    // Level 0 means the file states no level, so none is printed.
    if (info.level != 0)
        line += " level " + std::to_string(info.level);
    line += ", " + std::to_string(info.chunkSize) + "-byte chunks, " + std::to_string(info.fileSize) + " bytes";
    // A zero disc size leaves the ratio out rather than dividing by zero; for example, a 500-byte
    // container over a 1000-byte disc adds ", 50.0% of the plain disc".
    if (discSize != 0) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, ", %.1f%% of the plain disc",
                      100.0 * static_cast<double>(info.fileSize) / static_cast<double>(discSize));
        line += ratio;
    }
    return line;
}

} // namespace gravik
