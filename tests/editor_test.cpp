/*
 * Drives the editor's drawing, moving, inserting and deleting against a curses screen, then
 * compares the text in memory with the cells shown. A test builds an editor from a text, calls
 * move_cursor, addchar or delchar, and reads back lines, screen rows and the curses cursor. Two
 * positions are in play: the editor's row and col, and the cursor of stdscr, which drawing leaves
 * below the text until a move brings them together. Parameterized suites run the same steps over
 * tables of moves, bytes, window widths and line lengths. The last suite sends the append trace
 * into a full pipe from a second thread and interrupts it with signals.
 */
#include "editor.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main.hpp"
#include "proc_file.hpp"
#include "row_name.hpp"
#include "test_support.hpp"
#include "window_widths.hpp"

namespace {

using EditorDrawing = EditorScreen;

// After the build the editor stands at row 0, col 0 while curses waits at row 3, col 0. Tests that
// check cells after an edit therefore move first, or place the curses cursor themselves.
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

TEST_F(EditorDrawing, NoLinesDrawNothing) {
    // A text of line feeds alone gives no lines, just as an empty one does, so empty lines of a
    // text are not kept. The screen is shared by the three rounds, so a round that drew or moved
    // anything would also show in the next.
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
    // One row more than there are lines, since drawing ends at the start of the row below the text
    // and the last line would otherwise scroll or have no such row.
    open_screen(LINE_TOTAL + 1, 20);  // tall enough for every line
    std::string text;
    for (int i = 0; i < LINE_TOTAL; ++i) text += "ab\n";
    build(text.c_str());
    ASSERT_EQ(editor.line_count, 10000U);
    EXPECT_EQ(screen_row(0), "1    ab");
    EXPECT_EQ(screen_row(9998), "9999 ab");
    EXPECT_EQ(screen_row(9999), "1000 ab");
}

// Cursor moves on the sample text: lines of 25, 23 and 25 bytes, append row 3.
struct MoveCase {
    const char* name;
    // The position before the move, set straight into the editor. A row equal to the line count, 3
    // here, is the append row, where col is 0.
    std::uint32_t row, col;
    std::int32_t dx, dy;
    std::uint32_t to_row, to_col;
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay beside the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class EditorMove : public EditorScreen, public ::testing::WithParamInterface<MoveCase> {};

// Row and col are set without touching curses, so the last check holds only if move_cursor places
// the cursor from the editor's position and not relative to where curses was.
// DownClampsToShorterLine goes from (0, 25) to (1, 23), which is screen column 23 + 5 = 28.
TEST_P(EditorMove, FollowsTheRulesAndPlacesTheCursesCursor) {
    const MoveCase& c = GetParam();
    build(SAMPLE_TEXT);
    editor.row = c.row;
    editor.col = c.col;
    move_cursor(&editor, c.dx, c.dy);
    EXPECT_EQ(editor.row, c.to_row);
    EXPECT_EQ(editor.col, c.to_col);
    EXPECT_EQ(screen_cursor(), std::make_pair(static_cast<int>(c.to_row), static_cast<int>(c.to_col) + 5));
}

// The vertical part is tried first, and it counts only when the target row lies between 0 and the
// append row; dx is then ignored. Otherwise the move is horizontal: from row 1 a dy of 5 aims at
// row 6, past append row 3, so with a dx of 0 nothing changes. A clamped column is not remembered,
// so going down from (1, 23) to the 25-byte line stays at 23.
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
    // This also brings the curses cursor up from below the text to column 5 + 5 = 10, where
    // delchar deletes the cell.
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
    // A move by nothing leaves row and col alone but puts the curses cursor at their place, here
    // (1, 28).
    move_cursor(&editor, 0, 0);
    // A stray cell past the text shows that the screen cell is deleted anyway.
    mvwaddstr(stdscr, 1, 28, "XY");
    // Writing "XY" left the cursor at column 30. It has to be back on the X, or the deletion would
    // miss both cells; with it there, the X goes and the Y slides into column 28.
    wmove(stdscr, 1, 28);
    delchar(&editor);
    EXPECT_EQ(line_text(editor, 1), "this is the second line");
    EXPECT_EQ(screen_row(1), "2    this is the second lineY");
    EXPECT_EQ(line_text(editor, 2), "and this is the third lol") << "no lines are joined";
}

TEST_F(EditorDelete, OnAppendRowChangesNoTextAndAppendsNoLine) {
    build(SAMPLE_TEXT);
    editor.row = 3;
    // The empty trace shows that a deletion on the append row does not take the path on which
    // addchar adds a line.
    const std::string trace = captured(stderr, [&] { delchar(&editor); });
    EXPECT_EQ(editor.line_count, 3U);
    EXPECT_EQ(trace, "");
}

TEST_F(EditorDelete, EmptiedLineStaysOnItsRow) {
    build("ab\ncd");
    // Drawing left the curses cursor below the text, so it is brought to the first byte before
    // cells are deleted.
    move_cursor(&editor, 0, 0);
    delchar(&editor);
    delchar(&editor);
    // The line has two bytes, so this third deletion meets an empty line. It must neither remove
    // the line nor pull the next one up.
    delchar(&editor);
    ASSERT_EQ(editor.line_count, 2U);
    EXPECT_EQ(str_len(&editor.lines[0]), 0U);
    EXPECT_EQ(screen_row(0), "1");
    EXPECT_EQ(screen_row(1), "2    cd");
}

using EditorInsert = EditorScreen;

TEST_F(EditorInsert, MidLineShiftsScreenRowAndAdvancesCursor) {
    build(SAMPLE_TEXT);
    move_cursor(&editor, 0, 1);
    // Down and right take two calls, since a vertical move that succeeds ignores dx.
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
    // Existing lines are listed first, then the new one with size 0, because the trace is written
    // before the byte goes in. The length is 12 for "buffer full", 3 times 9 for the old lines, 8
    // for the new one and 3 for "ok!", 50 in all; no line feed ends it.
    EXPECT_EQ(trace, "buffer full\nsize: 25\nsize: 23\nsize: 25\nsize: 0\nok!");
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
    // The new line is "xy" and the cursor is at its end, so one step right leads to the append
    // row, now row 4. The next trace lists that line with size 2.
    move_cursor(&editor, 1, 0);
    ASSERT_EQ(editor.row, 4U);
    const std::string trace = captured(stderr, [&] { addchar(&editor, 'z'); });
    EXPECT_EQ(trace, "buffer full\nsize: 25\nsize: 23\nsize: 25\nsize: 2\nsize: 0\nok!");
    EXPECT_EQ(editor.line_count, 5U);
    EXPECT_EQ(line_text(editor, 4), "z");
}

// With no lines, row 0 equals the line count, so the start position is already the append row and
// no move is needed.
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
    // Each byte goes in at col 0 to 4 in turn. A line feed typed this way does not split the line,
    // unlike one in the text given to build.
    for (const char byte : {'\n', '\r', '\x7f', '\x08', '\x03'}) addchar(&editor, byte);
    EXPECT_EQ(editor.line_count, 3U);
    EXPECT_EQ(line_text(editor, 0), "\n\r\x7f\x08\x03this is some text to edit");
    EXPECT_EQ(editor.col, 5U);
}

