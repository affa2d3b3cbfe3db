// The editor started under terminals and streams other than the usual one.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../row_name.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using row_name::PrintTo;

constexpr bool PROGRAM_SANITIZED = TME_E2E_SANITIZED;

struct TerminalType {
    const char* term;
    const char* backspace;  // the key that sends what the description calls Backspace
};

void PrintTo(const TerminalType& param, std::ostream* out) { *out << param.term; }

class TerminalTypeTest : public testing::TestWithParam<TerminalType> {};

TEST_P(TerminalTypeTest, DrawsTheSameStartupScreenAndQuits) {
    SessionOptions options;
    options.term = GetParam().term;
    const TmuxSession session(options);
    ASSERT_TRUE(at_startup_screen(session));

    session.send_keys({"i", "x"});
    const Screen expected = startup_screen_with_byte(0, 0, 'x');
    EXPECT_EQ(session.wait_for_screen(expected), expected);

    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_EQ(session.error_output(), "");
}

// Edits that empty a row, an append and a resize leave each terminal showing
// exactly what the editor holds, whatever curses sends to bring it there.
TEST_P(TerminalTypeTest, ShowsEditsAppendsAndAResizeAsTheyAre) {
    SessionOptions options;
    options.term = GetParam().term;
    const TmuxSession session(options);
    ASSERT_TRUE(at_startup_screen(session));

    // Empty the third line from its end: its row keeps only its gutter.
    session.send_keys({"i", "Down", "Down"});
    session.send_keys(std::vector<std::string>(25, "Right"));
    session.send_keys(std::vector<std::string>(25, GetParam().backspace));
    Screen emptied = startup_screen();
    emptied.rows[2] = "3";
    emptied.cursor_row = 2;
    EXPECT_EQ(session.wait_for_screen(emptied), emptied);

    session.send_keys({"Down", "y"});
    Screen appended = emptied;
    appended.rows.push_back("     y");
    appended.cursor_row = 3;
    appended.cursor_col = 6;
    EXPECT_EQ(session.wait_for_screen(appended), appended);
    EXPECT_EQ(session.wait_for_error_output(append_trace({25, 23, 0, 0})), append_trace({25, 23, 0, 0}));

    session.resize(100, 30);
    session.send_keys({"z"});
    Screen resized = appended;
    resized.rows[3] = "     yz";
    resized.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(resized), resized);

    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalTypeTest,
                         testing::Values(TerminalType{"xterm-256color", "BSpace"},
                                         TerminalType{"screen", "BSpace"},
                                         TerminalType{"tmux-256color", "BSpace"},
                                         TerminalType{"vt100", "C-h"}, TerminalType{"linux", "BSpace"}),
                         [](const testing::TestParamInfo<TerminalType>& case_info) {
                             std::string name = case_info.param.term;
                             std::erase(name, '-');
                             return name;
                         });

// Terminals that curses cannot start: it says so itself, on one line that
// names the terminal, and ends the process before it writes to the terminal.
// Its words are its own and change between its versions ("Error opening
// terminal: unknown." in ncurses 6.4, "ncurses: cannot initialize terminal
// type ($TERM="unknown"); exiting" in 6.6), so only those facts are checked.
struct UnusableTerminal {
    const char* name;
    std::optional<std::string> term;
    const char* reported_as;
};

class UnusableTerminalTest : public testing::TestWithParam<UnusableTerminal> {};

TEST_P(UnusableTerminalTest, EndsAtOnceWithTheLibrarysMessage) {
    const UnusableTerminal& param = GetParam();
    SessionOptions options;
    options.term = param.term;
    options.record_terminal_modes = true;
    // The terminal library drops what it set up before it ends the process.
    options.leak_suppressions = "leak:libtinfo.so\n";
    const TmuxSession session(options);

    const std::optional<int> status = session.wait_for_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);  // curses' EXIT_FAILURE
    const std::string errors = session.error_output();
    EXPECT_TRUE(errors.ends_with('\n') && errors.find('\n') == errors.size() - 1) << errors;
    EXPECT_NE(errors.find(param.reported_as), std::string::npos) << errors;
    EXPECT_FALSE(errors.starts_with("tme: ")) << "not curses' message: " << errors;
    // Its standard output is the terminal, which shows nothing but the
    // mark that tmux puts on a dead pane.
    const Screen seen = session.screen();
    EXPECT_TRUE(std::ranges::all_of(seen.rows, [](const std::string& row) {
        return row.empty() || row.starts_with("Pane is dead");
    })) << testing::PrintToString(seen);
    EXPECT_EQ(session.terminal_modes_after(), session.terminal_modes_before());
    EXPECT_FALSE(session.alternate_screen_on());
}

