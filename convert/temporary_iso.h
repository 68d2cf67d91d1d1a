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

// Removes the conversion folders that killed launchers left in the temporary folder
// (on a RAM-backed /tmp each may hold a whole disc) and in the cache folder that a
// Flatpak's dolphin-tool writes to.
void sweepAbandonedConversions();

// A converted image in its own private temporary folder, removed with the holder.
class TemporaryIso {
public:
    TemporaryIso() = default;
    TemporaryIso(const TemporaryIso&) = delete;
    TemporaryIso& operator=(const TemporaryIso&) = delete;

    // Converts whatever the name, for an image whose content is compressed.
    [[nodiscard]] bool convert(const std::filesystem::path& input, const Converter& converter, std::string& error);
    // The same, with the conversion folder inside `parent` (made when missing)
    // instead of the system's temporary folder.
    [[nodiscard]] bool convert(const std::filesystem::path& parent, const std::filesystem::path& input,
                               const Converter& converter, std::string& error);

    const std::filesystem::path& isoPath() const { return m_isoPath; }
    const std::filesystem::path& tempFolder() const { return m_tempFolder.path(); }

private:
    std::filesystem::path m_isoPath;
    ClaimedFolder m_tempFolder;
};

// dolphin-tool as a program of its own, or as the command of a Flatpak application.
struct DolphinTool {
    std::filesystem::path program;
    std::string flatpakApp; // used when there is no program

    bool empty() const { return program.empty() && flatpakApp.empty(); }
};

[[nodiscard]] bool runDolphinTool(const DolphinTool& tool, const std::filesystem::path& input,
                                  const std::filesystem::path& output, const BusyTick& tick, std::string& error);
[[nodiscard]] bool runDolphinTool(const std::filesystem::path& tool, const std::filesystem::path& input,
                                  const std::filesystem::path& output, const BusyTick& tick, std::string& error);

} // namespace gravik
