// The terminal is given back whatever ends or interrupts the editor: signals
// that end it, a stop and continue, a standard error nobody reads, a
// terminal left non-blocking.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "tmux_session.hpp"

namespace e2e {
namespace {

constexpr std::string_view LAUNCH_PATH = TME_E2E_LAUNCH;

// A shell reports a job that a signal ended with this plus the signal's number.
constexpr int SIGNAL_STATUS_BASE = 128;

// The sample text after "i" and "x": insert mode, the x before the first byte.
[[nodiscard]] Screen screen_after_typing_x() { return startup_screen_with_byte(0, 0, 'x'); }

// Starts typing, so that the terminal is the editor's when the test goes on.
void start_editing(const TmuxSession& session) {
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());
    session.send_keys({"i", "x"});
    ASSERT_EQ(session.wait_for_screen(screen_after_typing_x()), screen_after_typing_x());
}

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
    start_editing(session);

    session.signal_program(param.number);

    EXPECT_EQ(session.wait_for_exit(), SIGNAL_STATUS_BASE + param.number);
    expect_terminal_given_back(session);
    // The shell may name the signal there; the editor itself says nothing.
    EXPECT_EQ(session.error_output().find("tme:"), std::string::npos) << session.error_output();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignalTest,
    testing::Values(EndingSignal{"Hangup", SIGHUP}, EndingSignal{"Interrupt", SIGINT},
                    EndingSignal{"Quit", SIGQUIT}, EndingSignal{"Terminate", SIGTERM},
                    EndingSignal{"Alarm", SIGALRM}, EndingSignal{"User1", SIGUSR1},
                    EndingSignal{"User2", SIGUSR2}, EndingSignal{"CpuLimit", SIGXCPU},
                    EndingSignal{"FileSizeLimit", SIGXFSZ}, EndingSignal{"VirtualAlarm", SIGVTALRM},
                    EndingSignal{"ProfilingAlarm", SIGPROF}, EndingSignal{"Poll", SIGPOLL},
                    EndingSignal{"Power", SIGPWR}, EndingSignal{"StackFault", SIGSTKFLT}),
    [](const testing::TestParamInfo<EndingSignal>& case_info) { return std::string(case_info.param.name); });

// A hang-up that whoever started the editor ignores stays ignored.
TEST(IgnoredHangup, EditingGoesOn) {
    SessionOptions options;
    options.wrapper = {"sh", "-c", "trap '' HUP; exec \"$0\""};
    const TmuxSession session(options);
    start_editing(session);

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
    options.job_control = true;
    const TmuxSession session(options);
    start_editing(session);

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

}  // namespace
}  // namespace e2e
