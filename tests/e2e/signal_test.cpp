// The terminal is given back whatever ends or interrupts the editor: signals
// that end it, a stop and continue, a standard error nobody reads, a
// terminal left non-blocking.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "../row_name.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

constexpr std::string_view LAUNCH_PATH = TME_E2E_LAUNCH;

// A shell reports a job that a signal ended with this plus the signal's number.
constexpr int SIGNAL_STATUS_BASE = 128;

// The modes the terminal had before the program, and the normal screen.
void expect_terminal_given_back(const TmuxSession& session) {
    const std::string before = session.terminal_modes_before();
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(session.terminal_modes_after(), before);
    EXPECT_FALSE(session.alternate_screen_on());
}

struct EndingSignal {
    const char* name;
    int number;
};

void PrintTo(const EndingSignal& param, std::ostream* out) { *out << param.name; }

class EndingSignalTest : public testing::TestWithParam<EndingSignal> {};

TEST_P(EndingSignalTest, GivesTheTerminalBackThenEndsByThatSignal) {
    const EndingSignal& param = GetParam();
    SessionOptions options;
    options.record_terminal_modes = true;
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    session.signal_program(param.number);

    EXPECT_EQ(session.wait_for_exit(), SIGNAL_STATUS_BASE + param.number);
    expect_terminal_given_back(session);
    // The shell may name the signal there; the editor itself says nothing.
    EXPECT_EQ(session.error_output().find("tme:"), std::string::npos) << session.error_output();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         testing::Values(EndingSignal{"Hangup", SIGHUP}, EndingSignal{"Interrupt", SIGINT},
                                         EndingSignal{"Quit", SIGQUIT}, EndingSignal{"Terminate", SIGTERM},
                                         EndingSignal{"Alarm", SIGALRM}, EndingSignal{"User1", SIGUSR1},
                                         EndingSignal{"User2", SIGUSR2}, EndingSignal{"CpuLimit", SIGXCPU},
                                         EndingSignal{"FileSizeLimit", SIGXFSZ},
                                         EndingSignal{"VirtualAlarm", SIGVTALRM},
                                         EndingSignal{"ProfilingAlarm", SIGPROF},
                                         EndingSignal{"Poll", SIGPOLL}, EndingSignal{"Power", SIGPWR},
                                         EndingSignal{"StackFault", SIGSTKFLT}),
                         RowName{});

// A hang-up that whoever started the editor ignores stays ignored.
TEST(IgnoredHangup, EditingGoesOn) {
    SessionOptions options;
    options.wrapper = {"sh", "-c", "trap '' HUP; exec \"$0\""};
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    session.signal_program(SIGHUP);
    session.send_keys({"y"});

    Screen typed = screen_after_typing_x();
    typed.rows[0].insert(6, 1, 'y');
    typed.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(typed), typed);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
}

// The stop comes as a terminal's suspend key sends it, to the whole job; raw
// input makes that key a plain byte, so the test sends the signal itself.
TEST(StopAndContinue, TheFirstArrowAfterFgMovesTheCursor) {
    SessionOptions options;
    options.record_terminal_modes = true;
    options.launcher = Launcher::interactive_sh;
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    session.signal_job(SIGTSTP);
    ASSERT_TRUE(TmuxSession::wait_until(
        [&] { return !session.terminal_is_raw() && !session.alternate_screen_on(); }));
    session.send_keys({"f", "g", "Enter"});
    ASSERT_EQ(session.wait_for_screen(screen_after_typing_x()), screen_after_typing_x());
    // Once the arrow keys send what the terminal description names, the next one is read as an arrow.
    ASSERT_TRUE(TmuxSession::wait_until(
        [&] { return session.terminal_is_raw() && session.cursor_keys_in_application_mode(); }));

    session.send_keys({"Down", "y"});

    Screen expected = screen_after_typing_x();
    expected.rows[1].insert(6, 1, 'y');
    expected.cursor_row = 1;
    expected.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    expect_terminal_given_back(session);
    EXPECT_EQ(session.error_output(), "");
}

// The append trace is lost, nothing else: editing goes on and "q" ends as usual.
TEST(StandardErrorClosed, AppendsAndEditsOnWithoutTheTrace) {
    SessionOptions options;
    options.wrapper = {std::string(LAUNCH_PATH), "closed-pipe-stderr"};
    options.record_terminal_modes = true;
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys({"i", "Down", "Down", "Down", "a", "Right", "b", "Up", "c"});

    Screen expected = startup_screen();
    expected.rows.emplace_back("     a");
    expected.rows.emplace_back("     b");
    expected.rows[3].insert(6, 1, 'c');
    expected.cursor_row = 3;
    expected.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    expect_terminal_given_back(session);
}

