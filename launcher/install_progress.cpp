/*
 * Measures one install attempt as a single weighted byte count. stepsFor lays out an optional
 * check, the extraction and the finishing as ProgressMeter steps, and the work's callbacks,
 * finishing and done advance them under one mutex while reading samples them for display. enter
 * times each step, and a step's line reaches the run log when a later step begins, when done runs
 * or at destruction. Beside this sit a helper that runs work on a thread while the caller keeps
 * serving, and a gate that holds that work while paused.
 */
#include "launcher/install_progress.h"

#include "base/run_log.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// The largest size_t, so it never equals a real step index; it marks a plan without the check.
constexpr std::size_t NO_STEP = static_cast<std::size_t>(-1);
constexpr std::chrono::milliseconds SERVE_EVERY{50};

std::vector<ProgressStep> stepsFor(const InstallProgress::Plan& plan, std::size_t& check, std::size_t& extraction,
                                   std::size_t& finishing)
{
    // Only the reading steps are scaled. A compressed plan weighs the check at 1.9 and the
    // extraction at 3.8, while finishing stays at 5.3 because it copies package files.
    const double decode = plan.compressed ? InstallWeights::DECODE_FACTOR : 1.0;
    std::vector<ProgressStep> steps;
    check = NO_STEP;
    if (plan.check) {
        check = steps.size();
        steps.push_back({"Checking disc", plan.imageBytes, InstallWeights::CHECK * decode, DriveWork::Reading});
    }
    // Indices come from steps.size() before each push: with the check the steps are 0, 1 and 2;
    // without it the extraction is 0 and the finishing 1.
    extraction = steps.size();
    // Until the file table is read, the files are taken to fill the image; read back, twice that.
    steps.push_back({"Extracting", 2 * plan.imageBytes, InstallWeights::EXTRACTION * decode, DriveWork::Writing});
    finishing = steps.size();
    steps.push_back({"Finishing", plan.finishingBytes, InstallWeights::FINISHING, DriveWork::Writing});
    return steps;
}

} // namespace

// stepsFor writes the three index members while m_meter is built, which works only because they
// are declared before it.
InstallProgress::InstallProgress(const Plan& plan, Clock::time_point start)
    : m_meter(stepsFor(plan, m_checkStep, m_extractionStep, m_finishingStep), start)
    , m_start(start)
    , m_stepStart(start)
{
    // The record file is opened, in append mode, only when the variable is set and non-empty.
    if (const char* record = std::getenv("GRAVIK_TEST_PROGRESS_RECORD"); record && *record)
        m_record.open(record, std::ios::app);
}

// Logs the step still open, such as one an attempt failed in; after done this does nothing.
InstallProgress::~InstallProgress()
{
    const std::lock_guard lock(m_mutex);
    logStep(Clock::now());
}

void InstallProgress::logStep(Clock::time_point now)
{
    if (m_logged)
        return;
    const std::chrono::duration<double> took = now - m_stepStart;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", took.count());
    run_log::line("Step \"" + m_meter.steps()[m_loggedStep].text + "\": " + seconds + " s, " +
                  std::to_string(m_stepBytes) + " bytes");
    m_logged = true;
}

void InstallProgress::enter(std::size_t step, Clock::time_point now)
{
    // The first step's clock already runs from construction: m_loggedStep starts at 0 unlogged, so
    // entering step 0 changes nothing.
    if (step == m_loggedStep && !m_logged)
        return;
    // A report for an earlier step than the one being timed leaves the timing alone.
    if (step < m_loggedStep)
        return;
    logStep(now);
    m_loggedStep = step;
    m_logged = false;
    m_stepStart = now;
    m_stepBytes = 0;
}

ByteProgress InstallProgress::checkBytes()
{
    // Without a check step the feed is empty.
    if (m_checkStep == NO_STEP)
        return {};
    return [this](std::uint64_t done, std::uint64_t) {
        const auto now = Clock::now();
        const std::lock_guard lock(m_mutex);
        enter(m_checkStep, now);
        m_meter.advance(m_checkStep, done, now);
        m_stepBytes = done;
    };
}