TEST_F(EditorInsert, HighBytesAreInsertedAsTheirValue) {
    build("ab");
    addchar(&editor, static_cast<char>(0xe9));
    // The literal is in two pieces because a and b are hex digits and would otherwise be read as
    // part of the escape.
    EXPECT_EQ(line_text(editor, 0),
              "\xe9"
              "ab");
    EXPECT_EQ(editor.col, 1U);
}

TEST_F(EditorInsert, LineAtItsLongestTakesNoMoreAndTheScreenStays) {
    // Only the length is looked at before the refusal, so a small buffer
    // stands in for a line of the longest length.
    char buffer[4] = {'a', 'b', '\0', '\0'};
    // Line and buffer live on the stack, so this editor must not be handed to editor_dealloc, and
    // the refusal has to come before any attempt to grow the buffer. The later check on
    // longest.data shows that it was not replaced.
    DynStr longest{STR_MAX_LEN, static_cast<std::int32_t>(STR_MAX_LEN), buffer};
    Editor full{1, 0, 1, true, &longest};
    // Nothing drew this hand-made editor, so its row is put on the screen by hand to have cells
    // that a wrong insertion would shift.
    mvwaddstr(stdscr, 0, 0, "1    ab");
    move_cursor(&full, 0, 0);
    const std::string trace = captured(stderr, [&] { addchar(&full, 'x'); });
    EXPECT_EQ(longest.len, STR_MAX_LEN);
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
    // The capacity counts text bytes without the closing zero: "abc" has capacity 3 and a zero at
    // index 3. One more byte raises it to 4 and moves the zero to index 4.
    ASSERT_EQ(editor.lines[0].cap, 3);
    editor.col = 3;
    addchar(&editor, 'd');
    EXPECT_EQ(editor.lines[0].cap, 4);
    EXPECT_EQ(line_text(editor, 0), "abcd");
    EXPECT_EQ(to_chars(&editor.lines[0])[4], '\0');
}

