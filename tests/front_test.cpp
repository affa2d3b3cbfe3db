#include "main.hpp"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

struct Snapshot {
    std::vector<std::string> lines;
    std::uint32_t row;
    std::uint32_t col;
    bool insert_mode;
    std::vector<std::string> screen;
    std::pair<int, int> cursor;
    bool operator==(const Snapshot&) const = default;
};

class KeyTable : public EditorScreen {
  protected:
    void SetUp() override {
        EditorScreen::SetUp();
        build(SAMPLE_TEXT);
        wmove(stdscr, 0, GUTTER_WIDTH);  // where start-up leaves the cursor
    }

    [[nodiscard]] Snapshot snapshot() const {
        Snapshot shot{{}, editor.row, editor.col, editor.insert_mode, {}, screen_cursor()};
        for (std::uint32_t i = 0; i < editor.line_count; ++i) shot.lines.push_back(line_text(editor, i));
        for (int r = 0; r < 6; ++r) shot.screen.push_back(screen_row(r));
        return shot;
    }

    // Applies a key, silencing any append trace.
    KeyAction press(std::int32_t key) {
        KeyAction action = KeyAction::keep_editing;
        quietly([&] { action = apply_key(&editor, key); });
        return action;
    }

    void press_all(std::initializer_list<std::int32_t> keys) {
        for (const std::int32_t key : keys) ASSERT_EQ(press(key), KeyAction::keep_editing);
    }
};

TEST_F(KeyTable, NormalModeIgnoresEveryKeyButIAndQ) {
    const Snapshot before = snapshot();
    const std::int32_t ignored[] = {
        KEY_DOWN,   KEY_UP,   KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_DC, KEY_ENTER, KEY_HOME,
        KEY_RESIZE, KEY_F(1), 27,       'I',       'Q',           'w',    'a',       'x',
        3,          10,       127,      8,         ERR,           0};
    for (const std::int32_t key : ignored) {
        EXPECT_EQ(press(key), KeyAction::keep_editing) << "key " << key;
        EXPECT_EQ(snapshot(), before) << "key " << key << " changed something in normal mode";
    }
}

TEST_F(KeyTable, IEntersInsertModeAndQQuits) {
    EXPECT_EQ(press('i'), KeyAction::keep_editing);
    EXPECT_TRUE(editor.insert_mode);
    press_all({27});
    EXPECT_FALSE(editor.insert_mode);
    EXPECT_EQ(press('q'), KeyAction::quit);
}

TEST_F(KeyTable, ModeSwitchLeavesScreenAndCursor) {
    press_all({'i', KEY_RIGHT, KEY_RIGHT});
    const Snapshot inserting = snapshot();
    press_all({27});
    Snapshot normal = snapshot();
    EXPECT_FALSE(normal.insert_mode);
    normal.insert_mode = true;
    EXPECT_EQ(normal, inserting);
}

TEST_F(KeyTable, InsertModeTypesIAndQAndPlainBytes) {
    press_all({'i', 'i', 'q', 10, 13, 8, 127, 3, 0xe9, 0, 255});
    EXPECT_EQ(line_text(editor, 0),
              std::string("iq\n\r\x08\x7f\x03\xe9\0\xff", 10) + "this is some text to edit");
    EXPECT_EQ(editor.line_count, 3U) << "Enter splits no line";
    EXPECT_EQ(editor.col, 10U);
}

TEST_F(KeyTable, SpecialKeysWithoutARowTypeNothing) {
    press_all({'i', KEY_RIGHT});
    const Snapshot before = snapshot();
    const std::int32_t ignored[] = {KEY_ENTER, KEY_HOME, KEY_END,    KEY_NPAGE, KEY_PPAGE, KEY_F(1),
                                    KEY_F(12), KEY_IC,   KEY_RESIZE, KEY_MOUSE, ERR,       256};
    for (const std::int32_t key : ignored) {
        press_all({key});
        EXPECT_EQ(snapshot(), before) << "key " << key << " changed something in insert mode";
    }
}

