#pragma once

#include "base/launch_options.h"
#include "convert/conversion_step.h"
#include "convert/temporary_iso.h"
#include "disc/disc_image.h"
#include "disc/identify.h"
#include "disc/image_probe.h"
#include "ui/installer_window.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace gravik {

// Which way a compressed image takes to its plain disc.
enum class CompressedPath {
    ReadByLauncher, // the launcher's reader presents the disc, nothing is written
    DolphinTool,    // converted into a temporary ISO
    Damaged,        // refused: a damaged file never falls back
};

// A player who named dolphin-tool on the command line gets it for every format it
// converts; otherwise only what the launcher recognises but cannot read goes to it.
// CISO is always the launcher's: dolphin-tool does not convert it.
CompressedPath compressedPath(const ImageProbe& probe, bool dolphinToolGiven);

// A plain image for a task that reads the disc (install, repair, check): the file as
// given, probed once, presenting the plain disc itself when the launcher reads its
// container, else the temporary ISO dolphin-tool converted it into. Every later step
// reads image().
struct PreparedImage {
    ImageProbe probe;
    TemporaryIso iso;
    DiscImage converted; // opened from the temporary ISO
    ImageIdentity identity; // of the plain image
    bool converts = false;  // the dolphin-tool path was taken

    bool compressed() const { return probe.format != CompressedFormat::None; }
    DiscImage& image() { return converts ? converted : probe.file; }
};

// The identification before anything long: anything but a supported disc fails with
// the message that says what the file is. A compressed image whose disc header
// cannot be reached without converting is left to dolphin-tool (`converting`); what
// it writes is identified afterwards.
[[nodiscard]] bool refuseUninstallable(const ImageProbe& probe, bool converting, std::string& error);

// Decides the compressed image's path (prepared.converts), and fails for a damaged
// one with "The compressed image "FILE" is damaged: ...". Nothing for a plain one.
[[nodiscard]] bool choosePath(const LaunchOptions& options, PreparedImage& prepared, std::string& error);

// For an image on the dolphin-tool path: dolphin-tool writes the plain image into
// prepared.iso, and options.discImage points at it. Nothing otherwise.
[[nodiscard]] bool convertIfCompressed(LaunchOptions& options, const ConversionPrompts& prompts,
                                       const ToolLookup& findTool, const FlatpakLookup& findFlatpak,
                                       PreparedImage& prepared, std::string& error);

// Opens what convertIfCompressed left (a plain image is the probed file itself) and
// identifies it, refusing nothing.
[[nodiscard]] bool openPlainImage(const LaunchOptions& options, PreparedImage& prepared, std::string& error);

// What a task's image steps may add: the dolphin-tool lookups the conversion makes,
// and the task's own checks between the identification and the conversion of a
// compressed image on the dolphin-tool path (say, whether there is room for it).
struct PrepareSteps {
    ToolLookup findTool;
    FlatpakLookup findFlatpak;
    std::function<bool(const ImageProbe& probe, std::string& error)> beforeConversion;
};

// The whole way from options.discImage to an opened plain image of a supported disc:
// probe, choose the path, refuse what is not installable, convert when dolphin-tool
// is to, open, and refuse again what the plain image turned out to be.
[[nodiscard]] bool prepareImage(LaunchOptions& options, const ConversionPrompts& prompts, const PrepareSteps& steps,
                                PreparedImage& prepared, std::string& error);

// The conversion's prompts in the installer window, when the owner holds one at the
// time they are called: the busy display, and the dolphin-tool chooser.
ConversionPrompts windowConversionPrompts(InstallerWindowOwner& window);

// A short note of what a file is, for the in-window chooser: "Mobrik USA Rev. 1",
// "RVZ", "Mobrik Europa, trimmed". None for anything that is not an image of the game
// (archives, discs of other games, Wii discs, other files) and for what is not a
// regular file, which is not even opened (FIFOs and devices). Reads the first 0x440
// bytes, and for a compressed image its header and tables and the block that holds
// the disc's header (no decoding ahead: that starts only with sequential reads).
std::optional<std::string> discImageNote(const std::filesystem::path& file);

} // namespace gravik
