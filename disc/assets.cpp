#include "disc/assets.h"

#include "base/claimed_folder.h"
#include "base/error.h"
#include "base/file_list.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/fd_io.h"
#include "disc/disc_header.h"
#include "disc/extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace gravik {

namespace {

namespace fs = std::filesystem;


// The kind of what is at `path`, following symbolic links; false only when the query
// failed for another reason than absence (a folder that cannot be searched, a loop).
bool queryType(const fs::path& path, fs::file_type& type, std::error_code& ec)
{
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::none)
        return false;
    type = status.type();
    ec.clear();
    return true;
}

// An assets folder without its marker would count as not installed and, being there,
// block every later install; so a marker that cannot be written fails the install.
std::error_code writeMarker(const fs::path& path, const std::string& line)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return {errno, std::generic_category()};
    if (std::error_code ec = writeAll(fd.get(), line))
        return ec;
    if (::close(fd.release()) != 0)
        return {errno, std::generic_category()};
    return {};
}

std::error_code writeMarkers(const fs::path& staging, const DiscHeader& header)
{
    for (const InstallationMarker& marker : installationMarkers(header))
        if (std::error_code ec = writeMarker(staging / marker.name, marker.content))
            return ec;
    return {};
}

// The staging folder with its mark; a taken name gets the message of a leftover of
// this process ID.
bool claimStagingFolder(ClaimedFolder& folder, const fs::path& staging, std::string& error)
{
    const std::error_code ec = folder.create(staging, 0777);
    if (ec == std::errc::file_exists)
        return fail(error, "A temporary extraction already exists at " + staging.string() +
                               ". Remove it by hand if nothing is using it.");
    if (ec)
        return fail(error, "Extraction failed: Could not create the game data folder", ec);
    return true;
}

// Never replaces what appeared at the target after the caller looked. A file system
// that cannot promise that (EINVAL) gets the plain rename, as before.
std::error_code renameNoReplace(const fs::path& source, const fs::path& target)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL)
        return {errno, std::generic_category()};
    std::error_code ec;
    fs::rename(source, target, ec);
    return ec;
}

// fsync of a folder, or with `wholeFileSystem` syncfs of the file system it is on:
// one flush for every file and folder of the staged tree instead of one per item.
std::error_code flushFolder(const fs::path& path, bool wholeFileSystem)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || (wholeFileSystem ? ::syncfs(fd.get()) : ::fsync(fd.get())) != 0)
        return {errno, std::generic_category()};
    return {};
}

} // namespace

bool installAssets(DiscImage& image, const std::filesystem::path& installFolder, std::string& error,
                   const AssetsProgress& progress, const WorkTick& tick, const ByteProgress& bytes)
{
    DiscHeader header;
    if (!readDiscHeader(image, header, error) || !identifyDisc(header, error))
        return false;

    const fs::path assets = installFolder / ASSETS_FOLDER;
    const fs::path staging = installFolder / (std::string(ASSETS_STAGING_PREFIX) + std::to_string(::getpid()));

    std::error_code ec;
    fs::create_directories(installFolder, ec);
    if (ec)
        return fail(error, "Could not create the install folder", ec);

    // First, so that a leftover at this process's own name (in a container every run
    // may have the same process ID) goes like any other once its mark shows it
    // abandoned; only what is there without a valid mark is refused.
    sweepAbandonedExtractions(installFolder);

    fs::file_type type = fs::file_type::none;
    if (!queryType(staging, type, ec))
        return fail(error, "Could not check for a temporary extraction at " + staging.string(), ec);
    if (type != fs::file_type::not_found)
        return fail(error, "A temporary extraction already exists at " + staging.string() +
                               ". Remove it by hand if nothing is using it.");

    // From here on the staging folder is ours; every failure below removes it, except
    // a failed move, which leaves the complete extraction for the user.
    ClaimedFolder stagingGuard;
    if (!claimStagingFolder(stagingGuard, staging, error))
        return false;

    const auto report = [&progress](AssetsStep step, unsigned percent, const std::string& text) {
        if (progress)
            progress(step, percent, text);
    };
    report(AssetsStep::Extracting, 0, {});

    // Each whole percentage reaches the caller once, with the path of the entry at
    // which it was reached.
    std::uint32_t lastReported = 101;
    EntryProgressCallback adapter = [&lastReported, &report](std::uint32_t index, std::uint32_t lastIndex,
                                                             const std::string& relativePath) {
        const std::uint32_t percent = lastIndex == 0 ? 100 : index * 100u / lastIndex;
        if (percent == lastReported)
            return;
        report(AssetsStep::Entry, percent, relativePath);
        lastReported = percent;
    };

    // The list of what was installed, from the digests the extraction takes anyway.
    std::string fileList;
    const FileDigestCallback listFile = [&fileList](const std::string& relativePath, const Sha256Digest& digest) {
        // A disc file at the name of a marker or of the list is replaced by it below.
        if (isInstallMarkerName(relativePath))
            return;
        fileList += fileListLine(relativePath, digestToHex(digest));
    };
    std::string extractionError;
    const bool extracted =
        extractDiscFiles(image, staging, extractionError, std::move(adapter), true, tick, listFile, bytes);
    report(AssetsStep::Extracted, 100, {});
    if (!extracted)
        return fail(error, "Extraction failed: " + extractionError);

    if (!queryType(staging / "dataDir" / "parms" / "gamePrms.bin", type, ec))
        return fail(error, "Could not check the extracted game data", ec);
    if (type != fs::file_type::regular)
        return fail(error, "The image does not contain the expected dataDir tree.");

    if (const std::error_code marked = writeMarkers(staging, header))
        return fail(error, "Could not write the installation marker", marked);
    if (const std::error_code listed = writeMarker(staging / FILE_LIST_NAME, fileList))
        return fail(error, "Could not write the installation marker", listed);

    if (!queryType(assets, type, ec))
        return fail(error, "Could not check for an existing assets folder at " + assets.string(), ec);
    if (type != fs::file_type::not_found)
        return fail(error, "An assets folder already exists at " + assets.string() +
                               ". It will not be overwritten automatically.");

    report(AssetsStep::Finishing, 100, std::string(FINISHING_INSTALLATION_TEXT));

    // A power cut after the rename must not leave an assets folder with data, names or
    // markers missing: everything staged reaches the storage before the move.
    if (const std::error_code flushed = flushFolder(staging, true))
        return fail(error, "Could not save the game data to the storage", flushed);
    // The flush can take seconds with no turn for the window; a stop asked for in
    // that time is honoured here, before anything is handed over.
    if (tick)
        tick();
    if (interruptRequested())
        return fail(error, INTERRUPTED_MESSAGE);

    if (const std::error_code moved = renameWithRetry(assets, staging)) {
        // Stopped between retries: nothing is handed over, and the staging folder goes.
        if (interruptRequested())
            return fail(error, INTERRUPTED_MESSAGE);
        // Unmarked, so that no later install sweeps away what this message hands over.
        stagingGuard.releaseFolder();
        return fail(error, "Could not finish the installation: " + systemErrorText(moved) +
                               ". Close programs using the install folder. The extracted files remain at " +
                               staging.string() +
                               ". Choose another install folder, or remove that partial folder before trying again.");
    }
    stagingGuard.releaseFolder();
    // Makes the rename itself durable; the data behind it already is, so a failure
    // here cannot leave an incomplete assets folder and is not reported.
    (void)flushFolder(installFolder, false);

    report(AssetsStep::Installed, 100, assets.string());
    return true;
}

