/*
 * Drives the installer window's bar during a disc conversion. The conversion's busy tick calls
 * update(), which measures the ISO file being written against the expected size, and finish()
 * settles the bar once the conversion is over. The ProgressMeter, which has a single writing step,
 * is made on the first tick that knows both values and is reused for every tick after it.
 */
#include "launcher/conversion_progress.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace gravik {

namespace {

constexpr const char* CONVERTING_STATUS = "Converting disc";
constexpr const char* CONVERTING_DETAIL = "Preparing a temporary ISO";

} // namespace

WindowConversionProgress::WindowConversionProgress(InstallerWindowOwner& window,
                                                   std::function<std::filesystem::path()> written,
                                                   std::function<std::optional<std::uint64_t>()> expected)
    : m_window(window)
    , m_written(std::move(written))
    , m_expected(std::move(expected))
{
}

void WindowConversionProgress::update()
{
    if (!m_window)
        return;
    const std::filesystem::path output = m_written ? m_written() : std::filesystem::path();
    const std::optional<std::uint64_t> expected = m_expected ? m_expected() : std::nullopt;
    // While the path or the size is unknown, or the size is 0, the moving bar is shown instead of
    // a share, so no division by zero can happen.
    if (output.empty() || !expected || *expected == 0) {
        showProgress(*m_window, 101, CONVERTING_DETAIL, CONVERTING_STATUS);
        return;
    }
    if (!m_meter)
        m_meter.emplace(std::vector<ProgressStep>{{CONVERTING_STATUS, *expected, 1.0, DriveWork::Writing}});
    // Not there yet (the tool has not begun writing) counts as nothing written.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(output, ec);
    // The size is clamped to the expected one, so a file the tool sized ahead of writing reads as
    // full at most; for example, 5 GB on disk against 4 GB expected counts as 4 GB.
    m_meter->advance(0, ec ? 0 : std::min<std::uint64_t>(size, *expected));
    showProgressReading(*m_window, m_meter->reading(), CONVERTING_DETAIL);
}

void WindowConversionProgress::finish(bool converted)
{
    // There is nothing to settle when there is no window or when no tick ever knew both values. A
    // failed conversion leaves the bar where it stopped.
    if (!m_window || !m_meter)
        return;
    if (converted)
        m_meter->finish();
    ProgressReading reading = m_meter->reading();
    reading.timeLeft.clear();
    showProgressReading(*m_window, reading, CONVERTING_DETAIL);
}

ConversionPrompts withWindowProgress(ConversionPrompts prompts, WindowConversionProgress& progress)
{
    prompts.busy = [&progress] { progress.update(); };
    return prompts;
}

} // namespace gravik
