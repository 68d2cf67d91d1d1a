#pragma once

#include "base/progress_meter.h"
#include "convert/conversion_step.h"
#include "ui/installer_window.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace gravik {

// A dolphin-tool conversion in the installer window, when the owner holds one: how
// much of the ISO `written` names is there against the disc's size `expected` (both
// asked at every tick, since neither is known before the image was probed and the
// conversion began), with the time left under the bar. The moving bar stands in while
// either is unknown.
class WindowConversionProgress {
public:
    WindowConversionProgress(InstallerWindowOwner& window, std::function<std::filesystem::path()> written,
                             std::function<std::optional<std::uint64_t>()> expected);

    // The conversion's busy tick.
    void update();
    // The conversion is over: the bar full when it succeeded, and no time left shown
    // for the steps after it.
    void finish(bool converted);

private:
    InstallerWindowOwner& m_window;
    std::function<std::filesystem::path()> m_written;
    std::function<std::optional<std::uint64_t>()> m_expected;
    std::optional<ProgressMeter> m_meter; // from the first tick that knows the ISO's path and size
};

// `prompts` with `progress` as their busy display, in place of the moving bar.
ConversionPrompts withWindowProgress(ConversionPrompts prompts, WindowConversionProgress& progress);

} // namespace gravik
