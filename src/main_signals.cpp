#include "main_signals.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "main_signal_handlers.hpp"

int curses_terminal_fd() { return isatty(STDOUT_FILENO) == 1 ? STDOUT_FILENO : STDERR_FILENO; }

namespace {

constexpr std::int64_t MILLISECONDS_PER_SECOND = 1000;
constexpr std::int64_t NANOSECONDS_PER_MILLISECOND = 1000000;

// The side of the window as curses will take it at start: from the
// environment variable when it gives one, else from the terminal.
[[nodiscard]] long starting_side(const char* variable, unsigned short from_terminal) {
    return window_side_from(std::getenv(variable)).value_or(from_terminal);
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

bool window_fits() {
    winsize size{};
    if (ioctl(terminal_modes_fd(), TIOCGWINSZ, &size) != 0) {
        return true;  // no size to read: curses keeps the one it has
    }
    return size.ws_row <= WINDOW_SIDE_MAX && size.ws_col <= WINDOW_SIDE_MAX;
}

std::optional<long> window_side_from(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE || value <= 0 ||
        value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return value;
}

bool starting_window_fits() {
    winsize size{};
    if (ioctl(curses_terminal_fd(), TIOCGWINSZ, &size) != 0) {
        size = winsize{};
    }
    return starting_side("LINES", size.ws_row) <= WINDOW_SIDE_MAX &&
           starting_side("COLUMNS", size.ws_col) <= WINDOW_SIDE_MAX;
}

Arrival await_input(bool input_waiting, std::optional<std::int64_t> timeout_ms) {
    if (input_waiting) {
        return take_pending_signal();
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    timespec timeout{};
    if (timeout_ms) {
        const std::int64_t wait = std::max<std::int64_t>(*timeout_ms, 0);
        timeout.tv_sec = static_cast<time_t>(wait / MILLISECONDS_PER_SECOND);
        timeout.tv_nsec = static_cast<long>(wait % MILLISECONDS_PER_SECOND * NANOSECONDS_PER_MILLISECOND);
    }
    const int ready = ppoll(&input, 1, timeout_ms ? &timeout : nullptr, mask_while_waiting());
    if (ready < 0 && errno == EINTR) {
        // A deferred signal came while waiting: the stop's handler noted
        // it, or curses' took a resize.
        return take_stop() ? Arrival::stop : Arrival::resize;
    }
    // An error other than a signal is left for the read to tell.
    return ready == 0 ? Arrival::timeout : Arrival::input;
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
