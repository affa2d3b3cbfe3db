// The editor as a user meets it at a terminal: keys in, screen and streams out.
//
// About Escape: curses holds a lone Escape for a moment (ESCDELAY, set low)
// to see whether a key sequence follows, and joins bytes into one key only
// when they spell a sequence of the terminal description; the editor reads a
// control sequence that the description does not name (ESC [ ..., ESC O and
// a byte) whole. No sequence begins with Escape followed by a letter other
// than O, so "Escape" then "q" reach the program as two keys however close
// together they arrive, and no wait is needed between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../row_name.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using Keys = std::vector<std::string>;

[[nodiscard]] Keys repeat(const std::string& key, std::size_t count) { return Keys(count, key); }

[[nodiscard]] Keys operator+(Keys first, const Keys& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<std::int32_t> SAMPLE_SIZES = {25, 23, 25};

TEST(Startup, ShowsTheSampleTextWithTheCursorOnItsFirstByte) {
    const TmuxSession session;
    EXPECT_EQ(session.wait_for_screen(startup_screen()), startup_screen());
    EXPECT_EQ(session.error_output(), "");
}

// Keys that must leave text, cursor and mode alone. After them "i" and "x"
// go in: the x must land on the first byte, which it does only if nothing
// before it moved the cursor, changed the text or left the expected mode.
struct InertKeys {
    const char* name;
    bool in_insert_mode;
    Keys keys;
};

void PrintTo(const InertKeys& param, std::ostream* out) { *out << param.name; }

class InertKeysTest : public testing::TestWithParam<InertKeys> {};

TEST_P(InertKeysTest, ChangeNothing) {
    const InertKeys& param = GetParam();
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys(param.in_insert_mode ? Keys{"i"} + param.keys + Keys{"x"}
                                           : param.keys + Keys{"i", "x"});

    const Screen expected = startup_screen_with_byte(0, 0, 'x');
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InertKeysTest,
    testing::Values(InertKeys{"NormalArrows", false, {"Up", "Down", "Left", "Right", "Down", "Right"}},
                    InertKeys{"NormalBackspaceAndDelete", false, {"BSpace", "DC"}},
                    InertKeys{"NormalEscape", false, {"Escape"}},
                    InertKeys{"NormalCapitalIAndQ", false, {"I", "Q"}}, InertKeys{"NormalW", false, {"w"}},
                    InertKeys{"NormalInterruptByte", false, {"C-c"}},
                    InertKeys{"NormalOtherLetters",
                              false,
                              {"a", "b", "c", "d", "e", "f", "g", "h", "j", "k", "l", "m", "n", "o", "p", "r",
                               "s", "t", "u", "v", "x", "y", "z", "A", "B", "C", "D", "E", "F", "G", "H", "J",
                               "K", "L", "M", "N", "O", "P", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"}},
                    InertKeys{"InsertHome", true, {"Home"}}, InertKeys{"InsertEnd", true, {"End"}},
                    InertKeys{"InsertPageUp", true, {"PPage"}}, InertKeys{"InsertPageDown", true, {"NPage"}},
                    InertKeys{"InsertF1", true, {"F1"}}),
    RowName{});

// The keypad in keypad-transmit mode sends its own sequences. xterm's
// description names them as keypad keys, vt100's and putty's some of them as
// function keys; tmux's and screen's name none, so unless the editor teaches
// curses, they would read as keys that type nothing.
class KeypadTest : public testing::TestWithParam<const char*> {};

TEST_P(KeypadTest, EnterTypesNothingAndEveryOtherKeyTypesItsCharacter) {
    SessionOptions options;
    options.term = GetParam();
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys({"i", "KPEnter", "KP1", "KP2", "KP3", "KP4", "KP5", "KP6", "KP7", "KP8", "KP9", "KP0",
                       "KP.", "KP+", "KP-", "KP*", "KP/", "KPEnter", "x"});

    Screen expected = startup_screen();
    const std::string typed = "1234567890.+-*/x";
    expected.rows[0].insert(5, typed);
    expected.cursor_col = 5 + static_cast<std::int32_t>(typed.size());
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);  // no Escape reached normal mode's q
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeypadTest,
                         testing::Values("xterm-256color", "tmux-256color", "screen-256color", "vt100",
                                         "putty-256color"),
                         [](const testing::TestParamInfo<const char*>& case_info) {
                             std::string name = case_info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Special keys under each terminal description, as tmux sends them whatever
// the description says. Each key comes between an "a" and a "b" typed in
// insert mode: a key that did not stay one key that types nothing would leave
// insert mode (and the b would not land), or type a stray byte.
struct TermKey {
    std::string term;
    std::string key;  // by its tmux name
};

void PrintTo(const TermKey& param, std::ostream* out) { *out << param.term << " " << param.key; }

class TermKeyTest : public testing::TestWithParam<TermKey> {};

TEST_P(TermKeyTest, TypesNothingAndStaysInInsertMode) {
    const TermKey& param = GetParam();
    SessionOptions options;
    options.term = param.term;
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys({"i", "a"});
    const Screen typed_a = startup_screen_with_byte(0, 0, 'a');
    ASSERT_EQ(session.wait_for_screen(typed_a), typed_a);
    session.send_keys({param.key, "b"});

    Screen expected = startup_screen();
    expected.rows[0] = "1    abthis is some text to edit";
    expected.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
    EXPECT_EQ(session.error_output(), "");
}

[[nodiscard]] std::vector<TermKey> term_keys() {
    std::vector<TermKey> cases;
    for (const char* term : {"tmux-256color", "xterm-256color", "screen-256color", "screen", "xterm", "linux",
                             "vt220", "rxvt-unicode-256color"}) {
        for (const char* key : {"Home", "End", "PPage", "NPage", "IC", "F1", "F5", "F12", "C-Right", "S-Up",
                                "M-Left", "S-F3", "BTab"}) {
            cases.push_back({term, key});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Terminals, TermKeyTest, testing::ValuesIn(term_keys()),
                         [](const testing::TestParamInfo<TermKey>& case_info) {
                             std::string name = case_info.param.term + "_" + case_info.param.key;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A key's sequence written in two parts, the second once the program has
// read the first, as over a slow link. vt100's description names no key that
// starts with ESC [, so curses waits for nothing after those two bytes and
// hands over an Escape: the rest is the editor's own to wait for.
struct SplitSequence {
    const char* name;
    std::string first;
    std::string rest;
};

void PrintTo(const SplitSequence& param, std::ostream* out) { *out << param.name; }

class SplitSequenceTest : public testing::TestWithParam<SplitSequence> {};

TEST_P(SplitSequenceTest, IsStillOneKeyThatTypesNothing) {
    const SplitSequence& param = GetParam();
    SessionOptions options;
    options.term = "vt100";
    options.escape_delay_ms = 60'000;  // the rest comes long before; only a failing test waits
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());
    session.send_keys({"i", "a"});
    const Screen typed_a = startup_screen_with_byte(0, 0, 'a');
    ASSERT_EQ(session.wait_for_screen(typed_a), typed_a);

    const std::int64_t read_before = session.program_read_bytes();
    session.send_bytes(param.first);
    ASSERT_TRUE(wait_until([&] {
        return session.program_read_bytes() >= read_before + static_cast<std::int64_t>(param.first.size());
    }));
    session.send_bytes(param.rest);
    session.send_keys({"b"});

    Screen expected = startup_screen();
    expected.rows[0] = "1    abthis is some text to edit";
    expected.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Sequences, SplitSequenceTest,
                         testing::Values(SplitSequence{"CsiAfterItsIntroducer", "\033[", "1~"},
                                         SplitSequence{"CsiBeforeItsFinalByte", "\033[1;5", "C"},
                                         SplitSequence{"Ss3AfterItsIntroducer", "\033O", "H"},
                                         SplitSequence{"LinuxConsoleKeyBeforeItsLetter", "\033[[", "A"}),
                         RowName{});

TEST(Escape, AloneIsEscapeAndTheKeysAfterTheDelayAreTheirOwn) {
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());
    session.send_keys({"i", "a"});
    const Screen typed_a = startup_screen_with_byte(0, 0, 'a');
    ASSERT_EQ(session.wait_for_screen(typed_a), typed_a);

    const std::int64_t read_before = session.program_read_bytes();
    session.send_keys({"Escape"});
    // Taken, and the delay over: the editor waits for the next key again.
    ASSERT_TRUE(wait_until([&] {
        return session.program_read_bytes() > read_before && session.program_waiting_without_timeout();
    }));
    // In normal mode "[" and "A" do nothing and "i" enters insert mode; read
    // with the Escape as one sequence, they would leave "i" to be typed.
    session.send_keys({"[", "A", "i", "b"});

    Screen expected = startup_screen();
    expected.rows[0] = "1    abthis is some text to edit";
    expected.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
}

TEST(Escape, AndQInOneWriteQuit) {
    const TmuxSession session;
    ASSERT_TRUE(start_editing(session));

    session.send_bytes("\033q");  // what Alt+q sends

    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_EQ(session.error_output(), "");
}

TEST(InsertMode, TypesTheLettersThatActInNormalMode) {
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys({"i", "i", "q"});

    Screen expected = startup_screen();
    expected.rows[0] = "1    iqthis is some text to edit";
    expected.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
}

TEST(InsertMode, WindowResizeTypesNothing) {
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys({"i"});
    session.resize(100, 30);
    session.resize(60, 12);
    session.send_keys({"x"});

    const Screen expected = startup_screen_with_byte(0, 0, 'x');
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.error_output(), "");
}

// Each case moves in insert mode from the first byte, then types "x": the x
// shows where the last key left the cursor.
struct CursorMove {
    const char* name;
    Keys keys;
    std::int32_t row;
    std::int32_t col;
};

void PrintTo(const CursorMove& param, std::ostream* out) { *out << param.name; }

class CursorMoveTest : public testing::TestWithParam<CursorMove> {};

TEST_P(CursorMoveTest, LandsWhereTheNextByteIsTyped) {
    const CursorMove& param = GetParam();
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys(Keys{"i"} + param.keys + Keys{"x"});

    const Screen expected = startup_screen_with_byte(param.row, param.col, 'x');
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    // Only a byte typed on the row past the last line appends one.
    EXPECT_EQ(session.error_output(), param.row == 3 ? append_trace({25, 23, 25, 0}) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Moves, CursorMoveTest,
    testing::Values(
        CursorMove{"RightAtEndOfLineWrapsToNextLine", repeat("Right", 26), 1, 0},
        CursorMove{"RightAtEndOfLastLineGoesToAppendRow", Keys{"Down", "Down"} + repeat("Right", 26), 3, 0},
        CursorMove{"RightOnAppendRowDoesNothing", repeat("Down", 3) + Keys{"Right"}, 3, 0},
        CursorMove{"LeftAtStartOfFirstLineDoesNothing", {"Left"}, 0, 0},
        CursorMove{"LeftAtStartOfLaterLineGoesToEndOfLineAbove", {"Down", "Left"}, 0, 25},
        CursorMove{"LeftOnAppendRowGoesToEndOfLastLine", repeat("Down", 3) + Keys{"Left"}, 2, 25},
        CursorMove{"UpOnFirstLineDoesNothing", {"Right", "Right", "Up"}, 0, 2},
        CursorMove{"DownFromLastLineGoesToColumnZeroOfAppendRow",
                   Keys{"Down", "Down"} + repeat("Right", 5) + Keys{"Down"}, 3, 0},
        CursorMove{"DownOnAppendRowDoesNothing", repeat("Down", 4), 3, 0},
        CursorMove{"UpFromAppendRowGoesToColumnZeroOfLastLine", repeat("Down", 3) + Keys{"Up"}, 2, 0},
        CursorMove{"DownOntoShorterLineStopsAtItsEnd", repeat("Right", 25) + Keys{"Down"}, 1, 23},
        CursorMove{"FurtherDownKeepsTheShortenedColumn", repeat("Right", 25) + Keys{"Down", "Down"}, 2, 23}),
    RowName{});

// Each case edits in insert mode from the first byte. The text itself is then
// read from the trace of an append, which lists every line's length. tmux
// sends BSpace as byte 127, which the terminal description names as the
// Backspace key, so it arrives as KEY_BACKSPACE.
struct Edit {
    const char* name;
    Keys keys;
    std::vector<std::string> rows;
    std::int32_t cursor_row;
    std::int32_t cursor_col;
    std::vector<std::int32_t> sizes;
};

void PrintTo(const Edit& param, std::ostream* out) { *out << param.name; }

class EditTest : public testing::TestWithParam<Edit> {};

TEST_P(EditTest, ChangesScreenAndText) {
    const Edit& param = GetParam();
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys(Keys{"i"} + param.keys);
    const Screen expected{param.rows, param.cursor_row, param.cursor_col};
    EXPECT_EQ(session.wait_for_screen(expected), expected);

    // The append writes its trace before the screen is brought up to date, so
    // only the appended z tells that the screen shows every key taken.
    session.send_keys(repeat("Down", 3) + Keys{"z"});
    Screen appended{param.rows, 3, 6};
    appended.rows.emplace_back("     z");
    EXPECT_EQ(session.wait_for_screen(appended), appended);
    std::vector<std::int32_t> sizes = param.sizes;
    sizes.push_back(0);
    EXPECT_EQ(session.wait_for_error_output(append_trace(sizes)), append_trace(sizes));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditTest,
    testing::Values(Edit{"BackspaceAtStartOfTextDeletesFirstByte",
                         {"BSpace"},
                         {"1    his is some text to edit", "2    this is the second line",
                          "3    and this is the third lol"},
                         0,
                         5,
                         {24, 23, 25}},
                    Edit{"BackspaceMidLineDeletesByteBeforeCursor",
                         {"Right", "Right", "Right", "BSpace"},
                         {"1    ths is some text to edit", "2    this is the second line",
                          "3    and this is the third lol"},
                         0,
                         7,
                         {24, 23, 25}},
                    Edit{"BackspaceAtStartOfLaterLineOnlyMovesUp",
                         {"Down", "BSpace"},
                         startup_screen().rows,
                         0,
                         30,
                         SAMPLE_SIZES},
                    Edit{"BackspaceOnAppendRowOnlyMovesUp", repeat("Down", 3) + Keys{"BSpace"},
                         startup_screen().rows, 2, 30, SAMPLE_SIZES},
                    Edit{"DeleteMidLineDeletesByteUnderCursor",
                         {"Right", "Right", "Right", "DC"},
                         {"1    thi is some text to edit", "2    this is the second line",
                          "3    and this is the third lol"},
                         0,
                         8,
                         {24, 23, 25}},
                    Edit{"DeleteAtEndOfLineDeletesNothingAndJoinsNothing", repeat("Right", 25) + Keys{"DC"},
                         startup_screen().rows, 0, 30, SAMPLE_SIZES},
                    Edit{"DeleteOnAppendRowAppendsNothing", repeat("Down", 3) + Keys{"DC"},
                         startup_screen().rows, 3, 5, SAMPLE_SIZES},
                    Edit{"LineEmptiedByDeletesStays",
                         Keys{"Down"} + repeat("DC", 23),
                         {"1    this is some text to edit", "2", "3    and this is the third lol"},
                         1,
                         5,
                         {25, 0, 25}}),
    RowName{});

// Bytes typed after the first byte of the text; curses shows a control byte
// its own way, so the byte is told by the cursor and the line's length.
struct TypedByte {
    const char* name;
    Keys key;           // by its tmux name
    std::string bytes;  // or as raw bytes
};

void PrintTo(const TypedByte& param, std::ostream* out) { *out << param.name; }

class TypedByteTest : public testing::TestWithParam<TypedByte> {};

TEST_P(TypedByteTest, GoesIntoTheLineAsOneByte) {
    const TypedByte& param = GetParam();
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys({"i", "Right"});
    if (param.key.empty()) {
        session.send_bytes(param.bytes);
    } else {
        session.send_keys(param.key);
    }
    // The lines below stay put.
    Screen seen;
    EXPECT_TRUE(wait_until([&] {
        seen = session.screen();
        return seen.cursor_row == 0 && seen.cursor_col == 7 && seen.rows.size() == 3 &&
               seen.rows[0].starts_with("1    t") && seen.rows[1] == startup_screen().rows[1] &&
               seen.rows[2] == startup_screen().rows[2];
    })) << testing::PrintToString(seen);

    session.send_keys(repeat("Down", 3) + Keys{"z"});
    EXPECT_EQ(session.wait_for_error_output(append_trace({26, 23, 25, 0})), append_trace({26, 23, 25, 0}));
}

INSTANTIATE_TEST_SUITE_P(InsertMode, TypedByteTest,
                         testing::Values(TypedByte{"EnterIsTypedIntoTheLine", {"Enter"}, ""},
                                         TypedByte{"ZeroByte", {}, std::string(1, '\0')},
                                         TypedByte{"ByteFF", {}, "\xff"}),
                         RowName{});

TEST(Append, TypingOnTheRowPastTheTextAppendsALine) {
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys({"i", "Down", "Down", "Down", "a"});

    const Screen expected = startup_screen_with_byte(3, 0, 'a');
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    const std::string trace = session.error_output();
    EXPECT_EQ(trace, "buffer full\nsize: 25\nsize: 23\nsize: 25\nsize: 0\nok!");
    EXPECT_EQ(trace.size(), 50U);
}

class SecondAppendTest : public testing::TestWithParam<const char*> {};

TEST_P(SecondAppendTest, ListsTheLinesAsTheyAreThen) {
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());
    session.send_keys({"i", "Down", "Down", "Down", "a"});
    ASSERT_EQ(session.wait_for_screen(startup_screen_with_byte(3, 0, 'a')),
              startup_screen_with_byte(3, 0, 'a'));

    session.send_keys({GetParam(), "b"});

    Screen expected = startup_screen_with_byte(3, 0, 'a');
    expected.rows.emplace_back("     b");
    expected.cursor_row = 4;
    expected.cursor_col = 6;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.error_output(), append_trace({25, 23, 25, 0}) + append_trace({25, 23, 25, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Append, SecondAppendTest, testing::Values("Right", "Down"));

TEST(Quit, EscapeThenQEndsWithStatusZeroAndGivesTheTerminalBack) {
    const TmuxSession session;
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys({"i", "x", "Escape", "q"});

    EXPECT_EQ(session.wait_for_exit(), 0);
    // The program is gone and the terminal back on the screen it had before,
    // which held no text of the editor.
    Screen seen;
    EXPECT_TRUE(wait_until([&] {
        if (!session.pane_dead()) {
            return false;
        }
        seen = session.screen();
        return std::none_of(seen.rows.begin(), seen.rows.end(),
                            [](const std::string& row) { return row.find("this is") != std::string::npos; });
    })) << testing::PrintToString(seen);
    EXPECT_EQ(session.error_output(), "");
}

// Keys that each change the screen, so that a key-by-key run can wait for
// every one. A model of the line lengths and the cursor picks the keys and
// tells where each leaves the cursor; the screens come from the program.
class BurstScript {
  public:
    static constexpr std::uint32_t MAX_LINE_LENGTH = 50;
    static constexpr std::uint32_t MAX_LINES = 12;

    struct Key {
        std::string bytes;
        // Where the cursor is shown once the key has been taken.
        std::int32_t cursor_row;
        std::int32_t cursor_col;
    };

    [[nodiscard]] std::vector<Key> keys(std::size_t byte_count) {
        std::minstd_rand random(20240611);
        std::vector<Key> keys;
        std::size_t bytes = 0;
        while (bytes < byte_count) {
            std::string key = next_key(random);
            if (!key.empty()) {
                bytes += key.size();
                keys.push_back(
                    {std::move(key), static_cast<std::int32_t>(row_), static_cast<std::int32_t>(col_) + 5});
            }
        }
        return keys;
    }

  private:
    [[nodiscard]] std::uint32_t line_count() const { return static_cast<std::uint32_t>(lengths_.size()); }
    [[nodiscard]] std::uint32_t length(std::uint32_t row) const {
        return row < line_count() ? lengths_[row] : 0;
    }

    void move_left() {
        if (col_ > 0) {
            --col_;
        } else if (row_ > 0) {
            --row_;
            col_ = length(row_);
        }
    }

    // An empty string when the drawn key would change nothing visible.
    [[nodiscard]] std::string next_key(std::minstd_rand& random) {
        const bool at_start = row_ == 0 && col_ == 0;
        const bool on_append_row = row_ == line_count();
        switch (random() % 8) {
            case 0:
            case 1:
            case 2: {
                if (on_append_row ? line_count() >= MAX_LINES : length(row_) >= MAX_LINE_LENGTH) {
                    return "";
                }
                if (on_append_row) {
                    lengths_.push_back(0);
                }
                ++lengths_[row_];
                ++col_;
                return std::string(1, static_cast<char>('a' + random() % 26));
            }
            case 3:
                if (on_append_row) {
                    return "";
                }
                if (col_ < length(row_)) {
                    ++col_;
                } else {
                    ++row_;
                    col_ = 0;
                }
                return "\033OC";
            case 4:
                if (at_start) {
                    return "";
                }
                move_left();
                return "\033OD";
            case 5:
                if (row_ == 0) {
                    return "";
                }
                --row_;
                col_ = std::min(col_, length(row_));
                return "\033OA";
            case 6:
                if (on_append_row) {
                    return "";
                }
                ++row_;
                col_ = std::min(col_, length(row_));
                return "\033OB";
            default:
                if (at_start && length(0) == 0) {
                    return "";
                }
                move_left();
                if (col_ < length(row_)) {
                    --lengths_[row_];
                }
                return "\177";
        }
    }

    std::vector<std::uint32_t> lengths_ = {25, 23, 25};
    std::uint32_t row_ = 0;
    std::uint32_t col_ = 0;
};

TEST(Burst, LeavesTheSameScreenAsTheSameKeysOneByOne) {
    const std::vector<BurstScript::Key> keys = BurstScript().keys(2000);
    std::string burst;
    for (const BurstScript::Key& key : keys) {
        burst += key.bytes;
    }

    const TmuxSession burst_session;
    const TmuxSession steady_session;
    ASSERT_EQ(burst_session.wait_for_screen(startup_screen()), startup_screen());
    ASSERT_EQ(steady_session.wait_for_screen(startup_screen()), startup_screen());
    burst_session.send_bytes("i" + burst);

    steady_session.send_keys({"i"});
    Screen before = steady_session.screen();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        steady_session.send_bytes(keys[i].bytes);
        Screen seen;
        ASSERT_TRUE(wait_until([&] {
            seen = steady_session.screen();
            return seen != before && seen.cursor_row == keys[i].cursor_row &&
                   seen.cursor_col == keys[i].cursor_col;
        })) << "key "
            << i << " was not taken as expected: " << testing::PrintToString(seen);
        before = seen;
    }

    // Both converge on their final screens; only a different outcome keeps them apart.
    Screen steady;
    Screen bursted;
    const bool same = wait_until([&] {
        steady = steady_session.screen();
        bursted = burst_session.screen();
        return steady == bursted && steady.cursor_row == keys.back().cursor_row &&
               steady.cursor_col == keys.back().cursor_col;
    });
    EXPECT_TRUE(same) << "one by one: " << testing::PrintToString(steady)
                      << "\nburst: " << testing::PrintToString(bursted);
    EXPECT_EQ(burst_session.error_output(), steady_session.error_output());
}

}  // namespace
}  // namespace e2e
