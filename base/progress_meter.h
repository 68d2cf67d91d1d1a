#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace gravik {

// What a step asks of the drive; it names what is missing when no byte moves.
enum class DriveWork { Reading, Writing };

// One step of a long task, measured in the bytes it moves. The weight is the step's
// cost per byte relative to the task's other steps (measured on a real machine), so
// that the bar moves at an even speed from step to step.
struct ProgressStep {
    std::string text;        // names the step for the player
    std::uint64_t bytes = 0; // may be set later, once known
    double weight = 1.0;
    DriveWork work = DriveWork::Reading;
};

struct ProgressReading {
    double fraction = 0;  // of the whole task, from 0 to 1
    unsigned percent = 0; // the fraction in whole percent, 100 only once all is done
    std::string text;     // the current step's text
    std::string timeLeft; // the estimate, the waiting text, or empty while unknown
    bool waiting = false; // no byte has moved for STALL_AFTER
    std::uint64_t bytes = 0; // bytes done over every step so far, unweighted
    std::size_t step = 0;    // the current step's index
};

// The progress of one task over its steps, with the time left. Not thread-safe: the
// thread that reports the bytes reads it too.
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    // An estimate is given only once a step has run this long (or bytes have moved
    // this long again after a stall), from the rate measured since.
    static constexpr std::chrono::seconds ESTIMATE_AFTER{3};
    // No byte moved for this long: the waiting text replaces the estimate.
    static constexpr std::chrono::seconds STALL_AFTER{10};

    explicit ProgressMeter(std::vector<ProgressStep> steps, Clock::time_point start = Clock::now());

    void setBytes(std::size_t step, std::uint64_t bytes);

    // `done` bytes of `step` are done; every step before it counts as done. A step
    // before the current one is ignored: steps only go forward.
    void advance(std::size_t step, std::uint64_t done, Clock::time_point now = Clock::now());

    // Every step done.
    void finish(Clock::time_point now = Clock::now());

    // Readings are best taken at a steady pace (the window's or the terminal's); the
    // estimate shown is smoothed over time, not over calls, so any pace gives the same.
    ProgressReading reading(Clock::time_point now = Clock::now()) const;

    std::size_t currentStep() const { return m_step; }
    const std::vector<ProgressStep>& steps() const { return m_steps; }

private:
    double unitsBefore(std::size_t step) const;
    double totalUnits() const;

    std::vector<ProgressStep> m_steps;
    std::size_t m_step = 0;
    std::uint64_t m_done = 0;
    bool m_finished = false;
    Clock::time_point m_stepStart;
    // Where the rate's measure began: the step's start, or the end of a stall.
    Clock::time_point m_rateStart;
    double m_unitsAtRateStart = 0;
    Clock::time_point m_lastMove;
    // The rate of the current step in weighted bytes a second, smoothed.
    Clock::time_point m_lastSample;
    double m_unitsAtSample = 0;
    double m_rate = 0;
    // The shown estimate and when it was shown: it counts down with the clock and
    // moves toward each new figure rather than to it, so that it does not jump.
    mutable double m_shownSeconds = -1;
    mutable Clock::time_point m_shownAt;
};

// "About 20 seconds left", "About 1 minute left", "About 3 minutes left" ...; "A few
// seconds left" below 5 s.
std::string timeLeftText(double seconds);

// "Waiting for the drive: nothing written for 12 s" (or "read").
std::string waitingText(DriveWork work, std::chrono::seconds idle);

} // namespace gravik
