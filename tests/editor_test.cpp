// The editor's operations on a virtual curses screen: the drawing of a
// text, the cursor's moves, and what a deletion and an insertion change.
#include "editor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "row_name.hpp"
#include "sample_text.hpp"
#include "test_support.hpp"

namespace {

using row_name::PrintTo;

using EditorDrawing = EditorScreen;

// Tests build a text into the fixture's editor, call an operation, then compare two records of the
// result: the stored lines with row and col, and the cells and cursor of curses. The two differ by
// the gutter, so text column 0 is screen column 5 while rows are equal. Row line_count, one past
// the last line, is the append row. Tests that set row or col directly leave curses' cursor behind
// until move_cursor places it.
TEST_F(EditorDrawing, SampleTextGetsGuttersAndStartsAtColumnFive) {
    build(SAMPLE_TEXT);
    ASSERT_EQ(editor.line_count, 3U);
    EXPECT_EQ(line_text(editor, 0), "this is some text to edit");
    EXPECT_EQ(line_text(editor, 1), "this is the second line");
    EXPECT_EQ(line_text(editor, 2), "and this is the third lol");
    EXPECT_EQ(editor.row, 0U);
    EXPECT_EQ(editor.col, 0U);
    EXPECT_FALSE(editor.insert_mode);

    EXPECT_EQ(screen_row(0), "1    this is some text to edit");
    EXPECT_EQ(screen_row(1), "2    this is the second line");
    EXPECT_EQ(screen_row(2), "3    and this is the third lol");
    EXPECT_EQ(screen_row(3), "");
    EXPECT_EQ(screen_cursor(), std::make_pair(3, 0)) << "drawing leaves the cursor below the text";
}

// Newlines alone make no lines, so "\n\n\n" must end like the empty text, with the cursor still at
// the origin.
TEST_F(EditorDrawing, NoLinesDrawNothing) {
    for (const char* text : {"", "\n", "\n\n\n"}) {
        Editor empty = editor_from(text);
        EXPECT_EQ(empty.line_count, 0U);
        EXPECT_EQ(empty.row, 0U);
        EXPECT_EQ(empty.col, 0U);
        editor_dealloc(&empty);
        EXPECT_EQ(screen_row(0), "");
        EXPECT_EQ(screen_cursor(), std::make_pair(0, 0));
    }
    Editor fresh = new_editor();
    EXPECT_EQ(fresh.line_count, 0U);
    editor_dealloc(&fresh);
}

TEST_F(EditorDrawing, FiveDigitLineNumberShowsItsFirstFour) {
    constexpr int LINE_TOTAL = 10000;
    // Drawing ends with the cursor one row below the last line, so 10000 lines need row 10000 as
    // well.
    open_screen(LINE_TOTAL + 1, 20);  // tall enough for every line
    std::string text;
    for (int i = 0; i < LINE_TOTAL; ++i) text += "ab\n";
    build(text.c_str());
    ASSERT_EQ(editor.line_count, 10000U);
    EXPECT_EQ(screen_row(0), "1    ab");
    EXPECT_EQ(screen_row(9998), "9999 ab");
    // The number has four columns before the blank: 9999 fills them, and 10000 loses its last
    // digit rather than pushing the text off column 5.
    EXPECT_EQ(screen_row(9999), "1000 ab");
}

// Cursor moves on the sample text: lines of 25, 23 and 25 bytes, append row 3.
struct MoveCase {
    const char* name;
    std::uint32_t row, col;
    // Positive dx goes right and positive dy goes down.
    std::int32_t dx, dy;
    std::uint32_t to_row, to_col;
};

class EditorMove : public EditorScreen, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(EditorMove, FollowsTheRulesAndPlacesTheCursesCursor) {
    const MoveCase& c = GetParam();
    build(SAMPLE_TEXT);
    // Set behind curses' back: its cursor still stands at (3, 0) from drawing, so even a move that
    // changes nothing must place it for the last check to pass.
    editor.row = c.row;
    editor.col = c.col;
    move_cursor(&editor, c.dx, c.dy);
    EXPECT_EQ(editor.row, c.to_row);
    EXPECT_EQ(editor.col, c.to_col);
    EXPECT_EQ(screen_cursor(), std::make_pair(static_cast<int>(c.to_row), static_cast<int>(c.to_col) + 5));
}

// A vertical move is tried first, and dx counts only when that is refused: from (0, 3), dx 1 with
// dy -1 ends at column 4, but with dy 1 it ends at (1, 3). A target past the append row is refused
// too, as row 6 is here. Going down cuts the column to the new line's length, 25 to 23, and the
// old column is not remembered for the next move.
INSTANTIATE_TEST_SUITE_P(Rules, EditorMove,
                         ::testing::Values(MoveCase{"DownKeepsColumn", 0, 3, 0, 1, 1, 3},
                                           MoveCase{"DownClampsToShorterLine", 0, 25, 0, 1, 1, 23},
                                           MoveCase{"DownKeepsNoGoalColumn", 1, 23, 0, 1, 2, 23},
                                           MoveCase{"DownFromLastLineToAppendRow", 2, 10, 0, 1, 3, 0},
                                           MoveCase{"DownOnAppendRowDoesNothing", 3, 0, 0, 1, 3, 0},
                                           MoveCase{"UpOnRowZeroDoesNothing", 0, 7, 0, -1, 0, 7},
                                           MoveCase{"UpFromAppendRow", 3, 0, 0, -1, 2, 0},
                                           MoveCase{"RightWithinLine", 0, 4, 1, 0, 0, 5},
                                           MoveCase{"RightAtEndWrapsToNextLine", 0, 25, 1, 0, 1, 0},
                                           MoveCase{"RightAtEndOfLastLineToAppendRow", 2, 25, 1, 0, 3, 0},
                                           MoveCase{"RightOnAppendRowDoesNothing", 3, 0, 1, 0, 3, 0},
                                           MoveCase{"LeftWithinLine", 1, 5, -1, 0, 1, 4},
                                           MoveCase{"LeftAtStartOfRowZeroDoesNothing", 0, 0, -1, 0, 0, 0},
                                           MoveCase{"LeftAtStartGoesToEndOfRowAbove", 2, 0, -1, 0, 1, 23},
                                           MoveCase{"LeftOnAppendRowGoesToEndOfLastLine", 3, 0, -1, 0, 2, 25},
                                           MoveCase{"RefusedVerticalFallsToHorizontal", 0, 3, 1, -1, 0, 4},
                                           MoveCase{"VerticalIgnoresDx", 0, 3, 1, 1, 1, 3},
                                           MoveCase{"TooFarDownIsHorizontalWithZeroDx", 1, 3, 0, 5, 1, 3},
                                           MoveCase{"NothingMoves", 1, 3, 0, 0, 1, 3}),
                         RowName{});

using EditorDelete = EditorScreen;

TEST_F(EditorDelete, MidLineRemovesByteOnTextAndScreen) {
    build(SAMPLE_TEXT);
    move_cursor(&editor, 5, 0);  // on the "i" of "is"
    delchar(&editor);
    EXPECT_EQ(line_text(editor, 0), "this s some text to edit");
    EXPECT_EQ(screen_row(0), "1    this s some text to edit");
    EXPECT_EQ(screen_cursor(), std::make_pair(0, 10)) << "the cursor stays";
    EXPECT_EQ(editor.col, 5U);
}

TEST_F(EditorDelete, AtEndOfLineKeepsTextButDeletesScreenCell) {
    build(SAMPLE_TEXT);
    editor.row = 1;
    editor.col = 23;
    // A move by nothing brings curses' cursor to the row and col just set.
    move_cursor(&editor, 0, 0);
    // A stray cell past the text shows that the screen cell is deleted anyway.
    mvwaddstr(stdscr, 1, 28, "XY");
    // Writing "XY" left the cursor behind the Y; back on column 28, the deletion takes the X and
    // pulls the Y into its place.
    wmove(stdscr, 1, 28);
    delchar(&editor);
    EXPECT_EQ(line_text(editor, 1), "this is the second line");
    EXPECT_EQ(screen_row(1), "2    this is the second lineY");
    EXPECT_EQ(line_text(editor, 2), "and this is the third lol") << "no lines are joined";
}

TEST_F(EditorDelete, OnAppendRowChangesNoTextAndAppendsNoLine) {
    build(SAMPLE_TEXT);
    editor.row = 3;
    // An append would write its trace to standard error, so silence here shows that none was
    // begun.
    const std::string trace = captured(stderr, [&] { delchar(&editor); });
    EXPECT_EQ(editor.line_count, 3U);
    EXPECT_EQ(trace, "");
}

// Three deletions for two bytes: the third meets a line that is already empty and must leave both
// it and the row below alone.
TEST_F(EditorDelete, EmptiedLineStaysOnItsRow) {
    build("ab\ncd");
    move_cursor(&editor, 0, 0);
    delchar(&editor);
    delchar(&editor);
    delchar(&editor);
    ASSERT_EQ(editor.line_count, 2U);
    EXPECT_EQ(str_len(&editor.lines[0]), 0U);
    EXPECT_EQ(screen_row(0), "1");
    EXPECT_EQ(screen_row(1), "2    cd");
}

using EditorInsert = EditorScreen;

TEST_F(EditorInsert, MidLineShiftsScreenRowAndAdvancesCursor) {
    build(SAMPLE_TEXT);
    // Down and right are separate calls because a vertical move that succeeds ignores dx.
    move_cursor(&editor, 0, 1);
    move_cursor(&editor, 4, 0);
    addchar(&editor, '!');
    EXPECT_EQ(line_text(editor, 1), "this! is the second line");
    EXPECT_EQ(screen_row(1), "2    this! is the second line");
    EXPECT_EQ(editor.col, 5U);
    EXPECT_EQ(screen_cursor(), std::make_pair(1, 10));
}

TEST_F(EditorInsert, OnAppendRowWritesTraceAndAddsLine) {
    build(SAMPLE_TEXT);
    editor.row = 3;
    const std::string trace = captured(stderr, [&] { addchar(&editor, 'x'); });
    // The sizes are listed after the new line is added but before the byte goes in, hence the
    // closing "size: 0".
    EXPECT_EQ(trace, "buffer full\nsize: 25\nsize: 23\nsize: 25\nsize: 0\nok!");
    // 12 bytes for the first line, 3 times 9 for the two-digit sizes, 8 for "size: 0" and 3 for
    // "ok!", which no newline follows.
    EXPECT_EQ(trace.size(), 50U);
    ASSERT_EQ(editor.line_count, 4U);
    EXPECT_EQ(line_text(editor, 3), "x");
    EXPECT_EQ(editor.row, 3U);
    EXPECT_EQ(editor.col, 1U);
    EXPECT_EQ(screen_cursor(), std::make_pair(3, 6));
    EXPECT_EQ(screen_row(3), "     x") << "the appended line has a blank gutter";
}

TEST_F(EditorInsert, LaterAppendsListEveryLineAndOnlyOnTheAppendRow) {
    build(SAMPLE_TEXT);
    editor.row = 3;
    quietly([&] { addchar(&editor, 'x'); });
    EXPECT_EQ(captured(stderr, [&] { addchar(&editor, 'y'); }), "") << "the cursor is on the new line";
    // The cursor stands at the end of "xy", so one step right wraps to the new append row.
    move_cursor(&editor, 1, 0);
    ASSERT_EQ(editor.row, 4U);
    const std::string trace = captured(stderr, [&] { addchar(&editor, 'z'); });
    EXPECT_EQ(trace, "buffer full\nsize: 25\nsize: 23\nsize: 25\nsize: 2\nsize: 0\nok!");
    EXPECT_EQ(editor.line_count, 5U);
    EXPECT_EQ(line_text(editor, 4), "z");
}

// With no lines, row 0 equals line_count and is itself the append row.
TEST_F(EditorInsert, FirstByteOfEmptyEditorBecomesLineZero) {
    build("");
    const std::string trace = captured(stderr, [&] { addchar(&editor, 'a'); });
    EXPECT_EQ(trace, "buffer full\nsize: 0\nok!");
    ASSERT_EQ(editor.line_count, 1U);
    EXPECT_EQ(line_text(editor, 0), "a");
    EXPECT_EQ(editor.row, 0U);
    EXPECT_EQ(editor.col, 1U);
}

TEST_F(EditorInsert, NewlineAndControlBytesStayInTheLine) {
    build(SAMPLE_TEXT);
    // Each byte goes in at the cursor, which then steps past it, so the five end up before the
    // text in the order typed.
    for (const char byte : {'\n', '\r', '\x7f', '\x08', '\x03'}) addchar(&editor, byte);
    EXPECT_EQ(editor.line_count, 3U);
    EXPECT_EQ(line_text(editor, 0), "\n\r\x7f\x08\x03this is some text to edit");
    EXPECT_EQ(editor.col, 5U);
}

TEST_F(EditorInsert, HighBytesAreInsertedAsTheirValue) {
    build("ab");
    addchar(&editor, static_cast<char>(0xe9));
    // Split in two because a and b are hex digits, which the escape would otherwise take in.
    EXPECT_EQ(line_text(editor, 0),
              "\xe9"
              "ab");
    EXPECT_EQ(editor.col, 1U);
}

TEST_F(EditorInsert, LineAtItsLongestTakesNoMoreAndTheScreenStays) {
    // Only the length is looked at before the refusal, so a small buffer
    // stands in for a line of the longest length.
    char buffer[4] = {'a', 'b', '\0', '\0'};
    // Length and capacity are equal, so there is no spare room, and one byte more would not fit
    // the signed 32-bit capacity.
    DynStr longest{STR_MAX_LEN, static_cast<std::int32_t>(STR_MAX_LEN), buffer};
    // One line, with the cursor at row 0, column 1. The line and its buffer are on the stack, so
    // this editor must not go to editor_dealloc.
    Editor full{1, 0, 1, true, &longest};
    mvwaddstr(stdscr, 0, 0, "1    ab");
    move_cursor(&full, 0, 0);
    const std::string trace = captured(stderr, [&] { addchar(&full, 'x'); });
    EXPECT_EQ(longest.len, STR_MAX_LEN);
    // The same pointer shows that the buffer was not reallocated before the refusal.
    EXPECT_EQ(longest.data, buffer);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(full.line_count, 1U);
    EXPECT_EQ(full.col, 1U);
    EXPECT_EQ(screen_row(0), "1    ab");
    EXPECT_EQ(screen_cursor(), std::make_pair(0, 6));
    EXPECT_EQ(trace, "");
}

TEST_F(EditorInsert, FullLineGrowsByOneByte) {
    build("abc");
    // The growth below is tested only if the line starts with no spare room.
    ASSERT_EQ(editor.lines[0].cap, 3);
    editor.col = 3;
    addchar(&editor, 'd');
    EXPECT_EQ(editor.lines[0].cap, 4);
    EXPECT_EQ(line_text(editor, 0), "abcd");
    // Index 4 equals the capacity: the terminator is not counted in cap, so the buffer holds one
    // byte more than cap says.
    EXPECT_EQ(to_chars(&editor.lines[0])[4], '\0');
}

}  // namespace