// Reads that find nothing waiting must not come round again at once: the
// editor sleeps until a key arrives, so a few keys cost a few reads.
TEST(NonblockingTerminal, WaitsForKeysWithoutSpinning) {
    constexpr std::int64_t read_bound = 64;
    SessionOptions options;
    options.wrapper = {std::string(LAUNCH_PATH), "nonblocking-input"};
    options.record_terminal_modes = true;
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());
    const std::int64_t reads_at_start = session.program_read_calls();

    // An arrow too: curses waits for the rest of its sequence in its own way.
    session.send_keys({"i", "Down", "x"});

    const Screen expected = startup_screen_with_byte(1, 0, 'x');
    ASSERT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_LT(session.program_read_calls() - reads_at_start, read_bound);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    expect_terminal_given_back(session);
    EXPECT_EQ(session.error_output(), "");
}

// What tme is busy with when an ending signal comes.
enum class BusyWith : std::uint8_t {
    waiting,           // for a key
    flood,             // taking a stream of input that never runs dry
    stalled_terminal,  // writing the screen to a terminal that reads nothing
    full_pipe,         // writing the append trace to a pipe that nobody reads yet
    stopped,           // stopped as a job, then continued in the background
};

struct BusyState {
    const char* name;
    BusyWith state;
};

void PrintTo(const BusyState& param, std::ostream* out) { *out << param.name; }

// Generous for a loaded machine and a sanitizer build; the signal should act
// within a fraction of a second, and each run prints what it took.
constexpr std::chrono::milliseconds ENDING_DEADLINE = 5s;
// Reads that show input pouring in, not just the first keys.
constexpr std::int64_t FLOOD_READS = 2000;

[[nodiscard]] SessionOptions options_for(BusyWith state) {
    SessionOptions options;
    options.record_terminal_modes = true;
    switch (state) {
        case BusyWith::waiting:
            break;
        case BusyWith::flood:
            options.wrapper = {std::string(LAUNCH_PATH), "flooded-input"};
            break;
        case BusyWith::stalled_terminal:
            options.wrapper = {std::string(LAUNCH_PATH), "paced-input"};
            break;
        case BusyWith::full_pipe:
            options.wrapper = {std::string(LAUNCH_PATH), "held-stderr"};
            break;
        case BusyWith::stopped:
            options.launcher = Launcher::interactive_sh;
            break;
    }
    return options;
}

[[nodiscard]] bool input_pours_in(const TmuxSession& session) {
    return TmuxSession::wait_until(
        [&] { return session.program_state().has_value() && session.program_read_calls() > FLOOD_READS; });
}

[[nodiscard]] bool program_ended(const TmuxSession& session) {
    const std::optional<char> state = session.program_state();
    return !state.has_value() || *state == 'Z';
}

// Brings the editor into the state; false when it did not get there.
[[nodiscard]] bool bring_to(const TmuxSession& session, BusyWith state) {
    switch (state) {
        case BusyWith::waiting:
            return start_editing(session);
        case BusyWith::flood:
            // The screen is drawn only once input runs dry, which a flood may never let happen.
            return session.wait_for_raw_terminal() && input_pours_in(session);
        case BusyWith::stalled_terminal:
            if (!input_pours_in(session)) {
                return false;
            }
            session.stop_terminal_output();
            return TmuxSession::wait_until([&] { return session.program_blocked_writing(STDOUT_FILENO); });
        case BusyWith::full_pipe:
            if (session.wait_for_screen(startup_screen()) != startup_screen()) {
                return false;
            }
            session.send_keys({"i", "Down", "Down", "Down", "a"});
            return TmuxSession::wait_until([&] { return session.program_blocked_writing(STDERR_FILENO); });
        case BusyWith::stopped:
            if (!start_editing(session)) {
                return false;
            }
            session.signal_job(SIGTSTP);
            return TmuxSession::wait_until([&] { return session.program_state() == 'T'; });
    }
    return false;
}

// Sends the signals as kill(1) would, in this order, and waits for the end:
// the exit status, or nullopt when the program outlived the deadline.
[[nodiscard]] std::optional<int> end_by(const TmuxSession& session, BusyWith state,
                                        std::initializer_list<int> signals, std::chrono::milliseconds* took) {
    const auto start = std::chrono::steady_clock::now();
    for (const int signal : signals) {
        session.signal_program(signal);
    }
    if (state == BusyWith::stopped) {
        // As a shell's "kill %1" does: the stopped job is continued, in the background.
        session.signal_program(SIGCONT);
        if (!TmuxSession::wait_until([&] { return program_ended(session); }, ENDING_DEADLINE)) {
            *took = ENDING_DEADLINE;
            return std::nullopt;
        }
        *took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The shell collects a background job when asked; its prompt then records the status.
        session.type_line("wait %1");
        return session.wait_for_exit();
    }
    const std::optional<int> status = session.wait_for_exit(ENDING_DEADLINE);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return status;
}

class EndingWhileBusyTest : public testing::TestWithParam<std::tuple<BusyState, EndingSignal>> {};