// How a row's cells show, one character each: the cell's character, '#' for
// the highlighted stand-in of a byte outside ASCII, '_' for the underlined
// stand-in of a control byte (its letter is checked by EditorControlByte).
// Any other attribute shows as '!', so it cannot pass for either.
[[nodiscard]] std::string row_cells(int row, int count) {
    // Reading a cell with mvwinch moves the window's cursor. It is saved here and put back at the
    // end, since tests check the cursor after reading a row.
    const auto [cursor_row, cursor_col] = std::make_pair(getcury(stdscr), getcurx(stdscr));
    std::string shown;
    for (int col = 0; col < count; ++col) {
        const chtype cell = mvwinch(stdscr, row, col);
        const chtype attributes = cell & A_ATTRIBUTES;
        const auto character = static_cast<char>(cell & A_CHARTEXT);
        if (attributes == 0) {
            // A question mark that belongs to the text has no attributes and shows as itself; only
            // a highlighted one becomes '#'.
            shown.push_back(character);
        } else if (attributes == A_STANDOUT && character == '?') {
            shown.push_back('#');
        } else {
            shown.push_back(attributes == A_UNDERLINE ? '_' : '!');
        }
    }
    wmove(stdscr, cursor_row, cursor_col);
    return shown;
}

// Bytes in a line "a" + bytes + "z" and the cells they take between the two letters.
struct ByteCells {
    const char* name;
    std::string bytes;
    // As long as bytes, since a byte takes one cell whatever character it belongs to. The deletion
    // test depends on this when it uses the number of cells as a number of moves.
    std::string cells;
};

void PrintTo(const ByteCells& param, std::ostream* out) { *out << param.name; }

class EditorByteCells : public EditorScreen, public ::testing::WithParamInterface<ByteCells> {};

TEST_P(EditorByteCells, DrawnTakeTheirCells) {
    const ByteCells& c = GetParam();
    const std::string line = "a" + c.bytes + "z";
    build(line.c_str());
    // Gutter, the two letters and the cells between them. One cell more is read and must be blank,
    // so a spill to the right is noticed: for a two-byte character, 5 + 2 + 2 = 9 cells and the
    // blank make "1    a##z ".
    const auto width = static_cast<int>(GUTTER_WIDTH + 2 + c.cells.size());
    EXPECT_EQ(row_cells(0, width + 1), "1    a" + c.cells + "z ");
    EXPECT_EQ(screen_cursor(), std::make_pair(1, 0)) << "the line takes one row";
    EXPECT_EQ(line_text(editor, 0), line) << "the text keeps its bytes";
}

TEST_P(EditorByteCells, TypedTakeTheirCellsAndTheCursorFollows) {
    const ByteCells& c = GetParam();
    build("az");
    move_cursor(&editor, 1, 0);
    // The bytes of a multibyte character arrive one by one, so the row passes through states with
    // half a character. The cells must be right without curses joining the bytes.
    for (const char byte : c.bytes) addchar(&editor, byte);
    const auto width = static_cast<int>(GUTTER_WIDTH + 2 + c.cells.size());
    EXPECT_EQ(row_cells(0, width + 1), "1    a" + c.cells + "z ");
    EXPECT_EQ(line_text(editor, 0), "a" + c.bytes + "z");
    EXPECT_EQ(editor.col, 1 + c.bytes.size());
    EXPECT_EQ(screen_cursor(), std::make_pair(0, GUTTER_WIDTH + 1 + static_cast<int>(c.bytes.size())));
}

// Deriving gives the deletion test a suite name of its own. GoogleTest does not run the base
// suite's TEST_P bodies for it, so it needs its own instantiation.
class EditorByteDeletion : public EditorByteCells {};

