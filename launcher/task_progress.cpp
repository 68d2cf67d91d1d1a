#include "launcher/task_progress.h"

#include "launcher/disc_console.h"
#include "launcher/locations.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <utility>

namespace gravik {

namespace {

struct TaskWindowSlot {
    bool allowed = false;
    bool tried = false;
    InstallerWindowOwner owner;
};

TaskWindowSlot& taskWindowSlot()
{
    static TaskWindowSlot slot;
    return slot;
}

// The line is read again at most this often: the meter smooths per reading, and a
// terminal need not be rewritten for every MiB.
constexpr std::chrono::milliseconds READ_EVERY{100};
// While no byte arrives, the line is looked at this often.
constexpr std::chrono::seconds TICK_EVERY{1};

} // namespace

TaskWindowScope::TaskWindowScope()
{
    taskWindowSlot() = {};
    taskWindowSlot().allowed = true;
}

TaskWindowScope::~TaskWindowScope()
{
    taskWindowSlot() = {};
}

InstallerWindowOwner& taskWindow(const TaskWindowText& text)
{
    TaskWindowSlot& slot = taskWindowSlot();
    if (slot.allowed && !slot.tried) {
        slot.tried = true;
        slot.owner = std::make_unique<InstallerWindow>();
        setPackageFolder(*slot.owner, packageFolder());
        std::string error;
        // No window: the task goes on unseen, as it did before there was one, and its
        // result box still comes.
        if (!openInstallerWindow(*slot.owner, error))
            slot.owner.reset();
    }
    if (slot.owner)
        showTaskInWindow(*slot.owner, text);
    return slot.owner;
}

TaskProgress::TaskProgress(std::string label, std::string status, InstallerWindowOwner& window, Pipe pipe,
                           DriveWork work)
    : m_label(std::move(label))
    , m_status(std::move(status))
    , m_window(window)
    , m_pipe(pipe)
    , m_terminal(stdoutIsTerminal())
    , m_meter({ProgressStep{m_status, 0, 1.0, work}})
{
    if (m_pipe == Pipe::LabelAndOk)
        std::cout << m_label << std::flush;
    // A step before this one may have left its time left under the bar.
    if (m_window) {
        showProgressReading(*m_window, ProgressReading{0, 0, m_status, {}, false}, "");
        // At once: the throttle would keep the moving bar of the work before until the
        // first MiB is done.
        drawInstallerWindow(*m_window);
    }
    if (!m_terminal)
        return;
    // The ticker takes no signal: they stay with the thread that handles them.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    m_ticker = std::thread([this] { tick(); });
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

TaskProgress::~TaskProgress()
{
    stopTicker();
}

ByteProgress TaskProgress::bytes()
{
    if (!m_terminal && !m_window)
        return {};
    return [this](std::uint64_t done, std::uint64_t total) { advance(done, total); };
}

PercentCallback TaskProgress::percentOf(std::uint64_t total)
{
    if (!m_terminal && !m_window)
        return {};
    return [this, total](unsigned percent) { advance(total / 100 * percent + total % 100 * percent / 100, total); };
}

void TaskProgress::advance(std::uint64_t done, std::uint64_t total)
{
    ProgressReading reading;
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        const auto now = ProgressMeter::Clock::now();
        m_meter.setBytes(0, total);
        m_meter.advance(0, done, now);
        const bool last = done >= total;
        if (last)
            m_meter.finish(now);
        if (!last && now - m_lastReading < READ_EVERY && m_lastReading != ProgressMeter::Clock::time_point{})
            return;
        m_lastReading = now;
        m_reading = m_meter.reading(now);
        reading = m_reading;
        if (m_terminal)
            drawLine(reading);
    }
    // The window is the thread's that opened it: drawn here, never by the ticker.
    if (m_window)
        showProgressReading(*m_window, reading, "");
}

void TaskProgress::drawLine(const ProgressReading& reading)
{
    std::string line = m_label + " " + std::to_string(reading.percent) + "%";
    if (!reading.timeLeft.empty())
        line += "  " + reading.timeLeft;
    if (line == m_drawn)
        return;
    m_drawn = line;
    std::cout << "\r" << line << CLEAR_TO_LINE_END << std::flush;
}

void TaskProgress::tick()
{
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, TICK_EVERY, [this] { return m_stop; })) {
        // Nothing drawn yet: the work has not begun, and the label is all there is.
        if (m_drawn.empty())
            continue;
        m_reading = m_meter.reading();
        drawLine(m_reading);
    }
}

void TaskProgress::stopTicker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_ticker.joinable())
        m_ticker.join();
}

void TaskProgress::keep()
{
    stopTicker();
    if (m_terminal)
        std::cout << "\n" << std::flush;
}

void TaskProgress::succeeded()
{
    stopTicker();
    if (m_terminal)
        std::cout << "\r" << m_label << " ok." << CLEAR_TO_LINE_END << "\n" << std::flush;
    else if (m_pipe == Pipe::LabelAndOk)
        std::cout << " ok.\n" << std::flush;
}

void TaskProgress::failed()
{
    stopTicker();
    if (m_terminal || m_pipe == Pipe::LabelAndOk)
        std::cout << "\n" << std::flush;
}

void TaskProgress::erase()
{
    stopTicker();
    if (m_terminal)
        std::cout << "\r" << CLEAR_TO_LINE_END << std::flush;
}

} // namespace gravik
