// When the bytes of a key are one key, and when the input ends or stops:
// what has arrived is one key whatever the escape delay, 0 included, however
// the reads cut it; a stop forgets a key begun; the end of the input, or a
// read that fails, decides the key begun and ends the editor with one line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../row_name.hpp"
#include "../waiting.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using row_name::PrintTo;

constexpr std::size_t GUTTER = 5;

// Normal mode's reserved key, which does nothing.
constexpr char IGNORED_KEY = 'w';

// A file that a test's program reads as its standard input, removed after.
class InputFile {
  public:
    InputFile(std::string_view name, std::string_view text)
        : path_(std::filesystem::path(testing::TempDir()) / (std::string(name) + ".input")) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    [[nodiscard]] std::string path() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// The screen after "i", "x" and then the given edit at the first line.
[[nodiscard]] Screen typed_after_x(std::string_view typed) {
    Screen screen = screen_after_typing_x();
    screen.rows[0].insert(GUTTER + 1, typed);
    screen.cursor_col += static_cast<std::int32_t>(typed.size());
    return screen;
}

// A key's bytes in one write at an escape delay of 0, then a marker typed:
// the key acted, and the editor is still in insert mode. What is sent comes
// from terminfo (infocmp) and xterm's ctlseqs.txt: keypad 1 in application
// mode is SS3 q, Down in application cursor mode SS3 B, Delete CSI 3 ~; the
// PC consoles' Down is NUL P (kcud1=\200P in terminfo).
struct WholeKey {
    const char* name;
    const char* term;
    std::string bytes;
    Screen expected;
};

[[nodiscard]] Screen down_then_y() {
    Screen screen = screen_after_typing_x();
    screen.rows[1].insert(GUTTER + 1, 1, 'y');
    screen.cursor_row = 1;
    screen.cursor_col = static_cast<std::int32_t>(GUTTER) + 2;
    return screen;
}

[[nodiscard]] Screen delete_then_y() {
    Screen screen = typed_after_x("y");
    screen.rows[0].erase(GUTTER + 2, 1);  // the t after the x
    return screen;
}

class WholeKeyTest : public testing::TestWithParam<WholeKey> {};

TEST_P(WholeKeyTest, ActsAtAnEscapeDelayOfZero) {
    const WholeKey& row = GetParam();
    SessionOptions options;
    options.term = row.term;
    options.escape_delay_ms = 0;
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    session.send_bytes(row.bytes);
    session.send_keys({"y"});

    EXPECT_EQ(session.wait_for_screen(row.expected), row.expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WholeKeyTest,
    testing::Values(WholeKey{"KeypadOneUnderXterm", "xterm-256color", "\033Oq", typed_after_x("1y")},
                    WholeKey{"DownUnderXterm", "xterm-256color", "\033OB", down_then_y()},
                    WholeKey{"DeleteUnderXterm", "xterm-256color", "\033[3~", delete_then_y()},
                    WholeKey{"DownUnderTmux", "tmux-256color", "\033OB", down_then_y()},
                    WholeKey{"DeleteUnderTmux", "tmux-256color", "\033[3~", delete_then_y()},
                    WholeKey{"DownUnderAnsiSys", "ansi.sys", std::string("\0P", 2), down_then_y()}),
    RowName{});

// Bytes typed and erased, so many that the terminal's read ends right after
// Down's Escape, then Down, in one paste: Down still moves the cursor, and
// the marker after it is typed in insert mode.
class ReadBoundaryTest : public testing::TestWithParam<std::int32_t> {};

TEST_P(ReadBoundaryTest, CutsNoKey) {
    SessionOptions options;
    options.term = "vt100";  // its Backspace is BS in every ncurses; xterm's is DEL in some
    options.escape_delay_ms = GetParam();
    const TmuxSession session(options);
    ASSERT_TRUE(at_startup_screen(session));

    ASSERT_TRUE(start_editing(session));

    std::string typed_and_erased;
    for (int i = 0; i < 4094 / 2; ++i) typed_and_erased += "w\b";
    session.paste(typed_and_erased + "\033OB");
    session.send_keys({"y"});

    EXPECT_EQ(session.wait_for_screen(down_then_y()), down_then_y());
}

INSTANTIATE_TEST_SUITE_P(EscapeDelays, ReadBoundaryTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<std::int32_t>& delay) {
                             return "Of" + std::to_string(delay.param);
                         });

// Standard input a file: what it holds is typed, the key cut by its end is
// decided, and the end is reported on one line.
struct EndCase {
    const char* name;
    const char* term;
    std::string input;
    std::string error_output;
};

// One full read of standard input (4096 bytes) that leaves insert mode on
// and the text unchanged but for one w: i, then w and Backspace over and over.
[[nodiscard]] std::string full_read_in_insert_mode() {
    std::string bytes = "i";
    for (int i = 0; i < 2047; ++i) bytes += "w\177";
    return bytes + "w";
}

class EndOfInputTest : public testing::TestWithParam<EndCase> {};

TEST_P(EndOfInputTest, EndsWithOneLine) {
    const EndCase& row = GetParam();
    const InputFile input(row.name, row.input);
    SessionOptions options;
    options.term = row.term;
    options.stdin_path = input.path();
    const TmuxSession session(options);
    EXPECT_EQ(session.wait_for_exit(), 1);
    EXPECT_EQ(session.error_output(), row.error_output);
}

INSTANTIATE_TEST_SUITE_P(Inputs, EndOfInputTest,
                         testing::Values(
                             // Escape at the very end is a key, and the input's end is no byte.
                             EndCase{"TypedThenEscape", "tmux-256color", "iq\033", "tme: input ended\n"},
                             // The same after a full read: the read that finds the end brings no
                             // byte, not the last read's first (the q) again.
                             EndCase{"TypedThenEscapeAfterAFullRead", "tmux-256color",
                                     full_read_in_insert_mode() + "q\033", "tme: input ended\n"},
                             // xterm-8bit's Down is SS3 B: SS3 alone at the end is the byte,
                             // typed on the line appended past the text, which writes the trace.
                             EndCase{"KeyCutByTheEnd", "xterm-8bit", "i\217B\217B\217B\217",
                                     append_trace({25, 23, 25, 0}) + "tme: input ended\n"}),
                         RowName{});

// A read that fails, as on a directory, ends the editor as the end of the
// input does, instead of reading again and again.
TEST(ReadError, EndsWithOneLine) {
    SessionOptions options;
    options.stdin_path = "/";
    const TmuxSession session(options);
    EXPECT_EQ(session.wait_for_exit(), 1);
    EXPECT_EQ(session.error_output(), "tme: input ended\n");
}

[[nodiscard]] SessionOptions job_options() {
    SessionOptions options;
    options.record_terminal_modes = true;
    options.launcher = Launcher::interactive_sh;
    return options;
}

[[nodiscard]] bool wait_until_stopped(const TmuxSession& session) {
    return wait_until([&] {
        return session.program_state() == 'T' && !session.alternate_screen_on() && !session.terminal_is_raw();
    });
}

[[nodiscard]] bool wait_until_running(const TmuxSession& session) {
    return wait_until([&] {
        const std::optional<char> state = session.program_state();
        return (state == 'S' || state == 'R') && session.terminal_is_raw() &&
               session.cursor_keys_in_application_mode();
    });
}

// Standard input a large file, read at full speed with every read full: a
// stop still acts at once, before the file's end. How far it read by then
// is left open, as the test may be kept from the processor for a while
// after it sent the stop; the file is large enough that no such wait lasts
// the whole read.
TEST(StopDuringAFile, ActsAtOnce) {
    constexpr std::int64_t FILE_BYTES = std::int64_t{32} << 20;
    const InputFile input("large", std::string(static_cast<std::size_t>(FILE_BYTES), IGNORED_KEY));
    SessionOptions options = job_options();
    options.stdin_path = input.path();
    const TmuxSession session(options);
    ASSERT_TRUE(session.wait_for_raw_terminal());
    ASSERT_TRUE(wait_until([&] { return session.program_read_bytes() > std::int64_t{1} << 20; }));

    session.signal_job(SIGTSTP);

    ASSERT_TRUE(wait_until_stopped(session));
    EXPECT_LT(session.program_read_bytes(), FILE_BYTES);
    session.type_line("fg");
    // Continued, it reads on to the file's end, where its input ends: a look
    // at how far it read could come after that, when it is gone. Under the
    // sanitizers the rest of the file takes a while.
    EXPECT_EQ(session.wait_for_exit(std::chrono::minutes(3)), 1);
}

// Standard input a pipe that brought exactly one full read and then
// nothing: nothing more waits, so the screen is drawn.
TEST(FullReadThenNothing, DrawsTheScreen) {
    const InputFile input("full-read", std::string(4094, IGNORED_KEY) + "ix");
    SessionOptions options;
    // The program's path comes last; sh takes it as $0 and the file as $1.
    options.wrapper = {"sh", "-c", "{ cat \"$0\"; exec sleep 600; } | \"$1\"", input.path()};
    const TmuxSession session(options);
    EXPECT_EQ(session.wait_for_screen(screen_after_typing_x()), screen_after_typing_x());
}

// An Escape read just before a stop begins no key after the continue.
TEST(StopAfterAnEscape, ForgetsIt) {
    SessionOptions options = job_options();
    options.escape_delay_ms = 60000;
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));
    const std::int64_t before = session.program_read_bytes();
    session.send_bytes("\033");
    ASSERT_TRUE(wait_until([&] { return session.program_read_bytes() > before; }));

    session.signal_job(SIGTSTP);
    ASSERT_TRUE(wait_until_stopped(session));
    session.type_line("fg");
    ASSERT_TRUE(wait_until_running(session));
    session.send_keys({"y"});

    EXPECT_EQ(session.wait_for_screen(typed_after_x("y")), typed_after_x("y"));
}

// A window made taller while stopped, its width kept: the editor takes the
// resize as it continues (and types nothing for it), so an ending signal
// leaves the cursor on the new bottom row. vt100 has no alternate screen, so
// the cursor stays where the reset put it.
TEST(ResizeWhileStopped, OfOneSideIsTaken) {
    SessionOptions options = job_options();
    options.term = "vt100";
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));
    session.signal_job(SIGTSTP);
    ASSERT_TRUE(wait_until([&] { return session.program_state() == 'T' && !session.terminal_is_raw(); }));

    constexpr std::int32_t TALLER = DEFAULT_HEIGHT + 6;
    session.resize(DEFAULT_WIDTH, TALLER);
    session.type_line("fg");
    ASSERT_TRUE(wait_until([&] { return session.program_state() == 'S' && session.terminal_is_raw(); }));
    EXPECT_EQ(session.wait_for_screen(screen_after_typing_x()), screen_after_typing_x());

    session.signal_program(SIGTERM);
    EXPECT_EQ(session.wait_for_exit(), status_after_signal(SIGTERM));
    EXPECT_TRUE(wait_until([&] { return session.screen().cursor_row == TALLER - 1; }))
        << testing::PrintToString(session.screen());
}

}  // namespace
}  // namespace e2e