TEST_P(EditorByteDeletion, OneCellEach) {
    const ByteCells& c = GetParam();
    const std::string line = "a" + c.bytes + "z";
    build(line.c_str());
    wmove(stdscr, 0, GUTTER_WIDTH);
    move_cursor(&editor, 1, 0);
    delchar(&editor);  // the first byte
    std::string rest = c.cells.substr(1);
    // With a single byte nothing is left to delete, and pop_back on an empty string would be
    // undefined. For a three-byte character two cells remain: two steps right from col 1 reach the
    // z at col 3, one step left reaches the last byte, and "#" is left.
    if (!rest.empty()) {
        move_cursor(&editor, static_cast<std::int32_t>(rest.size()), 0);
        move_cursor(&editor, -1, 0);
        delchar(&editor);  // the last byte, reached by moving over the rest
        rest.pop_back();
    }
    EXPECT_EQ(row_cells(0, GUTTER_WIDTH + 4 + static_cast<int>(rest.size())), "1    a" + rest + "z  ");
}

// Kept as a named generator so that the drawing and typing suite and the deletion suite run on the
// same bytes. None of them holds a zero byte, which would end the text passed through c_str.
const auto ONE_CELL_BYTES = ::testing::Values(
    ByteCells{"Lone80", "\x80", "#"}, ByteCells{"LoneA0", "\xa0", "#"}, ByteCells{"LoneFF", "\xff", "#"},
    ByteCells{"TwoByteCharacter", "\xc3\xa9", "##"}, ByteCells{"ThreeByteCharacter", "\xe2\x82\xac", "###"},
    ByteCells{"MixedWithAscii", "caf\xc3\xa9 x\xe2\x82\xacy", "caf## x###y"},
    ByteCells{"QuestionMarkOfTheTextIsPlain", "?\xbf?", "?#?"});

INSTANTIATE_TEST_SUITE_P(Bytes, EditorByteCells, ONE_CELL_BYTES, RowName{});
INSTANTIATE_TEST_SUITE_P(Bytes, EditorByteDeletion, ONE_CELL_BYTES, RowName{});

// Control bytes among the others; each one's letter is checked below.
const auto CONTROL_BYTES_AMONG_OTHERS =
    ::testing::Values(ByteCells{"ControlByte", "\x01", "_"}, ByteCells{"DeleteByte", "\x7f", "_"},
                      ByteCells{"TabAndBackspace", "\t\b", "__"}, ByteCells{"CarriageReturn", "\r", "_"},
                      ByteCells{"EscapeAndItsSequence", "\x1b[1~", "_[1~"},
                      ByteCells{"MixedWithAsciiAndBytesOutsideIt", "x\x01y\t\x7f\xc3\xa9?", "x_y__##?"});

// A second instantiation of the same suites, which needs a prefix of its own to keep the test
// names apart.
INSTANTIATE_TEST_SUITE_P(ControlBytes, EditorByteCells, CONTROL_BYTES_AMONG_OTHERS, RowName{});
INSTANTIATE_TEST_SUITE_P(ControlBytes, EditorByteDeletion, CONTROL_BYTES_AMONG_OTHERS, RowName{});

// Each control byte, between "a" and "zy": its one cell holds its caret
// letter underlined, and the bytes after it keep their columns.
struct ControlByte {
    std::string name;
    char byte;
    char letter;
};

void PrintTo(const ControlByte& param, std::ostream* out) { *out << param.name; }

// The position in LETTERS is the byte's code: 0 gives '@', 1 gives 'A', 27 gives '[' and 31 gives
// '_'. Byte 7F lies outside that run and is added by hand, which makes 33 entries.
[[nodiscard]] std::vector<ControlByte> control_bytes() {
    std::vector<ControlByte> bytes;
    constexpr std::string_view LETTERS = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
    for (std::size_t code = 0; code < LETTERS.size(); ++code) {
        std::ostringstream name;
        // The width holds only for the next value written, so it stands right before the code.
        // Code 10 gives "Byte0A", and the names stay unique as GoogleTest requires.
        name << "Byte" << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << code;
        bytes.push_back({name.str(), static_cast<char>(code), LETTERS[code]});
    }
    bytes.push_back({"Byte7F", '\x7f', '?'});
    return bytes;
}

// Each cell as curses holds it, character and attributes, colour left out.
[[nodiscard]] std::vector<chtype> row_chtypes(int row, int count) {
    const auto [cursor_row, cursor_col] = std::make_pair(getcury(stdscr), getcurx(stdscr));
    std::vector<chtype> cells;
    for (int col = 0; col < count; ++col) {
        // Colour is masked out so that a colour pair cannot make cells differ; underline,
        // highlight and the other attributes still count.
        cells.push_back(mvwinch(stdscr, row, col) & (A_CHARTEXT | (A_ATTRIBUTES & ~A_COLOR)));
    }
    wmove(stdscr, cursor_row, cursor_col);
    return cells;
}

