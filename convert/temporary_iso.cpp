#include "convert/temporary_iso.h"

#include "base/error.h"
#include "base/interrupt.h"
#include "base/process.h"
#include "convert/conversion_folder.h"
#include "convert/flatpak_tool.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace fs = std::filesystem;

namespace gravik {

namespace {

// Beyond this many taken names in a row something is filling the temporary
// folder on purpose; giving up beats looping.
constexpr int MAX_FOLDER_ATTEMPTS = 16;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(50);

const char* const CONVERSION_FAILED =
    "Disc conversion failed. Check that dolphin-tool runs, the temporary folder has free space, and the disc "
    "image opens in Dolphin.";

// Used when the caller is leaving by an exception or an interruption: the tool must
// not go on writing into a folder that is about to be removed, nor stay behind as a
// zombie.
void stopChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    (void)waitForProcess(pid, true);
}

} // namespace

std::error_code drawSystemRandom(std::uint32_t& number)
{
    for (;;) {
        const ssize_t got = ::getrandom(&number, sizeof number, 0);
        if (got == static_cast<ssize_t>(sizeof number))
            return {};
        if (got < 0 && errno != EINTR)
            return {errno, std::generic_category()};
    }
}

bool createConversionFolder(const fs::path& parent, const RandomDraw& draw, ClaimedFolder& folder, std::string& error)
{
    for (int attempt = 0; attempt < MAX_FOLDER_ATTEMPTS; ++attempt) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::error_code ec = draw(a);
        if (!ec)
            ec = draw(b);
        if (ec)
            return fail(error, "Could not create a temporary conversion folder", ec);
        const fs::path candidate =
            parent / (CONVERSION_FOLDER_PREFIX + std::to_string(b) + "-" + std::to_string(a));
        // The folder holds a full copy of the player's disc in a shared place, so
        // nobody else may read it or plant anything in it.
        ec = folder.create(candidate, 0700);
        if (!ec)
            return true;
        if (ec != std::errc::file_exists)
            return fail(error, "Could not create a temporary conversion folder", ec);
    }
    return fail(error, "Could not reserve a temporary conversion folder.");
}

void sweepAbandonedConversions()
{
    std::error_code ec;
    const fs::path systemTemp = fs::temp_directory_path(ec);
    if (!ec)
        sweepAbandonedFolders(systemTemp, CONVERSION_FOLDER_PREFIX);
    const fs::path cache = flatpakConversionParent();
    if (!cache.empty() && fs::is_directory(cache, ec))
        sweepAbandonedFolders(cache, CONVERSION_FOLDER_PREFIX);
}

bool TemporaryIso::convert(const fs::path& input, const Converter& converter, std::string& error)
{
    m_tempFolder.remove();
    m_isoPath = input;

    std::error_code ec;
    const fs::path systemTemp = fs::temp_directory_path(ec);
    if (ec)
        return fail(error, "Could not find the temporary folder", ec);
    return convert(systemTemp, input, converter, error);
}

bool TemporaryIso::convert(const fs::path& parent, const fs::path& input, const Converter& converter,
                           std::string& error)
{
    m_tempFolder.remove();
    m_isoPath = input;

    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        return fail(error, "Could not create a temporary conversion folder", ec);
    // What a killed launcher left here may be a whole disc, on a RAM-backed /tmp.
    sweepAbandonedFolders(parent, CONVERSION_FOLDER_PREFIX);
    if (!createConversionFolder(parent, drawSystemRandom, m_tempFolder, error))
        return false;
    m_isoPath = m_tempFolder.path() / "disc.iso";

    bool converted = false;
    try {
        converted = converter(input, m_isoPath, error);
    } catch (...) {
        m_tempFolder.remove();
        throw;
    }
    if (!converted) {
        m_tempFolder.remove();
        return false;
    }

    const bool isRegular = fs::is_regular_file(fs::status(m_isoPath, ec));
    const std::uintmax_t size = (!ec && isRegular) ? fs::file_size(m_isoPath, ec) : 0;
    if (ec || size == 0) {
        m_tempFolder.remove();
        return fail(error, "The converter did not produce an ISO. Check free space and your disc image.");
    }
    return true;
}

bool runDolphinTool(const fs::path& tool, const fs::path& input, const fs::path& output, const BusyTick& tick,
                    std::string& error)
{
    return runDolphinTool(DolphinTool{tool, {}}, input, output, tick, error);
}

bool runDolphinTool(const DolphinTool& tool, const fs::path& input, const fs::path& output, const BusyTick& tick,
                    std::string& error)
{
    ProcessOptions options;
    if (!tool.program.empty()) {
        options.program = tool.program.string();
        options.arguments = {"convert", "-i", input.string(), "-o", output.string(), "-f", "iso"};
    } else {
        // Inside the sandbox only the shared folders exist, so a linked image is
        // read where its file really is.
        std::error_code ec;
        fs::path image = fs::canonical(input, ec);
        if (ec)
            image = input;
        options = flatpakDolphinToolCommand(tool.flatpakApp, image.parent_path(), output.parent_path(),
                                            {"convert", "-i", image.string(), "-o", output.string(), "-f", "iso"});
    }
    // Left alone, the tool would go on filling the temporary folder after the launcher is gone.
    options.endWithLauncher = true;
    pid_t pid = -1;
    if (const std::error_code ec = startProcess(options, pid))
        return fail(error, "Could not start dolphin-tool", ec);

    try {
        for (;;) {
            if (interruptRequested()) {
                stopChild(pid);
                return fail(error, INTERRUPTED_MESSAGE);
            }
            const ProcessStatus status = waitForProcess(pid, false);
            switch (status.kind) {
            case ProcessStatus::Kind::Exited:
            case ProcessStatus::Kind::Signaled:
                if (status.succeeded())
                    return true;
                return fail(error, CONVERSION_FAILED);
            case ProcessStatus::Kind::WaitFailed:
                return fail(error, "Could not wait for dolphin-tool",
                            std::error_code(status.value, std::generic_category()));
            case ProcessStatus::Kind::Running:
                break;
            }
            // The tick is what keeps the caller's front end alive during a long conversion.
            if (tick)
                tick();
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
    } catch (...) {
        stopChild(pid);
        throw;
    }
}

} // namespace gravik