TEST_P(EndingWhileBusyTest, EndsAtOnceByThatSignalWithTheModesAsBefore) {
    const auto& [busy, signal] = GetParam();
    const TmuxSession session(options_for(busy.state));
    ASSERT_TRUE(bring_to(session, busy.state)) << busy.name;

    std::chrono::milliseconds took{};
    const std::optional<int> status = end_by(session, busy.state, {signal.number}, &took);
    std::cout << "[ ended    ] " << busy.name << " by " << signal.name << " in " << took.count() << " ms\n";
    RecordProperty("ending_ms", static_cast<int>(took.count()));

    EXPECT_EQ(status, SIGNAL_STATUS_BASE + signal.number);
    // The modes need no output; the screen's reset does, so a stalled terminal may miss it.
    EXPECT_FALSE(session.terminal_modes_before().empty());
    EXPECT_EQ(session.terminal_modes_after(), session.terminal_modes_before());
    session.resume_terminal_output();
    if (busy.state != BusyWith::stalled_terminal) {
        EXPECT_FALSE(session.alternate_screen_on());
    }
}

INSTANTIATE_TEST_SUITE_P(
    StatesAndSignals, EndingWhileBusyTest,
    testing::Combine(testing::Values(BusyState{"Waiting", BusyWith::waiting},
                                     BusyState{"Flood", BusyWith::flood},
                                     BusyState{"StalledTerminal", BusyWith::stalled_terminal},
                                     BusyState{"FullPipe", BusyWith::full_pipe},
                                     BusyState{"Stopped", BusyWith::stopped}),
                     testing::Values(EndingSignal{"Terminate", SIGTERM}, EndingSignal{"Hangup", SIGHUP},
                                     EndingSignal{"Interrupt", SIGINT})),
    [](const testing::TestParamInfo<std::tuple<BusyState, EndingSignal>>& case_info) {
        return std::string(std::get<0>(case_info.param).name) + std::get<1>(case_info.param).name;
    });

// Of two ending signals sent back to back, the first decides, as it would for
// a program that left them their default actions.
class TwoEndingSignalsTest : public testing::TestWithParam<BusyState> {};

TEST_P(TwoEndingSignalsTest, TheFirstDecides) {
    const BusyState& busy = GetParam();
    const TmuxSession session(options_for(busy.state));
    ASSERT_TRUE(bring_to(session, busy.state)) << busy.name;

    std::chrono::milliseconds took{};
    EXPECT_EQ(end_by(session, busy.state, {SIGINT, SIGTERM}, &took), SIGNAL_STATUS_BASE + SIGINT);
    EXPECT_EQ(session.terminal_modes_after(), session.terminal_modes_before());
}

INSTANTIATE_TEST_SUITE_P(States, TwoEndingSignalsTest,
                         testing::Values(BusyState{"Waiting", BusyWith::waiting},
                                         BusyState{"Flood", BusyWith::flood},
                                         BusyState{"FullPipe", BusyWith::full_pipe}),
                         RowName{});

// A resize while the append trace waits for its reader interrupts the write;
// the write goes on, so the reader gets the whole trace once it reads.
TEST(HeldTrace, ArrivesWholeAfterAResize) {
    SessionOptions options;
    options.wrapper = {std::string(LAUNCH_PATH), "held-stderr"};
    const TmuxSession session(options);
    ASSERT_TRUE(bring_to(session, BusyWith::full_pipe));

    session.resize(100, 30);
    session.write_session_file("drain", "");

    const std::string trace = append_trace({25, 23, 25, 0});
    EXPECT_EQ(session.wait_for_error_output(trace), trace);
    session.send_keys({"b"});
    Screen typed = startup_screen();
    typed.rows.emplace_back("     ab");
    typed.cursor_row = 3;
    typed.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(typed), typed);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
}

// The bottom-left cell is the gutter's: when the text reaches the window's
// last row, what the editor may put there to speed up refreshes must leave
// the gutter as it is.
struct BottomRowCase {
    const char* name;
    std::int32_t height;
    std::vector<std::string> keys;
    Screen expected;
};

void PrintTo(const BottomRowCase& param, std::ostream* out) { *out << param.name; }

class BottomRowTest : public testing::TestWithParam<BottomRowCase> {};

TEST_P(BottomRowTest, KeepsTheGutterOfTheLastRow) {
    const BottomRowCase& param = GetParam();
    SessionOptions options;
    options.height = param.height;
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys(param.keys);

    EXPECT_EQ(session.wait_for_screen(param.expected), param.expected);
}

[[nodiscard]] Screen appended_on_last_row() {
    Screen screen = startup_screen_with_byte(3, 0, 'a');
    screen.rows[0].insert(5, 1, 'x');
    return screen;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BottomRowTest,
    testing::Values(
        BottomRowCase{"ThirdLineOnTheLastRow", 3, {"i", "x"}, startup_screen_with_byte(0, 0, 'x')},
        BottomRowCase{
            "AppendedLineOnTheLastRow", 4, {"i", "x", "Down", "Down", "Down", "a"}, appended_on_last_row()}),
    RowName{});

}  // namespace
}  // namespace e2e