// "1    a", the byte's cell (if any), "zy", and blanks to fill `count` cells.
[[nodiscard]] std::vector<chtype> expected_row(std::optional<chtype> byte_cell, int count) {
    std::vector<chtype> cells;
    for (const char c : std::string_view("1    a")) cells.push_back(static_cast<chtype>(c));
    if (byte_cell) cells.push_back(*byte_cell);
    for (const char c : std::string_view("zy")) cells.push_back(static_cast<chtype>(c));
    // Fills up with blanks to the requested length: with a byte cell 9 cells are set and 3 added
    // for a count of 12, without one 8 and 4. A count below that would cut the row instead.
    cells.resize(static_cast<std::size_t>(count), chtype{' '});
    return cells;
}

class EditorControlByte : public EditorScreen, public ::testing::WithParamInterface<ControlByte> {
  protected:
    static constexpr int CELLS = 12;

    [[nodiscard]] chtype stand_in() const {
        // The letter goes through unsigned char so that widening it cannot set bits in the
        // attribute part of the cell.
        return static_cast<chtype>(static_cast<unsigned char>(GetParam().letter)) | A_UNDERLINE;
    }
};

// Typing can bring in any control byte, the zero byte and the line feed included, so this suite
// runs on the full list. For the zero byte the expected string really contains a zero, so the
// texts are compared by length and not up to the first zero.
TEST_P(EditorControlByte, TypedTakesOneUnderlinedCellAndDeletedLeavesNone) {
    const ControlByte& c = GetParam();
    build("azy");
    move_cursor(&editor, 1, 0);
    addchar(&editor, c.byte);
    EXPECT_EQ(line_text(editor, 0), std::string("a") + c.byte + "zy");
    EXPECT_EQ(row_chtypes(0, CELLS), expected_row(stand_in(), CELLS));
    EXPECT_EQ(screen_cursor(), std::make_pair(0, GUTTER_WIDTH + 2)) << "the cursor is on the z";
    EXPECT_EQ(screen_row(1), "") << "nothing spills onto the next row";

    move_cursor(&editor, -1, 0);
    EXPECT_EQ(screen_cursor(), std::make_pair(0, GUTTER_WIDTH + 1)) << "the cursor is on the byte";
    delchar(&editor);
    EXPECT_EQ(line_text(editor, 0), "azy");
    EXPECT_EQ(row_chtypes(0, CELLS), expected_row(std::nullopt, CELLS));
}

// The control bytes that a text can bring into a line: not the zero byte,
// where the text ends, nor a line feed, which splits it into lines.
class EditorDrawnControlByte : public EditorControlByte {};

[[nodiscard]] std::vector<ControlByte> drawable_control_bytes() {
    std::vector<ControlByte> bytes = control_bytes();
    // Leaves 31 of the 33 entries. Either of the two removed would change which lines build makes,
    // not how a line is drawn.
    std::erase_if(bytes, [](const ControlByte& c) { return c.byte == '\0' || c.byte == '\n'; });
    return bytes;
}

TEST_P(EditorDrawnControlByte, TakesOneUnderlinedCellAndDeletedLeavesNone) {
    const ControlByte& c = GetParam();
    const std::string line = std::string("a") + c.byte + "zy";
    // The second line makes vertical effects visible: a byte sent to curses as a real control
    // character could move the cursor and displace what follows.
    build((line + "\nsecond").c_str());
    EXPECT_EQ(row_chtypes(0, CELLS), expected_row(stand_in(), CELLS));
    EXPECT_EQ(screen_row(1), "2    second") << "the line took one row";

    wmove(stdscr, 0, GUTTER_WIDTH);
    move_cursor(&editor, 1, 0);
    delchar(&editor);
    EXPECT_EQ(line_text(editor, 0), "azy");
    EXPECT_EQ(row_chtypes(0, CELLS), expected_row(std::nullopt, CELLS));
}

INSTANTIATE_TEST_SUITE_P(EachOne, EditorControlByte, ::testing::ValuesIn(control_bytes()), RowName{});
INSTANTIATE_TEST_SUITE_P(EachOne, EditorDrawnControlByte, ::testing::ValuesIn(drawable_control_bytes()),
                         RowName{});