TEST_F(KeyTable, ArrowsMoveTheCursor) {
    press_all({'i', KEY_DOWN, KEY_RIGHT, KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_UP});
    EXPECT_EQ(editor.row, 1U);
    EXPECT_EQ(editor.col, 1U);
    EXPECT_EQ(screen_cursor(), std::make_pair(1, 6));
}

TEST_F(KeyTable, BackspaceAtStartOfTextDeletesFirstByte) {
    press_all({'i', KEY_BACKSPACE});
    EXPECT_EQ(line_text(editor, 0), "his is some text to edit");
    EXPECT_EQ(screen_row(0), "1    his is some text to edit");
    EXPECT_EQ(screen_cursor(), std::make_pair(0, 5));
}

TEST_F(KeyTable, BackspaceMidLineDeletesByteBeforeCursor) {
    press_all({'i', KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_BACKSPACE});
    EXPECT_EQ(line_text(editor, 0), "ths is some text to edit");
    EXPECT_EQ(screen_row(0), "1    ths is some text to edit");
    EXPECT_EQ(editor.col, 2U);
    EXPECT_EQ(screen_cursor(), std::make_pair(0, 7));
}

TEST_F(KeyTable, BackspaceAtLineStartMovesUpWithoutJoining) {
    press_all({'i', KEY_DOWN, KEY_BACKSPACE});
    EXPECT_EQ(editor.line_count, 3U);
    EXPECT_EQ(line_text(editor, 0), "this is some text to edit");
    EXPECT_EQ(line_text(editor, 1), "this is the second line");
    EXPECT_EQ(editor.row, 0U);
    EXPECT_EQ(editor.col, 25U);
    EXPECT_EQ(screen_row(1), "2    this is the second line");
}

TEST_F(KeyTable, DeleteRemovesByteUnderCursorAndNothingAtLineEnd) {
    press_all({'i', KEY_DC});
    EXPECT_EQ(line_text(editor, 0), "his is some text to edit");
    editor.col = 23;
    move_cursor(&editor, 0, 0);
    press_all({KEY_DC, KEY_DC});
    EXPECT_EQ(line_text(editor, 0), "his is some text to edi");
    EXPECT_EQ(line_text(editor, 1), "this is the second line") << "Delete joins no lines";
}

TEST_F(KeyTable, TypingOnAppendRowAppendsALine) {
    press_all({'i', KEY_DOWN, KEY_DOWN, KEY_DOWN});
    std::string trace;
    trace = captured(stderr, [&] { EXPECT_EQ(apply_key(&editor, 'z'), KeyAction::keep_editing); });
    EXPECT_EQ(trace, "buffer full\nsize: 25\nsize: 23\nsize: 25\nsize: 0\nok!");
    EXPECT_EQ(editor.line_count, 4U);
    EXPECT_EQ(screen_cursor(), std::make_pair(3, 6));
}

TEST(UsageText, WritesExactlyTheEightLinesToStandardOutput) {
    std::string err;
    const std::string out = captured(stdout, [&] { err = captured(stderr, help); });
    EXPECT_EQ(out,
              "Usage:\n"
              "    cmd open <path/to/file> // opens the specified file\n"
              "    cmd rm <path/to/file> // deletes the specified file\n"
              "    cmd new <path/to/file> // creates a new empty file at the specified path\n"
              "    cmd mv <path/to/file> <new/path> // moves the specified file to the new path\n"
              "    cmd cp <path/to/file> <new/path> // copies the specified file to the new path\n"
              "    cmd len <path/to/file> // returns the length of the specified file\n"
              "    cmd log // prints a list of all changes made to the file\n");
    EXPECT_EQ(out.size(), 491U);
    EXPECT_EQ(err, "");
}

}  // namespace