INSTANTIATE_TEST_SUITE_P(Terminals, UnusableTerminalTest,
                         testing::Values(UnusableTerminal{"Unset", std::nullopt, "unknown"},
                                         UnusableTerminal{"Empty", "", "unknown"},
                                         UnusableTerminal{"Unknown", "no-such-terminal", "no-such-terminal"}),
                         RowName{});

// Terminals whose descriptions have no cursor addressing (no cup in
// terminfo(5)'s terms; infocmp shows none in these): the program refuses
// them before curses starts, with one line that names the terminal, and
// leaves the terminal as it was.
struct TerminalWithoutCursorAddressing {
    const char* term;
    bool stdout_to_file;
};

void PrintTo(const TerminalWithoutCursorAddressing& param, std::ostream* out) {
    *out << param.term << (param.stdout_to_file ? " with output to a file" : "");
}

class NoCursorAddressingTest : public testing::TestWithParam<TerminalWithoutCursorAddressing> {};

TEST_P(NoCursorAddressingTest, EndsAtOnceWithOneLineAndWritesNothingElse) {
    const TerminalWithoutCursorAddressing& param = GetParam();
    SessionOptions options;
    options.term = param.term;
    options.stdout_to_file = param.stdout_to_file;
    options.record_terminal_modes = true;
    const TmuxSession session(options);

    EXPECT_EQ(session.wait_for_exit(), 1);
    EXPECT_EQ(session.error_output(),
              std::string("tme: terminal '") + param.term + "' cannot move the cursor\n");
    EXPECT_EQ(session.terminal_modes_after(), session.terminal_modes_before());
    EXPECT_EQ(session.standard_output(), "");
    EXPECT_FALSE(session.alternate_screen_on());
    EXPECT_FALSE(session.cursor_keys_in_application_mode());
}

INSTANTIATE_TEST_SUITE_P(Terminals, NoCursorAddressingTest,
                         testing::Values(TerminalWithoutCursorAddressing{"dumb", false},
                                         TerminalWithoutCursorAddressing{"dumb", true},
                                         TerminalWithoutCursorAddressing{"glasstty", false}),
                         [](const testing::TestParamInfo<TerminalWithoutCursorAddressing>& case_info) {
                             return std::string(case_info.param.term) +
                                    (case_info.param.stdout_to_file ? "OutputToFile" : "");
                         });

TEST(TinyWindow, TakesKeysAndQuitsWithoutCrashing) {
    SessionOptions options;
    options.width = 1;
    options.height = 1;
    const TmuxSession session(options);
    // Nothing of the text fits, so the terminal's mode tells that the program is up.
    ASSERT_TRUE(session.wait_for_raw_terminal());

    session.send_keys({"i", "x", "Escape", "q"});

    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_EQ(session.error_output(), "");
}

// Curses cannot hold a window of 32768 rows or columns; the editor refuses
// one, at start or when a resize brings it, and gives the terminal back.
struct LargeWindow {
    const char* name;
    std::vector<std::string> wrapper;  // sets the size before the editor starts
    std::int32_t resized_width;        // or, when not 0, a resize after start does
    std::int32_t resized_height;
    bool while_stopped = false;  // the resize comes while it is stopped, and fg continues it
};

class LargeWindowTest : public testing::TestWithParam<LargeWindow> {};