class EditorWindowWidth : public EditorScreen, public ::testing::WithParamInterface<WindowWidth> {
  protected:
    [[nodiscard]] static std::vector<std::string> screen_rows() {
        std::vector<std::string> rows;
        // LINES follows resizeterm, so the loop covers the window as it is now. Empty rows between
        // filled ones are kept, and only those at the bottom are dropped.
        for (int row = 0; row < LINES; ++row) rows.push_back(screen_row(row));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
};

TEST_P(EditorWindowWidth, EachLineOnItsOwnRowsAndEditsOnlyAtTheCursor) {
    const WindowWidth& c = GetParam();
    // The size must be set before build, since the lines are drawn for the width in force at that
    // moment.
    ASSERT_EQ(resizeterm(SCREEN_ROWS, c.width), OK);
    build(SAMPLE_TEXT);
    EXPECT_EQ(screen_rows(), c.rows);
    EXPECT_EQ(screen_cursor(), std::make_pair(static_cast<int>(c.rows.size()), 0))
        << "the drawing ends at the start of the row below the text";

    wmove(stdscr, 0, GUTTER_WIDTH);
    // Col 25 belongs at screen column 5 + 25 = 30, which exists only in windows at least 31
    // columns wide. The expected column therefore comes from the case.
    move_cursor(&editor, 25, 0);
    EXPECT_EQ(screen_cursor(), std::make_pair(0, c.end_of_line_1_col));
    delchar(&editor);  // Delete at the end of line 1
    EXPECT_EQ(screen_rows(), c.rows);
    EXPECT_EQ(screen_cursor(), std::make_pair(0, c.end_of_line_1_col));

    move_cursor(&editor, 1, 0);
    EXPECT_EQ(screen_cursor(), std::make_pair(1, GUTTER_WIDTH));
    move_cursor(&editor, -1, 0);  // Backspace at the start of line 2: it only moves
    delchar(&editor);
    EXPECT_EQ(screen_rows(), c.rows);
    EXPECT_EQ(screen_cursor(), std::make_pair(0, c.end_of_line_1_col));
    EXPECT_EQ(line_text(editor, 0), "this is some text to edit");
    EXPECT_EQ(line_text(editor, 1), "this is the second line");
}

INSTANTIATE_TEST_SUITE_P(Widths, EditorWindowWidth, ::testing::ValuesIn(window_widths()), RowName{});

using EditorWindowEdge = EditorScreen;

// A line whose last byte is on the last column: its end lies past the window.
TEST_F(EditorWindowEdge, EndPastTheLastColumnChangesTextButNoCell) {
    // Gutter and text take 5 + 26 = 31 cells and fill columns 0 to 30. The end of the line would
    // be column 31, so the cursor waits on column 30, on top of the "!", which the following
    // delete must not remove.
    ASSERT_EQ(resizeterm(SCREEN_ROWS, 31), OK);
    build("this is some text to edit!\nsecond");
    const std::string first_row = "1    this is some text to edit!";
    wmove(stdscr, 0, GUTTER_WIDTH);
    move_cursor(&editor, 26, 0);
    EXPECT_EQ(screen_cursor(), std::make_pair(0, 30)) << "the cursor waits on the last column";
    delchar(&editor);
    EXPECT_EQ(screen_row(0), first_row);

    addchar(&editor, 'x');  // typed past the edge: into the text, onto no cell
    EXPECT_EQ(line_text(editor, 0), "this is some text to edit!x");
    EXPECT_EQ(screen_row(0), first_row);
    EXPECT_EQ(screen_row(1), "2    second");

    move_cursor(&editor, 1, 0);
    move_cursor(&editor, -1, 0);
    delchar(&editor);  // Backspace at the start of line 2 only moves
    EXPECT_EQ(line_text(editor, 0), "this is some text to edit!x");
    // One step left, to col 26, is on the x. Removing it changes the text, while the cell under
    // the waiting cursor still belongs to the "!".
    move_cursor(&editor, -1, 0);
    delchar(&editor);  // the x, past the edge
    EXPECT_EQ(line_text(editor, 0), "this is some text to edit!");
    EXPECT_EQ(screen_row(0), first_row);
    EXPECT_EQ(screen_row(1), "2    second");
}

// Only the length is read for a size line, so a small buffer stands in for a huge line.
struct HugeLength {
    const char* name;
    std::uint32_t length;
    const char* size_line;
};

void PrintTo(const HugeLength& param, std::ostream* out) { *out << param.name; }

class EditorTraceSize : public EditorScreen, public ::testing::WithParamInterface<HugeLength> {};

TEST_P(EditorTraceSize, ShowsTheWholeLength) {
    const HugeLength& c = GetParam();
    char buffer[4] = {'a', 'b', '\0', '\0'};
    // The array comes from malloc because addchar has to grow it by a line, which may also move
    // it. That is why the end of the test frees huge.lines and not this pointer.
    auto* lines = static_cast<DynStr*>(std::malloc(sizeof(DynStr)));
    ASSERT_NE(lines, nullptr);
    lines[0] = DynStr{c.length, 2, buffer};
    // Row 1 equals the line count of 1, so the byte takes the append path and the trace is
    // written.
    Editor huge{1, 1, 0, true, lines};
    const std::string trace = captured(stderr, [&] { addchar(&huge, 'x'); });
    EXPECT_EQ(trace, std::string("buffer full\n") + c.size_line + "\nsize: 0\nok!");
    ASSERT_EQ(huge.line_count, 2U);
    static_cast<void>(str_dealloc(&huge.lines[1]));
    std::free(huge.lines);
}

// The cases cover one digit, the step from seven to eight digits and the greatest length a line
// can have, so a size cut to a fixed number of digits would show.
INSTANTIATE_TEST_SUITE_P(Lengths, EditorTraceSize,
                         ::testing::Values(HugeLength{"OneDigit", 9, "size: 9"},
                                           HugeLength{"SevenDigits", 9'999'999, "size: 9999999"},
                                           HugeLength{"EightDigits", 10'000'000, "size: 10000000"},
                                           HugeLength{"Longest", STR_MAX_LEN, "size: 2147483647"}),
                         RowName{});

// Counts the signals that interrupt the trace's write; nothing else is safe in a handler.
std::atomic<int> interruptions_taken{0};

void count_interruption(int /*signal*/) { interruptions_taken.fetch_add(1); }

// Write calls a thread has finished, when it is blocked in one now.
[[nodiscard]] std::optional<std::int64_t> writes_done_while_blocked_in_write(pid_t thread) {
    const std::string task = "self/task/" + std::to_string(thread);
    const std::optional<proc_file::BlockedCall> call =
        proc_file::blocked_call(proc_file::read_text(proc_file::path_of(task, "syscall")));
    // Being blocked in some other call does not count, or a signal could be sent while no write is
    // there to interrupt.
    if (!call.has_value() || call->number != SYS_write) {
        return std::nullopt;
    }
    // A blocked write is counted once it has returned, failed or not. A higher number therefore
    // means that the earlier write is over and this is a new one.
    return proc_file::number(task, "io", "syscw");
}

[[nodiscard]] bool wait_until(const std::function<bool()>& condition) {
    // The limit turns a writer that never blocks or never finishes into a failure instead of a
    // hang. The condition may have effects of its own, as the reading one below does, and runs
    // once per round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The pipe that stands for standard error is filled but for `room` bytes
// before an append writes a trace longer than the pipe holds; a handled
// signal then interrupts the blocked write `signals` times.
struct InterruptedTrace {
    const char* name;
    // Bytes left free in the pipe. With 0 the first write can place nothing and an interruption
    // makes it fail; with some room it has placed a part and returns a short count.
    int room;
    int signals;
};

void PrintTo(const InterruptedTrace& param, std::ostream* out) { *out << param.name; }

class EditorTraceWrite : public EditorScreen, public ::testing::WithParamInterface<InterruptedTrace> {};

TEST_P(EditorTraceWrite, ResumesAfterAHandledSignal) {
    const InterruptedTrace& c = GetParam();
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe2(ends.data(), O_CLOEXEC), 0);
    static_cast<void>(fcntl(ends[1], F_SETPIPE_SZ, 4096));
    // The size asked for is only a request, so the real one is read back and everything below is
    // computed from it.
    const int pipe_size = fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(pipe_size, c.room);
    const std::string filling(static_cast<std::size_t>(pipe_size - c.room), 'f');
    ASSERT_EQ(write(ends[1], filling.data(), filling.size()), static_cast<ssize_t>(filling.size()));

    std::string text;
    std::string expected = "buffer full\n";
    // With a pipe of 4096 bytes this is 612 lines and a trace of 12 + 612 * 8 + 11 = 4919 bytes.
    // Even an empty pipe could not take it whole, so the append cannot finish before the test
    // reads.
    const int line_total = pipe_size / 8 + 100;  // "size: 2\n" per line
    for (int i = 0; i < line_total; ++i) {
        text += "ab\n";
        expected += "size: 2\n";
    }
    expected += "size: 0\nok!";
    build(text.c_str());
    editor.row = editor.line_count;

    struct sigaction interrupt = {};
    interrupt.sa_handler = count_interruption;  // no SA_RESTART: the write fails with EINTR
    struct sigaction saved = {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &saved), 0);
    // The counter is global and still holds the count of the case before.
    interruptions_taken = 0;
    std::fflush(stderr);
    const int saved_stderr = dup(STDERR_FILENO);
    // From here until the descriptor is put back, standard error is the pipe, and anything else
    // written to it would end up in the middle of the trace.
    dup2(ends[1], STDERR_FILENO);