ByteProgress InstallProgress::extractionBytes()
{
    return [this](std::uint64_t done, std::uint64_t total) {
        const auto now = Clock::now();
        const std::lock_guard lock(m_mutex);
        // The plan's guess of twice the image size is replaced once, by the first total the
        // extraction reports.
        if (!m_extractionSized) {
            m_meter.setBytes(m_extractionStep, total);
            m_extractionSized = true;
        }
        enter(m_extractionStep, now);
        m_meter.advance(m_extractionStep, done, now);
        m_stepBytes = done;
    };
}

void InstallProgress::setDetail(const std::string& detail)
{
    const std::lock_guard lock(m_mutex);
    m_detail = detail;
}

void InstallProgress::finishing(const std::string& detail, Clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    m_detail = detail;
    enter(m_finishingStep, now);
    // Advancing by 0 starts the finishing step in the meter without counting any of its bytes.
    m_meter.advance(m_finishingStep, 0, now);
}

void InstallProgress::done(Clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    enter(m_finishingStep, now);
    // done counts the finishing step as complete at its planned size, whatever was reported.
    m_stepBytes = m_meter.steps()[m_finishingStep].bytes;
    m_meter.advance(m_finishingStep, m_stepBytes, now);
    m_meter.finish(now);
    // Writes the finishing line now; m_logged then keeps the destructor from writing it again.
    logStep(now);
    if (m_record.is_open())
        m_record << std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count() << " done\n"
                 << std::flush;
}

ProgressReading InstallProgress::reading(Clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    ProgressReading reading = m_meter.reading(now);
    if (m_record.is_open()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count();
        m_record << ms << ' ' << reading.bytes << ' ' << reading.percent << '|' << reading.text << '|'
                 << reading.timeLeft << '\n'
                 << std::flush;
    }
    return reading;
}

std::string InstallProgress::detail() const
{
    const std::lock_guard lock(m_mutex);
    return m_detail;
}

std::uint64_t packageFilesSize(const fs::path& packageFolder)
{
    std::uint64_t bytes = 0;
    std::error_code ec;
    // Names that are missing or unreadable add nothing; only the sizes that could be read are
    // summed.
    for (const char* name : {"gravik-launcher", "gravik", "gravik-pal", "gravik-launcher.real", "gravik.real",
                             "gravik-pal.real"}) {
        const std::uintmax_t size = fs::file_size(packageFolder / name, ec);
        if (!ec)
            bytes += size;
    }
    // A missing lib folder or any iteration error ends the walk. Each entry's size uses its own
    // error code, so one unreadable file does not stop the rest.
    for (fs::recursive_directory_iterator it(packageFolder / "lib", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                bytes += size;
        }
    }
    return bytes;
}

// The locals are captured by reference into the worker, so the worker is joined before any return
// past the thread's start.
bool workWhileServing(const std::function<bool()>& work, const std::function<void()>& serve)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    bool result = false;
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&] {
            bool worked = false;
            std::exception_ptr thrown;
            try {
                worked = work();
            } catch (...) {
                thrown = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            result = worked;
            failure = thrown;
            finished = true;
            ended.notify_all();
        });
    } catch (const std::system_error&) {
        return work();
    }
    for (;;) {
        {
            std::unique_lock lock(mutex);
            // The predicate returns true once the worker has finished. Otherwise, every 50 ms,
            // serve runs after the lock is released, so the worker can still report.
            if (ended.wait_for(lock, SERVE_EVERY, [&] { return finished; }))
                break;
        }
        serve();
    }
    worker.join();
    // An exception from work is thrown again on this thread, only after the join.
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void WorkGate::pause(bool paused)
{
    {
        const std::lock_guard lock(m_mutex);
        m_paused = paused;
    }
    // Notified after the lock is dropped; a pause lifted before pass waits is seen through the
    // predicate.
    m_changed.notify_all();
}

void WorkGate::pass()
{
    std::unique_lock lock(m_mutex);
    // The predicate also absorbs spurious wakeups: the work goes on only once m_paused is false.
    m_changed.wait(lock, [this] { return !m_paused; });
}

} // namespace gravik
