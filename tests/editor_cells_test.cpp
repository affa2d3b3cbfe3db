// The editor's cells on a virtual curses screen: each byte in one cell,
// drawn, typed and deleted, and the lines at each window width and its edge.
#include "editor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "row_name.hpp"
#include "sample_text.hpp"
#include "test_support.hpp"
#include "window_widths.hpp"

namespace {

using row_name::PrintTo;

// How a row's cells show, one character each: the cell's character, '#' for
// the highlighted stand-in of a byte outside ASCII, '_' for the underlined
// stand-in of a control byte (its letter is checked by EditorControlByte).
// Any other attribute shows as '!', so it cannot pass for either.
[[nodiscard]] std::string row_cells(int row, int count) {
    const auto [cursor_row, cursor_col] = std::make_pair(getcury(stdscr), getcurx(stdscr));
    std::string shown;
    for (int col = 0; col < count; ++col) {
        const chtype cell = mvwinch(stdscr, row, col);
        const chtype attributes = cell & A_ATTRIBUTES;
        const auto character = static_cast<char>(cell & A_CHARTEXT);
        if (attributes == 0) {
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
    std::string cells;
};

class EditorByteCells : public EditorScreen, public ::testing::WithParamInterface<ByteCells> {};

TEST_P(EditorByteCells, DrawnTakeTheirCells) {
    const ByteCells& c = GetParam();
    const std::string line = "a" + c.bytes + "z";
    build(line.c_str());
    const auto width = static_cast<int>(GUTTER_WIDTH + 2 + c.cells.size());
    EXPECT_EQ(row_cells(0, width + 1), "1    a" + c.cells + "z ");
    EXPECT_EQ(screen_cursor(), std::make_pair(1, 0)) << "the line takes one row";
    EXPECT_EQ(line_text(editor, 0), line) << "the text keeps its bytes";
}

TEST_P(EditorByteCells, TypedTakeTheirCellsAndTheCursorFollows) {
    const ByteCells& c = GetParam();
    build("az");
    move_cursor(&editor, 1, 0);
    for (const char byte : c.bytes) addchar(&editor, byte);
    const auto width = static_cast<int>(GUTTER_WIDTH + 2 + c.cells.size());
    EXPECT_EQ(row_cells(0, width + 1), "1    a" + c.cells + "z ");
    EXPECT_EQ(line_text(editor, 0), "a" + c.bytes + "z");
    EXPECT_EQ(editor.col, 1 + c.bytes.size());
    EXPECT_EQ(screen_cursor(), std::make_pair(0, GUTTER_WIDTH + 1 + static_cast<int>(c.bytes.size())));
}

class EditorByteDeletion : public EditorByteCells {};

TEST_P(EditorByteDeletion, OneCellEach) {
    const ByteCells& c = GetParam();
    const std::string line = "a" + c.bytes + "z";
    build(line.c_str());
    wmove(stdscr, 0, GUTTER_WIDTH);
    move_cursor(&editor, 1, 0);
    delchar(&editor);  // the first byte
    std::string rest = c.cells.substr(1);
    if (!rest.empty()) {
        move_cursor(&editor, static_cast<std::int32_t>(rest.size()), 0);
        move_cursor(&editor, -1, 0);
        delchar(&editor);  // the last byte, reached by moving over the rest
        rest.pop_back();
    }
    EXPECT_EQ(row_cells(0, GUTTER_WIDTH + 4 + static_cast<int>(rest.size())), "1    a" + rest + "z  ");
}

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

INSTANTIATE_TEST_SUITE_P(ControlBytes, EditorByteCells, CONTROL_BYTES_AMONG_OTHERS, RowName{});
INSTANTIATE_TEST_SUITE_P(ControlBytes, EditorByteDeletion, CONTROL_BYTES_AMONG_OTHERS, RowName{});

// Each control byte, between "a" and "zy": its one cell holds its caret
// letter underlined, and the bytes after it keep their columns.
struct ControlByte {
    std::string name;
    char byte;
    char letter;
};

[[nodiscard]] std::vector<ControlByte> control_bytes() {
    std::vector<ControlByte> bytes;
    constexpr std::string_view LETTERS = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
    for (std::size_t code = 0; code < LETTERS.size(); ++code) {
        std::ostringstream name;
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
    cells.resize(static_cast<std::size_t>(count), chtype{' '});
    return cells;
}

class EditorControlByte : public EditorScreen, public ::testing::WithParamInterface<ControlByte> {
  protected:
    static constexpr int CELLS = 12;

    [[nodiscard]] chtype stand_in() const {
        return static_cast<chtype>(static_cast<unsigned char>(GetParam().letter)) | A_UNDERLINE;
    }
};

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
    std::erase_if(bytes, [](const ControlByte& c) { return c.byte == '\0' || c.byte == '\n'; });
    return bytes;
}

TEST_P(EditorDrawnControlByte, TakesOneUnderlinedCellAndDeletedLeavesNone) {
    const ControlByte& c = GetParam();
    const std::string line = std::string("a") + c.byte + "zy";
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
        for (int row = 0; row < LINES; ++row) rows.push_back(screen_row(row));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
};

TEST_P(EditorWindowWidth, EachLineOnItsOwnRowsAndEditsOnlyAtTheCursor) {
    const WindowWidth& c = GetParam();
    ASSERT_EQ(resizeterm(SCREEN_ROWS, c.width), OK);
    build(SAMPLE_TEXT);
    EXPECT_EQ(screen_rows(), c.rows);
    EXPECT_EQ(screen_cursor(), std::make_pair(static_cast<int>(c.rows.size()), 0))
        << "the drawing ends at the start of the row below the text";

    wmove(stdscr, 0, GUTTER_WIDTH);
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
    move_cursor(&editor, -1, 0);
    delchar(&editor);  // the x, past the edge
    EXPECT_EQ(line_text(editor, 0), "this is some text to edit!");
    EXPECT_EQ(screen_row(0), first_row);
    EXPECT_EQ(screen_row(1), "2    second");
}

}  // namespace
