/*
 * Turns the disc image a player names into an opened plain image of a supported disc, and writes
 * short notes about files for the chooser. prepareImage runs its steps in a fixed order.
 * probeImage reads the file, choosePath picks between the launcher's own reader and a dolphin-tool
 * conversion, and refuseUninstallable applies. Then an optional task check, convertIfCompressed
 * and openPlainImage run, and a last refuseUnlessSupported judges what the plain image turned out
 * to be. Every step shares one PreparedImage, and the converts flag that choosePath sets decides
 * what later steps do and which DiscImage image() returns. discImageNote reuses probeImage, and
 * noteFor turns the verdict into the note.
 */
#include "launcher/prepare_image.h"

#include "base/error.h"
#include "base/text.h"
#include "disc/containers.h"
#include "ui/front_end.h"

#include <sys/stat.h>

namespace gravik {

namespace {

// Only SupportedDisc passes; every other verdict fails with the text identityMessage gives for it.
bool refuseUnlessSupported(const ImageIdentity& identity, std::string& error)
{
    if (identity.verdict == ImageVerdict::SupportedDisc)
        return true;
    return fail(error, identityMessage(identity));
}

// The name of a supported disc without its list of languages.
std::string shortName(const DiscProfile& profile)
{
    const std::string_view name = profile.displayName;
    // Cuts at the first " (": "A (B, C)" gives "A". A name without one comes back whole, since
    // find gives npos and substr then takes everything.
    return std::string(name.substr(0, name.find(" (")));
}

// The note of what the file is, or none for a file that is not an image of the
// game.
std::optional<std::string> noteFor(const ImageIdentity& identity, CompressedFormat format)
{
    std::string note;
    switch (identity.verdict) {
    case ImageVerdict::SupportedDisc:
        note = shortName(*identity.profile);
        break;
    case ImageVerdict::WrongSize:
        // An unknown size counts as 0 and so reads "trimmed"; a size at or above the intact one
        // reads "padded".
        note = shortName(*identity.profile) +
               (identity.size.value_or(0) < identity.profile->intactSize ? ", trimmed" : ", padded");
        break;
    case ImageVerdict::NKitImage:
        note = shortName(*identity.profile) + ", NKit";
        break;
    case ImageVerdict::SplitDump:
        // The count is the number of parts the identification found.
        note = shortName(*identity.profile) + ", part 1 of " + std::to_string(identity.parts.size());
        break;
    case ImageVerdict::AnotherRevision:
        note = printableText(identity.header.gameCode) + " rev. " + std::to_string(identity.header.revision) +
               ", unsupported";
        break;
    // A plain file that is not a disc gets no note. A compressed one gets just its format name
    // below, since its note is still empty.
    case ImageVerdict::NotADisc:
        // A compressed image whose disc header lies past what is read here: the
        // launcher converts it and tells afterwards.
        if (format == CompressedFormat::None)
            return std::nullopt;
        break;
    case ImageVerdict::Archive:
    case ImageVerdict::WiiDisc:
    case ImageVerdict::AnotherGame:
        return std::nullopt;
    }
    // The comma is left out when the note is empty, giving "RVZ" alone rather than ", RVZ".
    if (format != CompressedFormat::None)
        note += (note.empty() ? "" : ", ") + std::string(compressedFormatName(format));
    return note;
}

} // namespace

CompressedPath compressedPath(const ImageProbe& probe, bool dolphinToolGiven)
{
    // Decided before the given tool is looked at, so --dolphin-tool never takes a CISO file.
    if (probe.format == CompressedFormat::Ciso)
        return probe.container == ContainerOpen::Opened ? CompressedPath::ReadByLauncher : CompressedPath::Damaged;
    // A named tool takes every other compressed format, even one the launcher could read or one
    // whose container it found damaged.
    if (dolphinToolGiven)
        return CompressedPath::DolphinTool;
    switch (probe.container) {
    case ContainerOpen::Opened:
        return CompressedPath::ReadByLauncher;
    case ContainerOpen::Unsupported:
        return CompressedPath::DolphinTool;
    case ContainerOpen::Damaged:
        break;
    }
    // Reached for Damaged, and for any container state the switch does not list.
    return CompressedPath::Damaged;
}

bool refuseUninstallable(const ImageProbe& probe, bool converting, std::string& error)
{
    // The refusal waits only for a converted image whose header was out of reach; prepareImage
    // judges the converted image at its end.
    if (converting && probe.identity.verdict == ImageVerdict::NotADisc)
        return true;
    return refuseUnlessSupported(probe.identity, error);
}

bool choosePath(const LaunchOptions& options, PreparedImage& prepared, std::string& error)
{
    // Reset first, so a PreparedImage used again does not keep an earlier run's path.
    prepared.converts = false;
    if (!prepared.compressed())
        return true;
    switch (compressedPath(prepared.probe, options.dolphinToolGiven)) {
    case CompressedPath::ReadByLauncher:
        return true;
    case CompressedPath::DolphinTool:
        // What the tool converts is read from the temporary ISO, not through a reader.
        prepared.probe.file.presentContainer(nullptr);
        prepared.converts = true;
        return true;
    case CompressedPath::Damaged:
        break;
    }
    return fail(error, damagedContainerMessage(prepared.probe.file.path(), prepared.probe.containerProblem));
}

bool convertIfCompressed(LaunchOptions& options, const ConversionPrompts& prompts, const ToolLookup& findTool,
                         const FlatpakLookup& findFlatpak, PreparedImage& prepared, std::string& error)
{
    if (!prepared.converts)
        return true;
    // options is changed here: after the conversion, options.discImage names the temporary ISO
    // that openPlainImage opens.
    return runConversionStep(options, prepared.probe.format, prompts, prepared.iso, findTool, findFlatpak, error);
}

bool openPlainImage(const LaunchOptions& options, PreparedImage& prepared, std::string& error)
{
    if (!prepared.converts) {
        // Without conversion, the probe already identified the disc the launcher presents, so it
        // is not read again.
        prepared.identity = prepared.probe.identity;
        return true;
    }
    if (!prepared.converted.open(options.discImage, error))
        return false;
    // Identifies what dolphin-tool wrote, which can differ from what the compressed file's probe
    // could tell.
    prepared.identity = identifyOpenImage(prepared.converted, options.skipVerify);
    return true;
}

bool prepareImage(LaunchOptions& options, const ConversionPrompts& prompts, const PrepareSteps& steps,
                  PreparedImage& prepared, std::string& error)
{
    // The probe comes first because the path depends on its format and container state, and the
    // path decides whether a missing disc header is refused now.
    if (!probeImage(options.discImage, options.skipVerify, prepared.probe, error) ||
        !choosePath(options, prepared, error) || !refuseUninstallable(prepared.probe, prepared.converts, error))
        return false;
    // Runs only on the dolphin-tool path and only when the task gave a check, so a refusal such as
    // too little room comes before the long conversion.
    if (prepared.converts && steps.beforeConversion && !steps.beforeConversion(prepared.probe, error))
        return false;
    // The last check catches a converted image that proves not to be a supported disc.
    return convertIfCompressed(options, prompts, steps.findTool, steps.findFlatpak, prepared, error) &&
           openPlainImage(options, prepared, error) && refuseUnlessSupported(prepared.identity, error);
}

ConversionPrompts windowConversionPrompts(InstallerWindowOwner& window)
{
    // Both look at the owner when called, not when made, so they see the window
    // that exists at that moment.
    return {
        [&window] {
            if (window)
                showProgress(*window, 101, "Preparing a temporary ISO", "Converting disc");
        },
        [&window] { return window ? chooseDolphinToolFor(*window) : std::filesystem::path(); },
    };
}

std::optional<std::string> discImageNote(const std::filesystem::path& file)
{
    // Neither a device nor a FIFO is opened: opening some devices acts on them.
    struct stat info {};
    // A file too short to hold the bytes the identification reads gets no note without being
    // opened.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < static_cast<off_t>(IDENTIFY_BYTES))
        return std::nullopt;
    ImageProbe probe;
    // The error text is dropped: a file that cannot be probed just gets no note.
    std::string ignored;
    if (!probeImage(file, false, probe, ignored))
        return std::nullopt;
    return noteFor(probe.identity, probe.format);
}

} // namespace gravik
