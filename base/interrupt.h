#pragma once

namespace gravik {

// Ctrl+C, SIGTERM and SIGHUP while an install writes. The handler only records the
// signal; the long loops ask interruptRequested() between writes and unwind, so that
// every temporary folder is removed by its owner on the way out. The handler is
// installed without SA_RESTART, so a blocking call returns EINTR and its caller can
// ask too. A signal that is ignored when the scope begins stays ignored.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope(); // restores the earlier actions of the three signals
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

bool interruptRequested();

// The player asked to stop (the installer window's close button, confirmed): the
// same unwinding as a signal, with no signal to report. Lasts until the next scope
// begins.
void requestInterrupt();

// Gives the three signals their default action for its life, restoring the earlier
// ones after: once nothing is left to clean up, a signal ends the run at once,
// whatever box is waiting for the player (SDL turns them into a quit request that a
// box would ignore). A signal ignored when the scope begins stays ignored.
class DefaultInterruptScope {
public:
    DefaultInterruptScope();
    ~DefaultInterruptScope();
    DefaultInterruptScope(const DefaultInterruptScope&) = delete;
    DefaultInterruptScope& operator=(const DefaultInterruptScope&) = delete;
};

// The error text of a step that stopped for an interruption; the install sequence
// shows it in place of the step's own failure.
inline constexpr const char* INTERRUPTED_MESSAGE = "Installation interrupted.";

// The signal that asked for the interruption, 0 when none did (also when the
// player asked).
int interruptSignal();

// A closed standard output (`gravik-launcher ... | head`) must not end an install:
// writes to it then fail quietly instead.
void ignoreBrokenPipe();

// Gives SIGPIPE its default action again; async-signal-safe, for a child before exec
// and for the game, which expect the usual behaviour.
void restoreBrokenPipe();

} // namespace gravik
