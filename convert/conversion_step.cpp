#include "convert/conversion_step.h"

#include "base/error.h"

#include <iostream>

namespace fs = std::filesystem;

namespace gravik {

namespace {

const char* const NO_CACHE_FOLDER =
    "Could not find a folder for the conversion: Flatpak's dolphin-tool writes into XDG_CACHE_HOME or ~/.cache, "
    "and neither HOME nor XDG_CACHE_HOME is set to an absolute path.";

bool expandedByTheLauncher(CompressedFormat format)
{
    // dolphin-tool reads CISO but does not convert it; the launcher reads it itself.
    return format == CompressedFormat::Ciso;
}

bool hasDolphinTool(const LaunchOptions& options)
{
    return !options.dolphinTool.empty() || !options.dolphinToolFlatpak.empty();
}

} // namespace

bool convertsThroughFlatpak(const LaunchOptions& options, CompressedFormat format)
{
    return options.dolphinTool.empty() && !options.dolphinToolFlatpak.empty() && !expandedByTheLauncher(format);
}

void lookUpDolphinTool(LaunchOptions& options, CompressedFormat format, const ToolLookup& findTool,
                       const FlatpakLookup& findFlatpak)
{
    if (hasDolphinTool(options) || expandedByTheLauncher(format))
        return;
    if (findTool)
        options.dolphinTool = findTool();
    if (options.dolphinTool.empty() && findFlatpak)
        options.dolphinToolFlatpak = findFlatpak();
}

bool runConversionStep(LaunchOptions& options, CompressedFormat format, const ConversionPrompts& prompts,
                       TemporaryIso& iso, const ToolLookup& findTool, const FlatpakLookup& findFlatpak,
                       std::string& error)
{
    const BusyTick tick = [&prompts] {
        if (prompts.busy)
            prompts.busy();
    };
    // Looks at the options when called, not when made, so it sees the tool that
    // exists at that moment.
    const Converter converter = [&options, &tick](const fs::path& input, const fs::path& output,
                                                  std::string& converterError) {
        return runDolphinTool(DolphinTool{options.dolphinTool, options.dolphinToolFlatpak}, input, output, tick,
                              converterError);
    };

    lookUpDolphinTool(options, format, findTool, findFlatpak);
    if (!hasDolphinTool(options) && prompts.askForDolphinTool)
        options.dolphinTool = prompts.askForDolphinTool();
    if (!hasDolphinTool(options))
        return fail(error, "Compressed images need dolphin-tool from a Dolphin installation. Choose it when "
                           "prompted, or select an ISO/GCM. For command-line installs, use --dolphin-tool PATH.");

    tick();
    std::cout << "Converting the disc to a temporary ISO...\n" << std::flush;

    // Without a current folder the path stays relative; the tool then fails on it
    // with the usual conversion message.
    std::error_code ec;
    fs::path input = fs::absolute(options.discImage, ec);
    if (ec)
        input = options.discImage;

    bool converted = false;
    if (convertsThroughFlatpak(options, format)) {
        // A Flatpak has a /tmp of its own: the conversion goes where both can see it.
        const fs::path parent = flatpakConversionParent();
        converted = parent.empty() ? fail(error, NO_CACHE_FOLDER) : iso.convert(parent, input, converter, error);
    } else {
        converted = iso.convert(input, converter, error);
    }
    if (!converted) {
        // A tool that failed once is looked up (or asked for) again next time.
        options.dolphinTool.clear();
        options.dolphinToolFlatpak.clear();
        return false;
    }
    options.discImage = iso.isoPath();
    return true;
}

} // namespace gravik
