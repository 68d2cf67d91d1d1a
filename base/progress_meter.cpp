#include "base/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gravik {

namespace {

using Seconds = std::chrono::duration<double>;

// The rate is sampled at most this often and smoothed over about RATE_SPAN: long
// enough that one slow file or a burst into the page cache does not swing it, short
// enough that a drive that slows down shows in the estimate within seconds.
constexpr Seconds SAMPLE_EVERY{0.25};
constexpr double RATE_SPAN_SECONDS = 5.0;
// The shown estimate follows a new figure with this time constant.
constexpr double SHOWN_SPAN_SECONDS = 3.0;

} // namespace

ProgressMeter::ProgressMeter(std::vector<ProgressStep> steps, Clock::time_point start)
    : m_steps(std::move(steps))
    , m_stepStart(start)
    , m_rateStart(start)
    , m_lastMove(start)
    , m_lastSample(start)
    , m_shownAt(start)
{
}

void ProgressMeter::setBytes(std::size_t step, std::uint64_t bytes)
{
    if (step < m_steps.size())
        m_steps[step].bytes = bytes;
}

double ProgressMeter::unitsBefore(std::size_t step) const
{
    double units = 0;
    for (std::size_t i = 0; i < step && i < m_steps.size(); ++i)
        units += static_cast<double>(m_steps[i].bytes) * m_steps[i].weight;
    return units;
}

double ProgressMeter::totalUnits() const
{
    return unitsBefore(m_steps.size());
}

void ProgressMeter::advance(std::size_t step, std::uint64_t done, Clock::time_point now)
{
    if (m_steps.empty() || m_finished)
        return;
    step = std::min(step, m_steps.size() - 1);
    if (step < m_step)
        return;
    if (step != m_step) {
        m_step = step;
        m_done = 0;
        m_stepStart = now;
        m_rateStart = now;
        m_lastMove = now;
        m_lastSample = now;
        m_unitsAtSample = 0;
        m_unitsAtRateStart = 0;
        m_rate = 0;
        m_shownSeconds = -1;
    }
    const std::uint64_t bytes = m_steps[step].bytes;
    done = std::min(done, bytes > 0 ? bytes : done);
    if (done != m_done) {
        // After a stall the rate is measured anew: the seconds of waiting say nothing
        // of how fast the drive goes once it answers again.
        if (now - m_lastMove >= STALL_AFTER) {
            m_rateStart = now;
            m_lastSample = now;
            m_unitsAtSample = static_cast<double>(m_done) * m_steps[step].weight;
            m_unitsAtRateStart = m_unitsAtSample;
            m_rate = 0;
            m_shownSeconds = -1;
        }
        m_lastMove = now;
    }
    m_done = done;

    const Seconds sinceSample = now - m_lastSample;
    if (sinceSample >= SAMPLE_EVERY) {
        const double units = static_cast<double>(m_done) * m_steps[step].weight;
        const double rate = (units - m_unitsAtSample) / sinceSample.count();
        // An exponential average whose span is in seconds, whatever the call rate.
        // Over the first RATE_SPAN the whole average, steadier than any sample.
        const Seconds measured = now - m_rateStart;
        const double keep = std::exp(-sinceSample.count() / RATE_SPAN_SECONDS);
        m_rate = measured.count() < RATE_SPAN_SECONDS ? (units - m_unitsAtRateStart) / measured.count()
                                                      : keep * m_rate + (1 - keep) * rate;
        m_lastSample = now;
        m_unitsAtSample = units;
    }
}

void ProgressMeter::finish(Clock::time_point now)
{
    m_finished = true;
    m_lastMove = now;
}

ProgressReading ProgressMeter::reading(Clock::time_point now) const
{
    ProgressReading reading;
    if (m_steps.empty())
        return reading;
    const ProgressStep& step = m_steps[m_step];
    reading.text = step.text;
    reading.step = m_step;
    const double total = totalUnits();
    const double done = unitsBefore(m_step) + static_cast<double>(m_done) * step.weight;
    for (std::size_t i = 0; i < m_step; ++i)
        reading.bytes += m_steps[i].bytes;
    reading.bytes += m_done;
    if (m_finished) {
        reading.fraction = 1;
        reading.percent = 100;
        return reading;
    }
    reading.fraction = total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0;
    reading.percent = std::min(99u, static_cast<unsigned>(reading.fraction * 100));

    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - m_lastMove);
    if (idle >= STALL_AFTER) {
        reading.waiting = true;
        reading.timeLeft = waitingText(step.work, idle);
        // What the estimate was before the stall means nothing after it.
        m_shownSeconds = -1;
        return reading;
    }
    if (now - m_rateStart < ESTIMATE_AFTER || m_rate <= 0 || total <= 0)
        return reading;
    const double seconds = std::max(0.0, total - done) / m_rate;
    const double elapsed = std::max(0.0, Seconds(now - m_shownAt).count());
    if (m_shownSeconds < 0) {
        m_shownSeconds = seconds;
    } else {
        // Counted down with the clock, then drawn toward the new figure.
        const double keep = std::exp(-elapsed / SHOWN_SPAN_SECONDS);
        m_shownSeconds = keep * std::max(0.0, m_shownSeconds - elapsed) + (1 - keep) * seconds;
    }
    m_shownAt = now;
    reading.timeLeft = timeLeftText(m_shownSeconds);
    return reading;
}

std::string timeLeftText(double seconds)
{
    if (seconds < 5)
        return "A few seconds left";
    if (seconds < 55) {
        // Fives below 20 s, tens above: finer than the estimate is never shown.
        const long step = seconds < 20 ? 5 : 10;
        const long rounded = std::max(5L, std::lround(seconds / static_cast<double>(step)) * step);
        return "About " + std::to_string(rounded) + " seconds left";
    }
    const long minutes = std::max(1L, std::lround(seconds / 60));
    if (minutes == 1)
        return "About 1 minute left";
    return "About " + std::to_string(minutes) + " minutes left";
}

std::string waitingText(DriveWork work, std::chrono::seconds idle)
{
    std::string text = "Waiting for the drive: nothing ";
    text += work == DriveWork::Writing ? "written" : "read";
    text += " for ";
    text += std::to_string(idle.count());
    text += " s";
    return text;
}

} // namespace gravik
