#include "convert/conversion_step.h"

#include "base/error.h"
#include "disc/compressed_header.h"
#include "ui/dialogs.h"

#include <iostream>

namespace fs = std::filesystem;

namespace gravik {

namespace {

void showConversionBusy(InstallerWindowOwner& window)
{
    if (window)
        showProgress(*window, 101, "Preparing a temporary ISO", "Converting disc");
}

} // namespace

bool runConversionStep(LaunchOptions& options, InstallerWindowOwner& window, TemporaryIso& iso,
                       const ToolLookup& findTool, std::string& error)
{
    // Both look at the owner and the options when called, not when made, so they
    // see the window and the tool that exist at that moment.
    const BusyTick tick = [&window] { showConversionBusy(window); };
    const Converter converter = [&options, &tick](const fs::path& input, const fs::path& output,
                                                  std::string& converterError) {
        return runDolphinTool(options.dolphinTool, input, output, tick, converterError);
    };

    // dolphin-tool reads CISO but does not convert it; the launcher unpacks it itself.
    const bool ciso = compressedFormatOfFile(options.discImage) == CompressedFormat::Ciso;
    const Converter expander = [&tick](const fs::path& input, const fs::path& output, std::string& expandError) {
        return expandCiso(input, output, tick, expandError);
    };

    if (!ciso && options.dolphinTool.empty() && findTool)
        options.dolphinTool = findTool();
    if (!ciso && options.dolphinTool.empty() && window)
        options.dolphinTool = chooseDolphinTool();
    if (!ciso && options.dolphinTool.empty())
        return fail(error, "Compressed images need dolphin-tool from a Dolphin installation. Choose it when "
                           "prompted, or select an ISO/GCM. For command-line installs, use --dolphin-tool PATH.");

    showConversionBusy(window);
    std::cout << "Converting the disc to a temporary ISO...\n" << std::flush;

    // Without a current folder the path stays relative; the tool then fails on it
    // with the usual conversion message.
    std::error_code ec;
    fs::path input = fs::absolute(options.discImage, ec);
    if (ec)
        input = options.discImage;

    if (!iso.convert(input, ciso ? expander : converter, error)) {
        // A tool that failed once is looked up (or asked for) again next time.
        options.dolphinTool.clear();
        return false;
    }
    options.discImage = iso.isoPath();
    return true;
}

} // namespace gravik
