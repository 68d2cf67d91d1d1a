#pragma once

#include "base/progress.h"
#include "disc/disc_header.h"
#include "disc/disc_image.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace gravik {

// What an install of the game data reports, in this order.
enum class AssetsStep {
    Extracting, // the staging folder is claimed and the extraction begins
    Entry,      // each whole percentage of the entries once, with the entry's path
    Extracted,  // the extraction stopped, whether or not it succeeded
    Finishing,  // the last flush and the move begin; the text is FINISHING_INSTALLATION_TEXT
    Installed,  // the assets folder is in place; the text is its path
};
// Receives the steps with the percentage done and the step's text; may be empty.
using AssetsProgress = std::function<void(AssetsStep step, unsigned percent, const std::string& text)>;

// Extracts the open disc into install folder/assets through a staging folder; `tick`
// runs after every MiB extracted or read back, and `bytes` before it with the bytes
// written and read back so far. It writes nothing to the console: the caller tells
// the player from `progress`.
[[nodiscard]] bool installAssets(DiscImage& image, const std::filesystem::path& installFolder, std::string& error,
                                 const AssetsProgress& progress, const WorkTick& tick = {},
                                 const ByteProgress& bytes = {});

// A marker an install writes into assets: its name there and its whole content.
struct InstallationMarker {
    std::string_view name;
    std::string content;
};
// The markers of an installation of the disc of `header`, as an install writes them.
std::vector<InstallationMarker> installationMarkers(const DiscHeader& header);

// Removes the staging folders that killed installs left in the install folder.
void sweepAbandonedExtractions(const std::filesystem::path& installFolder);

// Renames source to target unless target exists, retrying on EACCES and EBUSY:
// five attempts, 250, 500, 750 and 1000 ms apart. `wait` does the waiting between
// attempts (a sleep when empty), so that tests need not spend the time.
using RetryWait = std::function<void(std::chrono::milliseconds)>;
std::error_code renameWithRetry(const std::filesystem::path& target, const std::filesystem::path& source,
                                const RetryWait& wait = {});

// True when the folder's assets folder is complete: the assets marker, the
// dataDir folder and dataDir/parms/gamePrms.bin.
bool hasInstalledAssets(const std::filesystem::path& folder);

// The disc an installation was made from, by the game code and revision its marker
// recorded; none when the marker cannot be read or names no supported disc.
const DiscProfile* installedDiscProfile(const std::filesystem::path& installFolder);

} // namespace gravik
