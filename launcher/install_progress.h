#pragma once

#include "base/progress.h"
#include "base/progress_meter.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

namespace gravik {

// What one install attempt's steps cost per byte of their own measure, relative to
// the check, as bench/install_steps.sh measured them on the development machine (15
// cores, SHA extensions, ext4 on a virtual disk): the full-size sample disc
// (1,459,978,240 bytes) installed from the command line, best of 3 rounds, over three
// runs on a machine other builds kept busy:
//   check:      the image hashed, 0.81 to 0.84 s a GiB;
//   extraction: the files written plus read back (2,907,614,550 bytes), 1.64 s a GiB
//               at best (2.3 and 3.4 in busier runs): 2.0 times the check;
//   finishing:  the flush, the move and the package's files copied (37,900,756
//               bytes), 0.16 s, 4.5 s a GiB: 5.3 times the check.
// From an RVZ of the same disc the check took 1.56 s a GiB and the extraction 4.69:
// every block is decoded as it is read, 1.9 times the cost of a plain image.
struct InstallWeights {
    static constexpr double CHECK = 1.0;
    static constexpr double EXTRACTION = 2.0;
    static constexpr double FINISHING = 5.3;
    static constexpr double DECODE_FACTOR = 1.9;
};

// The whole install attempt as one measure in bytes: the steps that will run, each
// weighed by what it costs. The work reports into it from any thread; whoever shows
// it reads it. Each step that ends is written to the run's log with its duration and
// bytes.
class InstallProgress {
public:
    struct Plan {
        bool check = true;               // off with --skip-verify
        std::uint64_t imageBytes = 0;    // the decoded disc
        bool compressed = false;         // decoded from a compressed container as it is read
        std::uint64_t finishingBytes = 0; // the package files copied at the end
    };

    using Clock = ProgressMeter::Clock;
    explicit InstallProgress(const Plan& plan, Clock::time_point start = Clock::now());
    ~InstallProgress();
    InstallProgress(const InstallProgress&) = delete;
    InstallProgress& operator=(const InstallProgress&) = delete;

    // Feeds for the long steps: the bytes hashed, and the bytes written and read back.
    ByteProgress checkBytes();
    ByteProgress extractionBytes();
    // The extraction's entry at work, shown beside the step.
    void setDetail(const std::string& detail);
    // The flush, the move and the launcher's files begin, and then are done.
    void finishing(const std::string& detail, Clock::time_point now = Clock::now());
    void done(Clock::time_point now = Clock::now());

    ProgressReading reading(Clock::time_point now = Clock::now());
    std::string detail() const;

private:
    void enter(std::size_t step, Clock::time_point now);
    void logStep(Clock::time_point now);

    mutable std::mutex m_mutex;
    // Set while m_meter is made, so declared before it.
    std::size_t m_checkStep = 0;
    std::size_t m_extractionStep = 0;
    std::size_t m_finishingStep = 0;
    ProgressMeter m_meter;
    bool m_extractionSized = false;
    std::string m_detail;
    Clock::time_point m_start;
    Clock::time_point m_stepStart;
    std::size_t m_loggedStep = 0;
    bool m_logged = false; // the last step's line is written
    std::uint64_t m_stepBytes = 0;
    // A test's record of every reading taken (GRAVIK_TEST_PROGRESS_RECORD).
    std::ofstream m_record;
};

// The size of the regular files that finishing copies from the package: the
// launcher, the game programs and the lib folder; 0 for what cannot be read.
std::uint64_t packageFilesSize(const std::filesystem::path& packageFolder);

// Runs `work` on a thread of its own while this thread calls `serve` about every
// 50 ms, so that whatever `serve` shows keeps being served while the work waits for
// a drive; returns what `work` returned. Without a thread (the system refused one)
// the work runs here, and `serve` is the caller's to call from the work's ticks.
bool workWhileServing(const std::function<bool()>& work, const std::function<void()>& serve);

// Holds the work at its next tick while the player is asked something.
class WorkGate {
public:
    void pause(bool paused);
    // Called by the work between pieces; waits while paused.
    void pass();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_paused = false;
};

} // namespace gravik
