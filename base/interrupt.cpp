#include "base/interrupt.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace gravik {

namespace {

constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Read by worker threads as well as set by the handler: a lock-free atomic is safe
// for both, where a volatile sig_atomic_t is safe only within one thread.
std::atomic<int> g_signal = 0;
std::atomic<int> g_requested = 0; // the player asked, through the window
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction g_previous[std::size(INTERRUPT_SIGNALS)];
struct sigaction g_beforeDefault[std::size(INTERRUPT_SIGNALS)];

extern "C" void recordSignal(int signal)
{
    g_signal.store(signal, std::memory_order_relaxed);
}

void setAction(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

} // namespace

InterruptScope::InterruptScope()
{
    g_signal.store(0, std::memory_order_relaxed);
    g_requested.store(0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < std::size(INTERRUPT_SIGNALS); ++i) {
        // A signal ignored when the launcher started (nohup, a background job of a
        // script) was chosen to be ignored, and stays so.
        ::sigaction(INTERRUPT_SIGNALS[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = recordSignal;
        sigemptyset(&action.sa_mask);
        // Each of the three waits while the handler records another one.
        for (const int other : INTERRUPT_SIGNALS)
            sigaddset(&action.sa_mask, other);
        ::sigaction(INTERRUPT_SIGNALS[i], &action, &g_previous[i]);
    }
}

InterruptScope::~InterruptScope()
{
    for (std::size_t i = 0; i < std::size(INTERRUPT_SIGNALS); ++i)
        ::sigaction(INTERRUPT_SIGNALS[i], &g_previous[i], nullptr);
}

bool interruptRequested()
{
    return g_signal.load(std::memory_order_relaxed) != 0 || g_requested.load(std::memory_order_relaxed) != 0;
}

void requestInterrupt()
{
    g_requested.store(1, std::memory_order_relaxed);
}

DefaultInterruptScope::DefaultInterruptScope()
{
    for (std::size_t i = 0; i < std::size(INTERRUPT_SIGNALS); ++i) {
        ::sigaction(INTERRUPT_SIGNALS[i], nullptr, &g_beforeDefault[i]);
        if (g_beforeDefault[i].sa_handler != SIG_IGN)
            setAction(INTERRUPT_SIGNALS[i], SIG_DFL);
    }
}

DefaultInterruptScope::~DefaultInterruptScope()
{
    for (std::size_t i = 0; i < std::size(INTERRUPT_SIGNALS); ++i)
        ::sigaction(INTERRUPT_SIGNALS[i], &g_beforeDefault[i], nullptr);
}

int interruptSignal()
{
    return g_signal.load(std::memory_order_relaxed);
}

void ignoreBrokenPipe()
{
    setAction(SIGPIPE, SIG_IGN);
}

void restoreBrokenPipe()
{
    setAction(SIGPIPE, SIG_DFL);
}

} // namespace gravik
