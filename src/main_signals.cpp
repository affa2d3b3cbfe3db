#include "main_signals.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "main_signal_handlers.hpp"

int curses_terminal_fd() { return isatty(STDOUT_FILENO) == 1 ? STDOUT_FILENO : STDERR_FILENO; }

namespace {

// The side of the window as curses will take it at start: from the
// environment variable when it is set, else from the terminal.
[[nodiscard]] int starting_side(const char* variable, unsigned short from_terminal) {
    const char* text = std::getenv(variable);
    const long value = text == nullptr ? 0 : std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<int>(std::min<long>(value, WINDOW_SIDE_MAX + 1)) : from_terminal;
}

// Whether the window that a resize brought is one that curses can hold.
[[nodiscard]] bool window_fits() {
    winsize size{};
    if (ioctl(terminal_modes_fd(), TIOCGWINSZ, &size) != 0) {
        return true;
    }
    return size.ws_row <= WINDOW_SIDE_MAX && size.ws_col <= WINDOW_SIDE_MAX;
}

// Takes a deferred signal that is pending: a stop at once, a resize by
// letting curses' SIGWINCH handler run. A ppoll with input ready returns
// without delivering a deferred signal, so a burst of input needs this look.
[[nodiscard]] Arrival take_pending_signal() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return Arrival::input;
    }
    if (sigismember(&pending, SIGTSTP) == 1) {
        const sigset_t stop = signal_set_of(SIGTSTP);
        const timespec no_time{0, 0};
        static_cast<void>(sigtimedwait(&stop, nullptr, &no_time));
        return Arrival::stop;
    }
    if (sigismember(&pending, SIGWINCH) == 1) {
        const sigset_t resize = signal_set_of(SIGWINCH);
        sigprocmask(SIG_UNBLOCK, &resize, nullptr);
        sigprocmask(SIG_BLOCK, &resize, nullptr);
        return Arrival::resize;
    }
    return Arrival::input;
}

}  // namespace

bool starting_window_fits() {
    winsize size{};
    if (ioctl(curses_terminal_fd(), TIOCGWINSZ, &size) != 0) {
        size = winsize{};
    }
    return starting_side("LINES", size.ws_row) <= WINDOW_SIDE_MAX &&
           starting_side("COLUMNS", size.ws_col) <= WINDOW_SIDE_MAX;
}

Arrival await_input(bool input_waiting) {
    Arrival arrival = Arrival::input;
    if (input_waiting) {
        arrival = take_pending_signal();
    } else {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&input, 1, nullptr, mask_while_waiting()) < 0 && errno == EINTR) {
            // A deferred signal came while waiting: the stop's handler noted
            // it, or curses' took a resize.
            arrival = take_stop() ? Arrival::stop : Arrival::resize;
        }  // an error other than a signal: the read will tell
    }
    return arrival == Arrival::resize && !window_fits() ? Arrival::window_too_large : arrival;
}

bool stop_until_continued() {
    struct sigaction stop = {};
    stop.sa_handler = SIG_DFL;
    struct sigaction own = {};
    sigaction(SIGTSTP, &stop, &own);
    static_cast<void>(raise(SIGTSTP));  // blocked until the unblock, which stops here
    const sigset_t just_stop = signal_set_of(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &just_stop, nullptr);
    // Continued. An ending signal sent while stopped has ended the editor
    // right here, before any redraw.
    sigprocmask(SIG_BLOCK, &just_stop, nullptr);
    sigaction(SIGTSTP, &own, nullptr);
    // Curses reads the size again as it redraws; the terminal stays the shell's.
    return window_fits();
}
