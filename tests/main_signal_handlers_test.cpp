// The ending signals' handlers on their own, without curses: in a child on a
// pseudo-terminal, whether each gives the terminal back in each state the
// editor can be in, ends the process by its own signal, and blocks the others.
#include "main_signal_handlers.hpp"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "main_signals.hpp"
#include "row_name.hpp"
#include "signal_child.hpp"

namespace {

using row_name::PrintTo;

// What the child records as the bytes that undo the screen: no byte that the
// terminal's output processing would change.
constexpr std::string_view RESET = "<reset the screen>";

// The signals that end the editor from their handler.
constexpr std::array ENDING_SIGNALS = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                       SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};

// How the child holds the terminal when the ending signal comes.
enum class Holding : std::uint8_t {
    held,                    // held, its group the foreground one
    held_not_controlling,    // held, on a terminal that is no process's controlling one
    released,                // released after it was held
    held_in_the_background,  // held, but another group is the foreground one
    held_started_blocked,    // held, started with every ending signal blocked
};

struct EndingCase {
    const char* name;
    Holding holding;
    int signal;
    bool gives_terminal_back;
};

[[nodiscard]] sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : ENDING_SIGNALS) {
        sigaddset(&set, signal);
    }
    return set;
}

// The child as the editor is when an ending signal comes: the layer set up,
// the modes noted, the terminal in the editor's own (raw) modes and the reset
// recorded. It sends the pid of a process whose group took the foreground,
// or 0, then waits for the signal.
[[noreturn]] void edit_until_ended(Holding holding, int to_parent) {
    setsid();
    if (holding != Holding::held_not_controlling) {
        ioctl(STDIN_FILENO, TIOCSCTTY, 0);
    }
    if (holding == Holding::held_started_blocked) {
        const sigset_t ending = ending_signals();
        sigprocmask(SIG_BLOCK, &ending, nullptr);
    }
    catch_signals();
    note_terminal_held(curses_terminal_fd());
    termios raw{};
    tcgetattr(STDOUT_FILENO, &raw);
    cfmakeraw(&raw);
    tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
    record_terminal_reset(RESET);
    pid_t foreground = 0;
    if (holding == Holding::released) {
        note_terminal_released();
    } else if (holding == Holding::held_in_the_background) {
        // The copy starts with the ending signals blocked: the hang-up of the
        // child's end may reach it before it has run at all.
        const sigset_t ending = ending_signals();
        sigset_t before;
        sigprocmask(SIG_BLOCK, &ending, &before);
        foreground = fork();
        if (foreground == 0) {
            // A copy of the editor's state: it must not give the terminal
            // back itself when that hang-up reaches it.
            note_terminal_released();
            setpgid(0, 0);
            sigprocmask(SIG_SETMASK, &before, nullptr);
            for (;;) pause();
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        setpgid(foreground, foreground);
        if (tcsetpgrp(STDIN_FILENO, foreground) != 0) {
            send_to_parent(to_parent, -errno);
        }
    }
    send_to_parent(to_parent, foreground);
    write_child_coverage();  // the signal that ends the child writes none
    for (;;) pause();
}

class EndingSignal : public testing::TestWithParam<EndingCase> {};

TEST_P(EndingSignal, GivesTheTerminalBackOnlyWhileHeldAndEndsByThatSignal) {
    const EndingCase& c = GetParam();
    Pty pty;
    ASSERT_NE(pty.master, -1);
    ASSERT_TRUE(canonical_and_echoing(pty.modes()));
    Child child;
    start_child(&child, pty, [&c](int to_parent) { edit_until_ended(c.holding, to_parent); });
    const std::optional<std::int32_t> foreground = child.receive();
    ASSERT_TRUE(foreground.has_value()) << "the child never got ready";
    ASSERT_GE(*foreground, 0) << "the foreground group was not given away: " << std::strerror(-*foreground);
    ASSERT_FALSE(canonical_and_echoing(pty.modes())) << "the child never set its own modes";
    ASSERT_EQ(kill(child.pid, c.signal), 0);
    const std::optional<int> status = child.status();
    if (*foreground > 0) {
        kill(*foreground, SIGKILL);
    }
    ASSERT_TRUE(status.has_value()) << "the child did not end";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), c.signal);
    const std::string expected = c.gives_terminal_back ? std::string(RESET) : std::string();
    EXPECT_EQ(pty.output(expected, std::chrono::milliseconds{200}), expected);
    EXPECT_EQ(canonical_and_echoing(pty.modes()), c.gives_terminal_back);
    EXPECT_EQ(fcntl(pty.slave, F_GETFL) & O_NONBLOCK, 0) << "the terminal was left non-blocking";
}

INSTANTIATE_TEST_SUITE_P(
    States, EndingSignal,
    testing::Values(EndingCase{"HeldTerminate", Holding::held, SIGTERM, true},
                    EndingCase{"HeldHangUp", Holding::held, SIGHUP, true},
                    EndingCase{"HeldInterrupt", Holding::held, SIGINT, true},
                    EndingCase{"HeldQuit", Holding::held, SIGQUIT, true},
                    EndingCase{"HeldUser2", Holding::held, SIGUSR2, true},
                    EndingCase{"HeldStackFault", Holding::held, SIGSTKFLT, true},
                    EndingCase{"HeldStartedBlockedTerminate", Holding::held_started_blocked, SIGTERM, true},
                    EndingCase{"HeldNotControllingTerminate", Holding::held_not_controlling, SIGTERM, true},
                    EndingCase{"ReleasedTerminate", Holding::released, SIGTERM, false},
                    EndingCase{"ReleasedHangUp", Holding::released, SIGHUP, false},
                    EndingCase{"InTheBackgroundTerminate", Holding::held_in_the_background, SIGTERM, false},
                    EndingCase{"InTheBackgroundInterrupt", Holding::held_in_the_background, SIGINT, false}),
    RowName{});

// Whether the handler of `signal` blocks every ending signal: a second one
// that came while the first is handled must wait, so that the first decides.
class EndingSignalMask : public testing::TestWithParam<int> {};

TEST_P(EndingSignalMask, BlocksEveryOtherEndingSignal) {
    const int signal = GetParam();
    Pty pty;
    ASSERT_NE(pty.master, -1);
    Child child;
    start_child(&child, pty, [signal](int to_parent) {
        catch_signals();
        struct sigaction action = {};
        sigaction(signal, nullptr, &action);
        std::int32_t missing = 0;
        for (const int other : ENDING_SIGNALS) {
            if (sigismember(&action.sa_mask, other) != 1 && other != signal) {
                missing = other;
            }
        }
        send_to_parent(to_parent, missing);
        end_child(0);
    });
    const std::optional<std::int32_t> missing = child.receive();
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, 0) << "the handler's mask lacks signal " << *missing;
}

struct SignalName {
    [[nodiscard]] std::string operator()(const testing::TestParamInfo<int>& info) const {
        return "Signal" + std::to_string(info.param);
    }
};

INSTANTIATE_TEST_SUITE_P(EachEndingSignal, EndingSignalMask, testing::ValuesIn(ENDING_SIGNALS), SignalName{});

}  // namespace
