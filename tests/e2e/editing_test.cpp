// The editor as a user meets it at a terminal: keys in, screen and streams out.
// "Escape" then "q" need no wait between them: key_reading_test.cpp says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../row_name.hpp"
#include "../waiting.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using row_name::PrintTo;

using Keys = std::vector<std::string>;

[[nodiscard]] Keys repeat(const std::string& key, std::size_t count) { return Keys(count, key); }

[[nodiscard]] Keys operator+(Keys first, const Keys& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<std::int32_t> SAMPLE_SIZES = {25, 23, 25};

TEST(Startup, ShowsTheSampleTextWithTheCursorOnItsFirstByte) {
    const TmuxSession session;
    EXPECT_TRUE(at_startup_screen(session));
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

class InertKeysTest : public testing::TestWithParam<InertKeys> {};

TEST_P(InertKeysTest, ChangeNothing) {
    const InertKeys& param = GetParam();
    const TmuxSession session;
    ASSERT_TRUE(at_startup_screen(session));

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

TEST(InsertMode, TypesTheLettersThatActInNormalMode) {
    const TmuxSession session;
    ASSERT_TRUE(at_startup_screen(session));

    session.send_keys({"i", "i", "q"});

    Screen expected = startup_screen();
    expected.rows[0] = "1    iqthis is some text to edit";
    expected.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
}

TEST(InsertMode, WindowResizeTypesNothing) {
    const TmuxSession session;
    ASSERT_TRUE(at_startup_screen(session));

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

class CursorMoveTest : public testing::TestWithParam<CursorMove> {};

TEST_P(CursorMoveTest, LandsWhereTheNextByteIsTyped) {
    const CursorMove& param = GetParam();
    const TmuxSession session;
    ASSERT_TRUE(at_startup_screen(session));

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

class EditTest : public testing::TestWithParam<Edit> {};

TEST_P(EditTest, ChangesScreenAndText) {
    const Edit& param = GetParam();
    const TmuxSession session;
    ASSERT_TRUE(at_startup_screen(session));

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

class TypedByteTest : public testing::TestWithParam<TypedByte> {};

TEST_P(TypedByteTest, GoesIntoTheLineAsOneByte) {
    const TypedByte& param = GetParam();
    const TmuxSession session;
    ASSERT_TRUE(at_startup_screen(session));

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
    ASSERT_TRUE(at_startup_screen(session));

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
    ASSERT_TRUE(at_startup_screen(session));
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
    ASSERT_TRUE(at_startup_screen(session));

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

}  // namespace
}  // namespace e2e
