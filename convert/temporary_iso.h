#pragma once

#include "base/claimed_folder.h"

#include <filesystem>
#include <functional>
#include <string>

namespace gravik {

// (input image, output ISO, error) -> converted
using Converter = std::function<bool(const std::filesystem::path& input, const std::filesystem::path& output,
                                     std::string& error)>;
using BusyTick = std::function<void()>;

bool isCompressedImage(const std::filesystem::path& image);

// Removes the conversion folders that killed launchers left in the temporary folder;
// on a RAM-backed /tmp each may hold a whole disc.
void sweepAbandonedConversions();

// A converted image in its own private temporary folder, removed with the holder.
class TemporaryIso {
public:
    TemporaryIso() = default;
    TemporaryIso(const TemporaryIso&) = delete;
    TemporaryIso& operator=(const TemporaryIso&) = delete;

    // Converts an image whose name marks it as compressed; any other is used as it is.
    [[nodiscard]] bool prepare(const std::filesystem::path& input, const Converter& converter, std::string& error);
    // Converts whatever the name, for an image whose content is compressed.
    [[nodiscard]] bool convert(const std::filesystem::path& input, const Converter& converter, std::string& error);

    const std::filesystem::path& isoPath() const { return m_isoPath; }
    const std::filesystem::path& tempFolder() const { return m_tempFolder.path(); }

private:
    std::filesystem::path m_isoPath;
    ClaimedFolder m_tempFolder;
};

[[nodiscard]] bool runDolphinTool(const std::filesystem::path& tool, const std::filesystem::path& input,
                                  const std::filesystem::path& output, const BusyTick& tick, std::string& error);

} // namespace gravik
