// How the deferred signals reach the loop, without curses: await_input in a
// child on a pseudo-terminal, told what is pending and whether input waits.
#include "main_signals.hpp"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <vector>

#include "row_name.hpp"
#include "signal_child.hpp"

namespace {

using row_name::PrintTo;

// What is pending when the key wait looks for input.
enum class Pending : std::uint8_t { nothing, stop, resize, resize_too_large };

// One look for input: what is pending, what the key reader knows when it
// calls await_input, and what it should learn.
struct Look {
    Pending pending;
    bool input_waiting;
    Arrival arrival;
};

struct ArrivalCase {
    const char* name;
    bool started_blocked;  // started with SIGTSTP and SIGWINCH blocked, by a launcher
    std::vector<Look> looks;
};

class AwaitInput : public testing::TestWithParam<ArrivalCase> {};

void note_resize(int /*signal*/) {}

TEST_P(AwaitInput, TellsWhatCame) {
    const ArrivalCase& c = GetParam();
    Pty pty;
    ASSERT_NE(pty.master, -1);
    if (c.looks.front().pending == Pending::resize_too_large) {
        const winsize size{40000, 80, 0, 0};
        ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &size), 0);
    }
    // With nothing pending, a line waits in the terminal, so that the wait
    // returns. With a signal pending it does not: a ppoll that finds input
    // ready returns without delivering a deferred signal.
    if (c.looks.front().pending == Pending::nothing) {
        ASSERT_EQ(write(pty.master, "x\n", 2), 2);  // a whole line: the terminal is canonical
    }
    Child child;
    start_child(&child, pty, [&c](int to_parent) {
        setsid();
        ioctl(STDIN_FILENO, TIOCSCTTY, 0);
        if (c.started_blocked) {
            sigset_t deferred;
            sigemptyset(&deferred);
            sigaddset(&deferred, SIGTSTP);
            sigaddset(&deferred, SIGWINCH);
            sigprocmask(SIG_BLOCK, &deferred, nullptr);
        }
        catch_signals();
        // As curses does: its SIGWINCH handler only sets its flag.
        struct sigaction resize = {};
        resize.sa_handler = note_resize;
        sigaction(SIGWINCH, &resize, nullptr);
        note_terminal_held(curses_terminal_fd());
        for (const Look& look : c.looks) {
            // Deferred: raised, they wait until the layer lets them in.
            if (look.pending == Pending::stop) {
                static_cast<void>(raise(SIGTSTP));
            } else if (look.pending != Pending::nothing) {
                static_cast<void>(raise(SIGWINCH));
            }
            send_to_parent(to_parent, static_cast<std::int32_t>(await_input(look.input_waiting)));
        }
        end_child(0);
    });
    for (const Look& look : c.looks) {
        const std::optional<std::int32_t> arrival = child.receive();
        ASSERT_TRUE(arrival.has_value()) << "await_input did not return";
        EXPECT_EQ(*arrival, static_cast<std::int32_t>(look.arrival));
    }
}

constexpr Look NOTHING_WAITING{Pending::nothing, true, Arrival::input};
constexpr Look NOTHING{Pending::nothing, false, Arrival::input};
constexpr Look STOP_WAITING{Pending::stop, true, Arrival::stop};
constexpr Look STOP{Pending::stop, false, Arrival::stop};
constexpr Look RESIZE_WAITING{Pending::resize, true, Arrival::resize};
constexpr Look RESIZE{Pending::resize, false, Arrival::resize};
constexpr Look TOO_LARGE_WAITING{Pending::resize_too_large, true, Arrival::window_too_large};
constexpr Look TOO_LARGE{Pending::resize_too_large, false, Arrival::window_too_large};

INSTANTIATE_TEST_SUITE_P(
    Pending, AwaitInput,
    testing::Values(ArrivalCase{"NothingWithInputWaiting", false, {NOTHING_WAITING}},
                    ArrivalCase{"NothingWhileWaiting", false, {NOTHING}},
                    ArrivalCase{"StopWithInputWaiting", false, {STOP_WAITING}},
                    ArrivalCase{"StopWhileWaiting", false, {STOP}},
                    ArrivalCase{"ResizeWithInputWaiting", false, {RESIZE_WAITING}},
                    ArrivalCase{"ResizeWhileWaiting", false, {RESIZE}},
                    ArrivalCase{"ResizeTooLargeWithInputWaiting", false, {TOO_LARGE_WAITING}},
                    ArrivalCase{"ResizeTooLargeWhileWaiting", false, {TOO_LARGE}},
                    // The stop is taken once: a resize after it is a resize.
                    ArrivalCase{"StopThenResizeWhileWaiting", false, {STOP, RESIZE}},
                    ArrivalCase{"StopThenResizeWithInputWaiting", false, {STOP_WAITING, RESIZE}},
                    // Whatever the starter blocked, the wait lets the deferred signals in.
                    ArrivalCase{"StartedBlockedStopWhileWaiting", true, {STOP}},
                    ArrivalCase{"StartedBlockedResizeWhileWaiting", true, {RESIZE}}),
    RowName{});

}  // namespace
