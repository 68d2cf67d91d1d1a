/*
 * Runs the image check from the command line. It probes the given file and converts a compressed
 * image to a plain one through the same helpers an install uses. It then opens the image, prints
 * what the disc is and its size, and reads the whole image for four digests before ending with one
 * verdict line. The installer window, when the owner holds one, shows the conversion and the
 * reading, while the console gets every printed line. Any failure prints its message on standard
 * error and returns 1 before a verdict is reached.
 */
#include "launcher/check_image.h"

#include "base/text.h"
#include "disc/containers.h"
#include "disc/image_digests.h"
#include "launcher/conversion_progress.h"
#include "launcher/locations.h"
#include "launcher/prepare_image.h"
#include "launcher/task_progress.h"

#include <iostream>

namespace gravik {

namespace {

// Archives and files that are no disc carry no disc header, so their game code and revision are
// not printed. Every other verdict has one, an unsupported disc among them.
bool hasDiscHeader(ImageVerdict verdict)
{
    return verdict != ImageVerdict::Archive && verdict != ImageVerdict::NotADisc;
}

void printIdentity(const ImageIdentity& identity)
{
    std::cout << "Is:       " << identityLine(identity) << "\n";
    if (hasDiscHeader(identity.verdict)) {
        std::cout << "Disc:     " << printableText(identity.header.gameCode) << ", revision "
                  << static_cast<unsigned>(identity.header.revision);
        if (!identity.title.empty())
            std::cout << ", \"" << identity.title << "\"";
        std::cout << "\n";
    }
    // The size line appears only when the probe learned a size, and the intact size beside it only
    // when the disc matched a profile.
    if (identity.size) {
        std::cout << "Size:     " << *identity.size << " bytes";
        if (identity.profile)
            std::cout << " (an intact image is " << identity.profile->intactSize << " bytes)";
        std::cout << "\n";
    }
}

} // namespace

int runCheckImage(const LaunchOptions& options)
{
    // An empty path is a usage error, which status 2 tells apart from an image that fails.
    if (options.checkImage.empty()) {
        std::cerr << "--check-image needs the path of a disc image; it was given an empty one.\n";
        return 2;
    }
    std::string error;
    PreparedImage prepared;
    if (!probeImage(options.checkImage, false, prepared.probe, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "File:     " << quotedPath(options.checkImage) << "\n";

    // The digests are those of the disc, which is what lists of good dumps carry.
    LaunchOptions conversion = options;
    // The conversion helpers work on discImage, so the checked path is put there on a copy, and
    // skipVerify is cleared whatever the caller passed.
    conversion.discImage = options.checkImage;
    conversion.skipVerify = false;
    if (!choosePath(conversion, prepared, error)) {
        // The format is still printed so the error that follows can be read against it.
        std::cout << "Format:   " << compressedFormatName(prepared.probe.format) << "\n" << std::flush;
        std::cerr << error << "\n";
        return 1;
    }
    InstallerWindowOwner& window = taskWindow({options.checkImage.string(), {}, "Checking", "Reading the image"});
    if (prepared.converts) {
        std::cout << "Format:   " << compressedFormatName(prepared.probe.format)
                  << ", converted to a plain image for the digests\n"
                  << std::flush;
        // Both lambdas ask `prepared` at every tick, since the ISO's path and converted size are
        // only set once the conversion has begun.
        WindowConversionProgress windowConversion(
            window, [&prepared] { return prepared.iso.isoPath(); }, [&prepared] { return prepared.probe.convertedSize; });
        // With no window, default prompts are passed and the window progress is not wired in.
        const bool converted =
            convertIfCompressed(conversion, window ? withWindowProgress({}, windowConversion) : ConversionPrompts{},
                                findDolphinTool, findFlatpakDolphinTool, prepared, error);
        windowConversion.finish(converted);
        if (!converted) {
            // What the probe saw is printed even though the conversion failed, so the report still
            // says what the file is.
            printIdentity(prepared.probe.identity);
            std::cerr << error << "\n";
            return 1;
        }
    } else if (const ContainerReader* container = prepared.probe.file.container()) {
        std::cout << "Container: " << containerLine(container->info(), container->discSize()) << "\n";
    }

    if (!openPlainImage(conversion, prepared, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    const ImageIdentity& identity = prepared.identity;
    DiscImage& image = prepared.image();
    printIdentity(identity);

    TaskProgress progress("Reading the image...", "Reading the image", window);
    ImageDigests digests;
    // The percentage is measured against the plain image's size, so a converted image's progress
    // counts the ISO and not the compressed file.
    const bool read = computeImageDigests(image, digests, error, progress.percentOf(image.size()));
    // The progress line is erased before anything else is printed, whether or not the read
    // succeeded.
    progress.erase();
    if (!read) {
        std::cout << std::flush;
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "SHA-256:  " << digests.sha256 << "\n"
              << "SHA-1:    " << digests.sha1 << "\n"
              << "MD5:      " << digests.md5 << "\n"
              << "CRC32:    " << digests.crc32 << "\n";

    // Digests are printed for every image, but only a supported disc can get an intact verdict;
    // any other disc returns 1 with the identity's message.
    if (identity.verdict != ImageVerdict::SupportedDisc) {
        std::cout << "Verdict:  not installable. " << identityMessage(identity) << "\n";
        return 1;
    }
    // Only the SHA-256 decides intactness; the other three digests are shown but not compared.
    if (digests.sha256 != identity.profile->expectedDigest) {
        std::cout << "Verdict:  not intact: its SHA-256 differs from that of an intact dump of "
                  << identity.profile->displayName << " (" << identity.profile->expectedDigest << ").\n";
        return 1;
    }
    std::cout << "Verdict:  an intact dump of " << identity.profile->displayName << ".\n";
    return 0;
}

} // namespace gravik