TEST_P(LargeWindowTest, EndsWithStatusOneAndGivesTheTerminalBack) {
    const LargeWindow& param = GetParam();
    SessionOptions options;
    options.record_terminal_modes = true;
    options.wrapper = param.wrapper;
    if (param.while_stopped) {
        options.launcher = Launcher::interactive_sh;
    }
    const TmuxSession session(options);
    if (param.resized_width != 0) {
        ASSERT_TRUE(at_startup_screen(session));
        if (param.while_stopped) {
            session.signal_job(SIGTSTP);
            ASSERT_TRUE(
                wait_until([&] { return session.program_state() == 'T' && !session.terminal_is_raw(); }));
        }
        session.set_terminal_size(param.resized_width, param.resized_height);
        if (param.while_stopped) {
            session.type_line("fg");
        }
    }

    EXPECT_EQ(session.wait_for_exit(), 1);
    EXPECT_EQ(session.error_output(),
              "tme: window too large: curses holds at most 32767 rows and 32767 columns\n");
    EXPECT_EQ(session.terminal_modes_after(), session.terminal_modes_before());
    EXPECT_FALSE(session.alternate_screen_on());
    EXPECT_FALSE(session.cursor_keys_in_application_mode());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LargeWindowTest,
    testing::Values(LargeWindow{"RowsAtStart", {"sh", "-c", "stty rows 32768; exec \"$0\""}, 0, 0},
                    LargeWindow{"ColumnsAtStart", {"sh", "-c", "stty cols 40000; exec \"$0\""}, 0, 0},
                    LargeWindow{"LinesFromTheEnvironment", {"env", "LINES=40000"}, 0, 0},
                    LargeWindow{"LinesInHexadecimal", {"env", "LINES=0x8000"}, 0, 0},
                    LargeWindow{"ColumnsInOctal", {"env", "COLUMNS=0100000"}, 0, 0},
                    LargeWindow{"RowsByAResize", {}, 80, 40000},
                    LargeWindow{"ColumnsByAResize", {}, 32768, 24},
                    LargeWindow{"RowsByAResizeWhileStopped", {}, 80, 40000, true}),
    RowName{});

// Sizes that curses holds, or takes no size from: the editor starts on them.
// Curses reads LINES and COLUMNS whole, as C numbers, and ignores any other text.
struct FittingWindow {
    const char* name;
    std::vector<std::string> wrapper;  // sets the size before the editor starts
};

class FittingWindowTest : public testing::TestWithParam<FittingWindow> {};

TEST_P(FittingWindowTest, StartsAndQuitsWithStatusZero) {
    SessionOptions options;
    options.wrapper = GetParam().wrapper;
    const TmuxSession session(options);
    // The first line shows, on a window of one row too, where curses runs the lines together.
    ASSERT_TRUE(wait_until([&] {
        const Screen screen = session.screen();
        return !screen.rows.empty() && screen.rows.front().starts_with("1    this is some text to edit");
    }));

    session.send_keys({"q"});

    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_EQ(session.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FittingWindowTest,
    testing::Values(FittingWindow{"LinesWithTrailingText", {"env", "LINES=32768x"}},
                    FittingWindow{"ColumnsNotANumber", {"env", "COLUMNS=wide"}},
                    FittingWindow{"LinesOfZero", {"env", "LINES=0"}},
                    FittingWindow{"LinesAtTheMostCursesHolds", {"env", "LINES=32767"}},
                    FittingWindow{"ColumnsAtTheMostCursesHolds", {"env", "COLUMNS=32767"}},
                    FittingWindow{"RowsAtTheMostCursesHolds", {"sh", "-c", "stty rows 32767; exec \"$0\""}},
                    // The environment's size wins over the terminal's, as in curses.
                    FittingWindow{"OneLineOverATerminalTooLarge",
                                  {"sh", "-c", "stty rows 40000; LINES=1 exec \"$0\""}}),
    RowName{});

class EndedInputTest : public testing::TestWithParam<bool> {};

TEST_P(EndedInputTest, EndsWithStatusOneAndSaysWhy) {
    SessionOptions options;
    options.stdin_path = "/dev/null";
    options.stdout_to_file = GetParam();
    const TmuxSession session(options);

    EXPECT_EQ(session.wait_for_exit(), 1);
    EXPECT_EQ(session.error_output(), "tme: input ended\n");
}

INSTANTIATE_TEST_SUITE_P(Input, EndedInputTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& case_info) {
                             return std::string(case_info.param ? "OutputToFile" : "OutputToTerminal");
                         });