std::vector<InstallationMarker> installationMarkers(const DiscHeader& header)
{
    std::string executable(GAME_PROGRAM);
    if (const DiscProfile* profile = findDiscProfile(header); profile && !profile->gameExecutable.empty())
        executable = std::string(profile->gameExecutable);
    return {{ASSETS_MARKER, header.gameCode + " revision=" + std::to_string(header.revision) + "\n"},
            {BUILD_MARKER, executable + "\n"}};
}

void sweepAbandonedExtractions(const std::filesystem::path& installFolder)
{
    sweepAbandonedFolders(installFolder, ASSETS_STAGING_PREFIX);
}

std::error_code renameWithRetry(const std::filesystem::path& target, const std::filesystem::path& source,
                                const RetryWait& wait)
{
    for (int attempt = 0;; ) {
        std::error_code result;
        const fs::file_status status = fs::status(target, result);
        if (status.type() == fs::file_type::not_found) {
            result = renameNoReplace(source, target);
        } else if (status.type() != fs::file_type::none) {
            result = std::make_error_code(std::errc::file_exists);
        }
        if (!result)
            return result;
        if (result != std::errc::permission_denied && result != std::errc::device_or_resource_busy)
            return result;
        if (attempt == 4 || interruptRequested())
            return result;
        ++attempt;
        const std::chrono::milliseconds delay(250 * attempt);
        if (wait) {
            wait(delay);
            continue;
        }
        // In short steps, so that an interruption ends the waiting at once.
        for (auto left = delay; left.count() > 0 && !interruptRequested(); left -= std::chrono::milliseconds(10))
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        if (interruptRequested())
            return result;
    }
}

const DiscProfile* installedDiscProfile(const std::filesystem::path& installFolder)
{
    std::ifstream marker(installFolder / ASSETS_FOLDER / ASSETS_MARKER, std::ios::binary);
    std::string line;
    if (!marker || !std::getline(marker, line))
        return nullptr;
    const std::size_t space = line.find(" revision=");
    if (space == std::string::npos)
        return nullptr;
    DiscHeader header;
    header.gameCode = line.substr(0, space);
    const std::string revision = line.substr(space + 10);
    if (revision.empty() || revision.size() > 3 ||
        revision.find_first_not_of("0123456789") != std::string::npos || std::stoi(revision) > 255)
        return nullptr;
    header.revision = static_cast<std::uint8_t>(std::stoi(revision));
    return findDiscProfile(header);
}

bool hasInstalledAssets(const std::filesystem::path& folder)
{
    // A status query that fails for any reason (missing, or a folder that cannot be
    // searched) answers false; the install that follows reports the real cause.
    std::error_code ec;
    const auto assets = folder / ASSETS_FOLDER;
    return std::filesystem::is_regular_file(assets / ASSETS_MARKER, ec) &&
           std::filesystem::is_directory(assets / "dataDir", ec) &&
           std::filesystem::is_regular_file(assets / "dataDir" / "parms" / "gamePrms.bin", ec);
}

} // namespace gravik
