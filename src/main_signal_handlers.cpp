#include "main_signal_handlers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <span>

// Only async-signal-safe calls in this file, in the main flow's functions
// too: the test that checks it reads the whole object. No container's
// operator[] either: under _GLIBCXX_ASSERTIONS its check may print.

namespace {

// Signals whose default action ends the process and that a user or the
// system may send to an editor. Those that a crash or a sanitizer raises are
// left alone, and SIGPIPE is ignored.
constexpr std::array ENDING_SIGNALS = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                       SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};

// Curses writes the screen to standard output, whatever it sets the modes on.
constexpr int SCREEN_FD = STDOUT_FILENO;

// What an ending signal's handler needs to give the terminal back. Written by
// the main flow only with the ending signals blocked; read only by them.
struct TerminalReset {
    termios shell_modes;
    std::array<char, TERMINAL_RESET_MAX> bytes;
    std::size_t size;
    int modes_fd;  // the descriptor curses sets the terminal's modes on
};

TerminalReset terminal_reset{};

// Whether the editor holds the terminal (main_signal_handlers.hpp).
volatile std::sig_atomic_t terminal_held = 0;

// Set by SIGTSTP's handler, which runs only inside the key wait's ppoll.
volatile std::sig_atomic_t stop_came = 0;

// The masks, by what they are for.
struct SignalMasks {
    sigset_t ending;         // the ending signals caught: blocked only while the handlers' state is rewritten
    sigset_t deferred;       // SIGTSTP and SIGWINCH: blocked in the main flow
    sigset_t while_waiting;  // in the key wait's ppoll: the mask the editor started with, less both
};

SignalMasks signal_masks{};

// In a handler: the modes back, then one attempt at the reset bytes that
// cannot block: a terminal that reads nothing misses the screen's reset
// rather than keeping the editor alive. The descriptor's flags go back, since
// the shell shares the open terminal and would find it non-blocking.
void give_terminal_back() {
    if (terminal_held == 0 || !terminal_is_ours(terminal_reset.modes_fd)) {
        return;
    }
    static_cast<void>(tcsetattr(terminal_reset.modes_fd, TCSANOW, &terminal_reset.shell_modes));
    const int flags = fcntl(SCREEN_FD, F_GETFL);
    if (flags == -1 || fcntl(SCREEN_FD, F_SETFL, flags | O_NONBLOCK) == -1) {
        return;
    }
    [[maybe_unused]] const ssize_t written =
        write(SCREEN_FD, terminal_reset.bytes.data(), terminal_reset.size);
    static_cast<void>(fcntl(SCREEN_FD, F_SETFL, flags));
}

// The handler of every ending signal: the terminal given back, then the
// process ended by that same signal.
void end_by_signal(int signal) {
    give_terminal_back();
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal, &default_action, nullptr);
    const sigset_t just_this = signal_set_of(signal);
    static_cast<void>(raise(signal));               // blocked by this handler's mask until...
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);  // ...here, where it ends the process
}

void note_stop(int /*signal*/) { stop_came = 1; }

// Runs `change` on the handlers' state with the ending signals kept out.
template <typename Change>
void rewrite_terminal_reset(Change change) {
    sigset_t before;
    sigprocmask(SIG_BLOCK, &signal_masks.ending, &before);
    change(&terminal_reset);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

bool terminal_is_ours(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground != -1) {
        return foreground == getpgrp();
    }
    termios modes{};
    return errno == ENOTTY && tcgetattr(fd, &modes) == 0;
}

// The editor stops by itself (the stop's core in main_signals.cpp): curses'
// own SIGTSTP handler would have it switch that signal off and on again
// around every refresh.
void catch_signals() {
    // Blocked first: a stop that came between its handler and the block
    // would be taken in the main flow and lost.
    sigemptyset(&signal_masks.deferred);
    sigaddset(&signal_masks.deferred, SIGTSTP);
    sigaddset(&signal_masks.deferred, SIGWINCH);
    sigprocmask(SIG_BLOCK, &signal_masks.deferred, &signal_masks.while_waiting);

    // Each handler blocks every ending signal, so the first one taken decides.
    struct sigaction record = {};
    sigemptyset(&record.sa_mask);
    for (const int signal : ENDING_SIGNALS) {
        sigaddset(&record.sa_mask, signal);
    }
    // A handler racing the shell for the terminal must not stop on tcsetattr.
    sigaddset(&record.sa_mask, SIGTTOU);
    record.sa_flags = 0;
    // False for one that whoever started the editor ignores: it stays ignored.
    const auto catch_signal = [&record](int signal, void (*handler)(int)) {
        record.sa_handler = handler;
        struct sigaction previous = {};
        if (sigaction(signal, &record, &previous) != 0) {
            return false;
        }
        if (previous.sa_handler == SIG_IGN) {
            sigaction(signal, &previous, nullptr);
            return false;
        }
        return true;
    };

    sigemptyset(&signal_masks.ending);
    for (const int signal : ENDING_SIGNALS) {
        if (catch_signal(signal, end_by_signal)) {
            sigaddset(&signal_masks.ending, signal);
        }
    }
    static_cast<void>(catch_signal(SIGTSTP, note_stop));
    // A trace written to a pipe that nobody reads is lost, and editing goes on.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);

    // An ending signal acts wherever it lands, even if the editor's starter blocked it.
    sigprocmask(SIG_UNBLOCK, &signal_masks.ending, nullptr);
    for (const int signal : ENDING_SIGNALS) {
        sigdelset(&signal_masks.while_waiting, signal);
    }
    sigdelset(&signal_masks.while_waiting, SIGTSTP);
    sigdelset(&signal_masks.while_waiting, SIGWINCH);
}

void note_terminal_held(int modes_fd) {
    rewrite_terminal_reset([modes_fd](TerminalReset* reset) {
        reset->modes_fd = modes_fd;
        terminal_held = tcgetattr(modes_fd, &reset->shell_modes) == 0 ? 1 : 0;
    });
}

void note_terminal_released() { terminal_held = 0; }

void record_terminal_reset(std::span<const char> bytes) {
    rewrite_terminal_reset([bytes](TerminalReset* reset) {
        reset->size = std::min(bytes.size(), reset->bytes.size());
        std::copy_n(bytes.data(), reset->size, reset->bytes.data());
    });
}

int terminal_modes_fd() { return terminal_reset.modes_fd; }

bool take_stop() {
    const bool came = stop_came != 0;
    stop_came = 0;
    return came;
}

sigset_t signal_set_of(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

const sigset_t* mask_while_waiting() { return &signal_masks.while_waiting; }
