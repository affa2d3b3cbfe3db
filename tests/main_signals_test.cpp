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
// quiet: nothing at all, not even input.
enum class Pending : std::uint8_t { nothing, quiet, stop, resize, resize_too_large };

// One look for input: what is pending, what the key reader knows when it
// calls await_input and how long it may wait, what it should learn, and
// whether the window then fits.
struct Look {
    Pending pending;
    bool input_waiting;
    Arrival arrival;
    bool fits = true;
    std::optional<std::int64_t> timeout_ms = std::nullopt;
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
            } else if (look.pending == Pending::resize || look.pending == Pending::resize_too_large) {
                static_cast<void>(raise(SIGWINCH));
            }
            send_to_parent(to_parent,
                           static_cast<std::int32_t>(await_input(look.input_waiting, look.timeout_ms)));
            send_to_parent(to_parent, window_fits() ? 1 : 0);
        }
        end_child(0);
    });
    for (const Look& look : c.looks) {
        const std::optional<std::int32_t> arrival = child.receive();
        ASSERT_TRUE(arrival.has_value()) << "await_input did not return";
        EXPECT_EQ(*arrival, static_cast<std::int32_t>(look.arrival));
        const std::optional<std::int32_t> fits = child.receive();
        ASSERT_TRUE(fits.has_value());
        EXPECT_EQ(*fits == 1, look.fits);
    }
}

constexpr Look NOTHING_WAITING{Pending::nothing, true, Arrival::input};
constexpr Look NOTHING{Pending::nothing, false, Arrival::input};
constexpr Look STOP_WAITING{Pending::stop, true, Arrival::stop};
constexpr Look STOP{Pending::stop, false, Arrival::stop};
constexpr Look RESIZE_WAITING{Pending::resize, true, Arrival::resize};
constexpr Look RESIZE{Pending::resize, false, Arrival::resize};
constexpr Look TOO_LARGE_WAITING{Pending::resize_too_large, true, Arrival::resize, false};
constexpr Look TOO_LARGE{Pending::resize_too_large, false, Arrival::resize, false};
constexpr Look QUIET_FOR_A_WHILE{Pending::quiet, false, Arrival::timeout, true, 20};
constexpr Look QUIET_AT_ONCE{Pending::quiet, false, Arrival::timeout, true, 0};
constexpr Look NOTHING_WITHIN_THE_TIME{Pending::nothing, false, Arrival::input, true, 60'000};
constexpr Look RESIZE_WITHIN_THE_TIME{Pending::resize, false, Arrival::resize, true, 60'000};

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
                    ArrivalCase{"StartedBlockedResizeWhileWaiting", true, {RESIZE}},
                    // A wait with a limit: input or a signal before it, or nothing by then.
                    ArrivalCase{"NothingByTheTimeLimit", false, {QUIET_FOR_A_WHILE}},
                    ArrivalCase{"NothingAtATimeLimitOfZero", false, {QUIET_AT_ONCE}},
                    ArrivalCase{"InputBeforeTheTimeLimit", false, {NOTHING_WITHIN_THE_TIME}},
                    ArrivalCase{"ResizeBeforeTheTimeLimit", false, {RESIZE_WITHIN_THE_TIME}}),
    RowName{});

// LINES and COLUMNS as curses reads them: the whole text as a number in C's
// notation, above 0 and within an int; anything else is no size at all.
struct SideText {
    const char* name;
    const char* text;
    std::optional<long> side;
};

class WindowSideFrom : public testing::TestWithParam<SideText> {};

TEST_P(WindowSideFrom, ReadsTheSideAsCursesDoes) {
    EXPECT_EQ(window_side_from(GetParam().text), GetParam().side);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WindowSideFrom,
    testing::Values(SideText{"Unset", nullptr, std::nullopt}, SideText{"Empty", "", std::nullopt},
                    SideText{"Decimal", "24", 24}, SideText{"One", "1", 1},
                    SideText{"LargestCursesHolds", "32767", 32767}, SideText{"OnePastIt", "32768", 32768},
                    SideText{"Hexadecimal", "0x8000", 0x8000}, SideText{"Octal", "0100000", 0100000},
                    SideText{"LeadingBlanksAndSign", " +40", 40}, SideText{"Zero", "0", std::nullopt},
                    SideText{"Negative", "-5", std::nullopt},
                    SideText{"TrailingText", "32768x", std::nullopt},
                    SideText{"TrailingBlank", "24 ", std::nullopt},
                    SideText{"NotANumber", "tall", std::nullopt},
                    SideText{"LargestInt", "2147483647", 2147483647L},
                    SideText{"PastAnInt", "99999999999999999999", std::nullopt},
                    SideText{"PastAnIntOnSixtyFourBits", "4294967296", std::nullopt}),
    RowName{});

// LINES and COLUMNS are read one after the other: a number out of range in
// the first leaves the second as it is.
TEST(WindowSides, ReadsTheSecondAfterAFirstOutOfRange) {
    EXPECT_EQ(window_side_from("99999999999999999999"), std::nullopt);
    EXPECT_EQ(window_side_from("80"), 80);
}

// The window's size is the one on the descriptor that curses sets the modes
// on, and a window whose size cannot be read is kept: curses keeps its own.
struct WindowCase {
    const char* name;
    std::uint16_t rows;
    std::uint16_t columns;
    bool fits;
};

class WindowFits : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowFits, TellsWhetherCursesHoldsTheModesTerminalsSize) {
    const WindowCase& c = GetParam();
    Pty pty;
    ASSERT_NE(pty.master, -1);
    const winsize size{c.rows, c.columns, 0, 0};
    ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &size), 0);
    note_terminal_held(pty.slave);  // whatever the test's own standard input is
    EXPECT_EQ(window_fits(), c.fits);
    note_terminal_released();
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowFits,
                         testing::Values(WindowCase{"Small", 24, 80, true},
                                         WindowCase{"RowsAtTheMost", 32767, 80, true},
                                         WindowCase{"ColumnsAtTheMost", 24, 32767, true},
                                         WindowCase{"RowsOnePast", 32768, 80, false},
                                         WindowCase{"ColumnsOnePast", 24, 32768, false},
                                         WindowCase{"RowsFarPast", 40000, 80, false}),
                         RowName{});

TEST(WindowFitsWithoutASize, KeepsTheWindow) {
    const int not_a_terminal = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_NE(not_a_terminal, -1);
    note_terminal_held(not_a_terminal);
    EXPECT_TRUE(window_fits());
    note_terminal_released();
    close(not_a_terminal);
}

}  // namespace