// Curses draws into standard output and sets the terminal's modes through it
// too; when it is a file, the terminal keeps its line mode, so keys reach the
// program once Enter ends the line.
TEST(OutputToFile, DrawsIntoTheFileAndQuitsOnQAndEnter) {
    SessionOptions options;
    options.stdout_to_file = true;
    const TmuxSession session(options);
    ASSERT_TRUE(wait_until([&] {
        return session.standard_output().find("3    and this is the third lol") != std::string::npos;
    })) << session.standard_output();
    EXPECT_FALSE(session.terminal_is_raw());

    session.send_keys({"q", "Enter"});

    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_EQ(session.error_output(), "");
}

TEST(LongPaste, TakesEveryByteInBoundedMemory) {
    constexpr std::int32_t BYTE_COUNT = 100'000;
    // The whole process at its peak, libraries and all, measured here: 2.6 MiB
    // built by gcc, 3.0 MiB by clang, 11.0 MiB with the sanitizers (17.0 MiB
    // with Debian 13's), 22.3 MiB with them in a 32-bit build, whose allocator keeps a region per size
    // class that the growth steps pass through. With the C++ runtime linked
    // shared, as in the Debian package, its library's pages count too (4.7 MiB
    // at start on Debian 13, past the 4 MiB bound that the static runtime
    // kept). The bounds leave about a third more, for other
    // builds of the libraries, and are still far below what keeping a copy
    // per growth step would take.
    constexpr bool ADDRESS_SPACE_32_BIT = sizeof(void*) == 4;
    constexpr std::int64_t SANITIZED_BOUND_KIB = (ADDRESS_SPACE_32_BIT ? 30 : 23) * 1024;
    constexpr std::int64_t MEMORY_BOUND_KIB = PROGRAM_SANITIZED ? SANITIZED_BOUND_KIB : 7 * 1024;
    // The sanitizer's quarantine would keep every buffer freed by the one-byte
    // growth steps and so measure itself, not the program.
    SessionOptions options;
    options.extra_asan_options = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    const TmuxSession session(options);
    ASSERT_TRUE(at_startup_screen(session));

    std::string text;
    for (std::int32_t i = 0; i < BYTE_COUNT; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    session.send_keys({"i", "Down", "Down", "Down"});
    session.paste(text);
    // Onto the next append row and type there: that trace gives the pasted line's length.
    session.send_keys({"Right", "x"});

    const std::string expected = append_trace({25, 23, 25, 0}) + append_trace({25, 23, 25, BYTE_COUNT, 0});
    ASSERT_EQ(session.wait_for_error_output(expected), expected);
    const std::optional<std::int64_t> peak = session.peak_memory_kib();
    ASSERT_TRUE(peak.has_value());
    EXPECT_LT(*peak, MEMORY_BOUND_KIB);

    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
}

// The limit comes once the editor runs, so that it leaves the same headroom
// on any machine; the paste needs more than that. The sanitizers reserve more
// address space than any limit would leave, so there the allocator's own
// limit on resident memory stands in for it: its quarantine keeps every
// buffer that a one-byte growth step frees, so a long line soon exceeds it.
TEST(OutOfMemory, EndsWithStatusOneAndGivesTheTerminalBack) {
    constexpr std::int64_t HEADROOM_KIB = 1024;
    constexpr std::size_t PASTE_BYTES = 4 * 1024 * 1024;
    SessionOptions options;
    options.record_terminal_modes = true;
    options.extra_asan_options = "allocator_may_return_null=1:soft_rss_limit_mb=200";
    const TmuxSession session(options);
    ASSERT_TRUE(at_startup_screen(session));
    if (!PROGRAM_SANITIZED) {
        session.limit_address_space(HEADROOM_KIB);
    }

    session.send_keys({"i", "Down", "Down", "Down"});
    session.paste(std::string(PASTE_BYTES, 'a'));

    EXPECT_EQ(session.wait_for_exit(), 1);
    // The first pasted byte appends a line; the sanitizer may note its limit before the message.
    const std::string errors = session.error_output();
    EXPECT_TRUE(errors.starts_with(append_trace({25, 23, 25, 0}))) << errors;
    EXPECT_TRUE(errors.ends_with("tme: out of memory\n")) << errors;
    EXPECT_EQ(session.terminal_modes_after(), session.terminal_modes_before());
    EXPECT_FALSE(session.alternate_screen_on());
}

}  // namespace
}  // namespace e2e
