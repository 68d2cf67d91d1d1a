#include "disc/assets.h"

#include <system_error>

namespace gravik {

bool hasInstalledAssets(const std::filesystem::path& folder)
{
    // A status query that fails for any reason (missing, or a folder that cannot be
    // searched) answers false; the install that follows reports the real cause.
    std::error_code ec;
    const auto assets = folder / "assets";
    return std::filesystem::is_regular_file(assets / ".mobrik-assets", ec) &&
           std::filesystem::is_directory(assets / "dataDir", ec) &&
           std::filesystem::is_regular_file(assets / "dataDir" / "parms" / "gamePrms.bin", ec);
}

} // namespace gravik