    std::atomic<pid_t> writer_id{0};
    std::atomic<bool> written{false};
    // The append needs a thread of its own because it blocks until this one empties the pipe. The
    // editor belongs to the writer until the join; the two threads share only the atomics.
    std::thread writer([&] {
        writer_id = gettid();
        addchar(&editor, 'x');
        written = true;
    });
    ASSERT_TRUE(wait_until([&] { return writer_id != 0; }));
    // Below any real count, so the first blocked write is accepted even when the thread has
    // finished none.
    std::int64_t writes_seen = -1;
    for (int taken = 0; taken < c.signals; ++taken) {
        // Each signal goes to a write that blocks anew, and only once it blocks.
        const bool blocked = wait_until([&] {
            const std::optional<std::int64_t> done = writes_done_while_blocked_in_write(writer_id);
            // Asking for a higher count than last time keeps a signal from hitting the same write
            // twice. An append that has already ended stops the wait too, since no further write
            // would come.
            return written || (done.has_value() && *done > writes_seen);
        });
        if (!blocked || written) break;
        // The value is there to take: nobody reads the pipe yet, so the writer is still blocked as
        // the wait found it.
        writes_seen = *writes_done_while_blocked_in_write(writer_id);
        pthread_kill(writer.native_handle(), SIGUSR1);
        // Waits for the handler to run before the next round, because a second pending signal of
        // the same number would merge with the first and be lost to the count.
        ASSERT_TRUE(wait_until([&] { return interruptions_taken > taken; }));
    }

