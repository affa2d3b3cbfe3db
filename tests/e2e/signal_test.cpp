// The terminal is given back whatever interrupts the editor: a stop and
// continue, an ignored hang-up, a standard error nobody reads, a terminal left
// non-blocking; a trace held up by a resize arrives whole, and the bottom
// row's gutter stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../row_name.hpp"
#include "ending_states.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using row_name::PrintTo;

constexpr std::string_view LAUNCH_PATH = TME_E2E_LAUNCH;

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
    ASSERT_TRUE(wait_until([&] { return !session.terminal_is_raw() && !session.alternate_screen_on(); }));
    session.send_keys({"f", "g", "Enter"});
    ASSERT_EQ(session.wait_for_screen(screen_after_typing_x()), screen_after_typing_x());
    // Once the arrow keys send what the terminal description names, the next one is read as an arrow.
    ASSERT_TRUE(
        wait_until([&] { return session.terminal_is_raw() && session.cursor_keys_in_application_mode(); }));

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
    ASSERT_TRUE(at_startup_screen(session));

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
    constexpr std::int64_t READ_BOUND = 64;
    SessionOptions options;
    options.wrapper = {std::string(LAUNCH_PATH), "nonblocking-input"};
    options.record_terminal_modes = true;
    const TmuxSession session(options);
    ASSERT_TRUE(at_startup_screen(session));
    const std::int64_t reads_at_start = session.program_read_calls();

    // An arrow too: its sequence is waited for by the same wait.
    session.send_keys({"i", "Down", "x"});

    const Screen expected = startup_screen_with_byte(1, 0, 'x');
    ASSERT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_LT(session.program_read_calls() - reads_at_start, READ_BOUND);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    expect_terminal_given_back(session, true);
    EXPECT_EQ(session.error_output(), "");
}

// A resize while the append trace waits for its reader interrupts the write;
// the write goes on, so the reader gets the whole trace once it reads.
TEST(HeldTrace, ArrivesWholeAfterAResize) {
    SessionOptions options;
    options.wrapper = {std::string(LAUNCH_PATH), "held-stderr"};
    const TmuxSession session(options);
    ASSERT_TRUE(bring_to(session, BusyState{"FullPipe", BusyWith::full_pipe}));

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

class BottomRowTest : public testing::TestWithParam<BottomRowCase> {};

TEST_P(BottomRowTest, KeepsTheGutterOfTheLastRow) {
    const BottomRowCase& param = GetParam();
    SessionOptions options;
    options.height = param.height;
    const TmuxSession session(options);
    ASSERT_TRUE(at_startup_screen(session));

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
