// The signal layer on its own, without curses: each case runs the layer in a
// child process on a pseudo-terminal, so that its handlers and masks never
// touch the test's own process, and reads back what the child left.
#include "main_signals.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include <vector>

#include "row_name.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds DEADLINE{10};

// What the child records as the bytes that undo the screen: no byte that the
// terminal's output processing would change.
constexpr std::string_view RESET = "<reset the screen>";

// The signals that end the editor from their handler.
constexpr std::array ENDING_SIGNALS = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                       SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};

// A pseudo-terminal in the shell's modes (canonical, echoing), as a shell
// leaves it for the program it starts.
struct Pty {
    int master = -1;
    int slave = -1;

    Pty() {
        winsize size{24, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            master = -1;
            slave = -1;
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() {
        if (master != -1) close(master);
        if (slave != -1) close(slave);
    }

    [[nodiscard]] termios modes() const {
        termios now{};
        static_cast<void>(tcgetattr(slave, &now));
        return now;
    }

    // Everything the terminal got, until the child's end has been seen and
    // the terminal has nothing more for a moment, or the deadline.
    [[nodiscard]] std::string output_until(Clock::time_point deadline) const {
        std::string got;
        const int flags = fcntl(master, F_GETFL);
        static_cast<void>(fcntl(master, F_SETFL, flags | O_NONBLOCK));
        for (;;) {
            std::array<char, 256> buffer{};
            const ssize_t count = read(master, buffer.data(), buffer.size());
            if (count > 0) {
                got.append(buffer.data(), static_cast<std::size_t>(count));
                continue;
            }
            if (count == -1 && errno != EAGAIN) {
                break;
            }
            pollfd ready{master, POLLIN, 0};
            if (Clock::now() >= deadline || poll(&ready, 1, 50) <= 0) {
                break;
            }
        }
        static_cast<void>(fcntl(master, F_SETFL, flags));
        return got;
    }
};

[[nodiscard]] bool canonical_and_echoing(const termios& modes) {
    return (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
}

// A child and the pipe it tells its progress on.
struct Child {
    pid_t pid = -1;
    int from_child = -1;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            static_cast<void>(waitpid(pid, nullptr, 0));
        }
        if (from_child != -1) close(from_child);
    }

    // The next number that the child sent, or nothing by the deadline.
    [[nodiscard]] std::optional<std::int32_t> receive() const {
        std::int32_t value = 0;
        std::size_t got = 0;
        const Clock::time_point deadline = Clock::now() + DEADLINE;
        while (got < sizeof value) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{from_child, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            const ssize_t count = read(from_child, reinterpret_cast<char*>(&value) + got, sizeof value - got);
            if (count <= 0) {
                return std::nullopt;
            }
            got += static_cast<std::size_t>(count);
        }
        return value;
    }

    // The child's status once it has ended, or nothing by the deadline.
    [[nodiscard]] std::optional<int> status() {
        const Clock::time_point deadline = Clock::now() + DEADLINE;
        int status = 0;
        for (std::chrono::milliseconds wait{1}; Clock::now() < deadline;
             wait = std::min(wait * 2, std::chrono::milliseconds{50})) {
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                pid = -1;
                return status;
            }
            if (ended == -1) {
                return std::nullopt;
            }
            pollfd none{-1, 0, 0};
            static_cast<void>(poll(&none, 0, static_cast<int>(wait.count())));
        }
        return std::nullopt;
    }
};

void send_to_parent(int to_parent, std::int32_t value) {
    static_cast<void>(write(to_parent, &value, sizeof value));
}

// Runs `body` in a child whose standard streams are the terminal; the body
// gets the pipe to the parent and never returns.
template <typename Body>
void start_child(Child* child, const Pty& pty, Body body) {
    std::array<int, 2> pipe_ends{};
    ASSERT_EQ(pipe(pipe_ends.data()), 0);
    child->pid = fork();
    ASSERT_NE(child->pid, -1);
    if (child->pid == 0) {
        close(pipe_ends[0]);
        const rlimit no_core{0, 0};
        static_cast<void>(setrlimit(RLIMIT_CORE, &no_core));  // SIGQUIT dumps none
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            dup2(pty.slave, fd);
        }
        body(pipe_ends[1]);
        _exit(120);
    }
    close(pipe_ends[1]);
    child->from_child = pipe_ends[0];
}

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

void PrintTo(const EndingCase& param, std::ostream* out) { *out << param.name; }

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
    const std::string output = pty.output_until(Clock::now() + std::chrono::milliseconds{200});
    EXPECT_EQ(output, c.gives_terminal_back ? std::string(RESET) : std::string());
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
        _exit(0);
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

void PrintTo(const ArrivalCase& param, std::ostream* out) { *out << param.name; }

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
        _exit(0);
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

void PrintTo(const SideText& param, std::ostream* out) { *out << param.name; }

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
                    SideText{"PastAnInt", "99999999999999999999", std::nullopt},
                    SideText{"PastAnIntOnSixtyFourBits", "4294967296", std::nullopt}),
    RowName{});

// The window's size is the one on the descriptor that curses sets the modes
// on, and a window whose size cannot be read is kept: curses keeps its own.
struct WindowCase {
    const char* name;
    std::uint16_t rows;
    std::uint16_t columns;
    bool fits;
};

void PrintTo(const WindowCase& param, std::ostream* out) { *out << param.name; }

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