    std::string arrived;
    const bool all_arrived = wait_until([&] {
        std::array<char, 4096> chunk{};
        // Reading must not block, or the poll could look neither at its deadline nor at the end of
        // the append. The flag is set on the read end alone, so the writer still blocks on a full
        // pipe.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        const ssize_t count = read(ends[0], chunk.data(), chunk.size());
        if (count > 0) arrived.append(chunk.data(), static_cast<std::size_t>(count));
        // Done when all the bytes are here, or when the append has ended and the pipe gives no
        // more. In the second case the size check below reports what is missing.
        return arrived.size() >= filling.size() + expected.size() || (written && count <= 0);
    });
    // Joining comes after the draining, since a writer blocked on a full pipe would never end.
    writer.join();
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    sigaction(SIGUSR1, &saved, nullptr);
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(all_arrived);
    EXPECT_EQ(interruptions_taken, c.signals);
    EXPECT_EQ(arrived.size(), filling.size() + expected.size());
    // Compared as one truth value, so a failure does not print two strings of thousands of bytes.
    EXPECT_TRUE(arrived == filling + expected) << "the trace arrived other than whole";
    EXPECT_EQ(editor.line_count, static_cast<std::uint32_t>(line_total + 1));
}

// With no room, one or three signals make as many writes fail in a row. With room for 1000 bytes
// the first signal cuts a write short after part of the trace, and the second fails the write that
// continues from there; the text must still arrive without a gap or a repeat.
INSTANTIATE_TEST_SUITE_P(Signals, EditorTraceWrite,
                         ::testing::Values(InterruptedTrace{"FailsTheFirstWrite", 0, 1},
                                           InterruptedTrace{"CutsAWriteShortThenFailsTheNext", 1000, 2},
                                           InterruptedTrace{"FailsWriteAfterWrite", 0, 3}),
                         RowName{});

}  // namespace
