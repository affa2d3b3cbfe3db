/*
 * Tests what keys do to the text, the mode and the curses screen, and which bytes reach the
 * terminal for the bottom-row mark and for the reset. The key tests share one fixture: it draws a
 * three-line sample, passes keys to apply_key and compares text, cursor and screen rows
 * afterwards. The terminal tests open a curses screen of their own with newterm for each
 * description and check bytes against its terminfo capabilities. Those lookups answer for the
 * current terminal, so they come after newterm and before the screen is deleted. The last test
 * captures the usage text.
 */
#include "main.hpp"
#include "main_key_decoder.hpp"

#include <curses.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "proc_file.hpp"
#include "row_name.hpp"
#include "terminfo_entries.hpp"
#include "test_support.hpp"

namespace {

// The editor's state and the visible screen in one value, so that a test can show that a key
// changed nothing by comparing before and after. The defaulted comparison takes in every field,
// and a field added here joins it without further work.
struct Snapshot {
    std::vector<std::string> lines;
    std::uint32_t row;
    std::uint32_t col;
    bool insert_mode;
    std::vector<std::string> screen;
    std::pair<int, int> cursor;
    bool operator==(const Snapshot&) const = default;
};

// Sample text on a curses screen, with the cursor on the first byte and the editor in normal mode.
// A test that types must therefore send 'i' first.
class KeyTable : public EditorScreen {
  protected:
    void SetUp() override {
        // The base set-up comes first: the build and the cursor move below work on the editor and
        // the screen that it prepares.
        EditorScreen::SetUp();
        build(SAMPLE_TEXT);
        wmove(stdscr, 0, GUTTER_WIDTH);  // where start-up leaves the cursor
    }

    [[nodiscard]] Snapshot snapshot() const {
        Snapshot shot{{}, editor.row, editor.col, editor.insert_mode, {}, screen_cursor()};
        for (std::uint32_t i = 0; i < editor.line_count; ++i) shot.lines.push_back(line_text(editor, i));
        // Six rows take in the three lines of the sample and the three rows under them, so a stray
        // write just below the text shows up too.
        for (int r = 0; r < 6; ++r) shot.screen.push_back(screen_row(r));
        return shot;
    }

    // Applies a key, silencing any append trace.
    KeyAction press(std::int32_t key) {
        // apply_key runs inside the lambda, so its result comes out through this captured
        // variable.
        KeyAction action = KeyAction::keep_editing;
        quietly([&] { action = apply_key(&editor, key); });
        return action;
    }

    // Only for keys that must not quit. A failed ASSERT leaves this helper and not the test that
    // called it, so the checks after the call still run.
    void press_all(std::initializer_list<std::int32_t> keys) {
        for (const std::int32_t key : keys) ASSERT_EQ(press(key), KeyAction::keep_editing);
    }
};

// Compares the whole snapshot after each key, not just once at the end, so a failure names the key
// at fault and two changes cannot cancel each other out.
TEST_F(KeyTable, NormalModeIgnoresEveryKeyButIAndQ) {
    const Snapshot before = snapshot();
    const std::int32_t ignored[] = {
        KEY_DOWN,   KEY_UP,   KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_DC, KEY_ENTER,  KEY_HOME,
        KEY_RESIZE, KEY_F(1), 27,       'I',       'Q',           'w',    'a',        'x',
        3,          10,       127,      8,         ERR,           0,      UNNAMED_KEY};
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
    // Goes through press and not press_all, which would fail on quit. The Esc (27) before it
    // matters: in insert mode 'q' is text.
    EXPECT_EQ(press('q'), KeyAction::quit);
}

TEST_F(KeyTable, ModeSwitchLeavesScreenAndCursor) {
    press_all({'i', KEY_RIGHT, KEY_RIGHT});
    const Snapshot inserting = snapshot();
    press_all({27});
    Snapshot normal = snapshot();
    EXPECT_FALSE(normal.insert_mode);
    // The mode is the one difference expected. Setting it back lets a single comparison cover the
    // text, both cursors and the screen rows.
    normal.insert_mode = true;
    EXPECT_EQ(normal, inserting);
}

TEST_F(KeyTable, InsertModeTypesIAndQAndPlainBytes) {
    // The first 'i' switches the mode and the ten keys after it are typed, control bytes, 0 and
    // 255 included. The expected string is built with its length of 10, since without it the text
    // would end at the zero byte.
    press_all({'i', 'i', 'q', 10, 13, 8, 127, 3, 0xe9, 0, 255});
    EXPECT_EQ(line_text(editor, 0),
              std::string("iq\n\r\x08\x7f\x03\xe9\0\xff", 10) + "this is some text to edit");
    EXPECT_EQ(editor.line_count, 3U) << "Enter splits no line";
    EXPECT_EQ(editor.col, 10U);
}

TEST_F(KeyTable, SpecialKeysWithoutARowTypeNothing) {
    // One step to the right puts the cursor inside the line, where a key wrongly taken for a
    // deletion or a move to either end would change the snapshot.
    press_all({'i', KEY_RIGHT});
    const Snapshot before = snapshot();
    // 256 is the first value past a byte and ERR is negative. Cut down to a byte, either would be
    // typed as a character, so the range must be checked before any narrowing.
    const std::int32_t ignored[] = {KEY_ENTER, KEY_HOME,  KEY_END,    KEY_NPAGE,  KEY_PPAGE,
                                    KEY_F(1),  KEY_F(12), KEY_IC,     KEY_RESIZE, KEY_MOUSE,
                                    ERR,       256,       UNNAMED_KEY};
    for (const std::int32_t key : ignored) {
        press_all({key});
        EXPECT_EQ(snapshot(), before) << "key " << key << " changed something in insert mode";
    }
}

TEST_F(KeyTable, ArrowsMoveTheCursor) {
    press_all({'i', KEY_DOWN, KEY_RIGHT, KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_UP});
    EXPECT_EQ(editor.row, 1U);
    EXPECT_EQ(editor.col, 1U);
    // Screen columns are text columns shifted by the gutter of 5: text column 1 shows at 6. The
    // last Down and Up cancel out, which leaves row 1.
    EXPECT_EQ(screen_cursor(), std::make_pair(1, 6));
}

// At row 0, column 0 there is no byte before the cursor, and Backspace takes the one under it. The
// cursor stays at screen column 5, the first after the gutter.
TEST_F(KeyTable, BackspaceAtStartOfTextDeletesFirstByte) {
    press_all({'i', KEY_BACKSPACE});
    EXPECT_EQ(line_text(editor, 0), "his is some text to edit");
    EXPECT_EQ(screen_row(0), "1    his is some text to edit");
    EXPECT_EQ(screen_cursor(), std::make_pair(0, 5));
}

TEST_F(KeyTable, BackspaceMidLineDeletesByteBeforeCursor) {
    // Three steps right put the cursor at column 3, so the byte at index 2 goes, the 'i' of
    // "this", and the cursor follows to column 2.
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
    // 25 is the length of the first line: the cursor lands after its last byte, while both lines
    // keep their text.
    EXPECT_EQ(editor.col, 25U);
    EXPECT_EQ(screen_row(1), "2    this is the second line");
}

TEST_F(KeyTable, DeleteRemovesByteUnderCursorAndNothingAtLineEnd) {
    press_all({'i', KEY_DC});
    EXPECT_EQ(line_text(editor, 0), "his is some text to edit");
    // After the first Delete the line has 24 bytes, so column 23 is on the last one. Of the next
    // two Deletes, the first takes the 't' and the second finds the cursor at the end of 23 bytes
    // and must do nothing.
    editor.col = 23;
    move_cursor(&editor, 0, 0);
    press_all({KEY_DC, KEY_DC});
    EXPECT_EQ(line_text(editor, 0), "his is some text to edi");
    EXPECT_EQ(line_text(editor, 1), "this is the second line") << "Delete joins no lines";
}

TEST_F(KeyTable, TypingOnAppendRowAppendsALine) {
    // The sample fills rows 0 to 2, so three steps down reach row 3, the empty row after the text.
    press_all({'i', KEY_DOWN, KEY_DOWN, KEY_DOWN});
    std::string trace;
    // Calls apply_key directly because press would swallow the trace under test. The sizes are
    // those of the three sample lines and then 0: the new line is still empty when the trace is
    // written, before 'z' goes in.
    trace = captured(stderr, [&] { EXPECT_EQ(apply_key(&editor, 'z'), KeyAction::keep_editing); });
    EXPECT_EQ(trace, "buffer full\nsize: 25\nsize: 23\nsize: 25\nsize: 0\nok!");
    EXPECT_EQ(editor.line_count, 4U);
    EXPECT_EQ(screen_cursor(), std::make_pair(3, 6));
}

// The bottom-row mark must stay invisible on every terminal that curses
// accepts: the update that carries it may move the cursor and write a blank,
// but must set no attribute and no colour.

[[nodiscard]] bool is_string_capability(const char* text) {
    // tigetstr answers null for a capability the terminal lacks and -1 for a name that is no
    // string capability. Empty text is refused as well: it would be found at every position, and
    // without_resets would never finish removing it.
    return text != nullptr && text != reinterpret_cast<const char*>(-1) && *text != '\0';
}

// Any byte outside 0x20 to 0x7e counts, so Esc (0x1b) does and a plain "x" does not.
[[nodiscard]] bool has_control_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char byte) {
        const auto value = static_cast<unsigned char>(byte);
        return value < 0x20 || value >= 0x7f;
    });
}

// The current terminal's sequences that turn attributes or colours off, and
// those that turn one on, each with the name it goes by. A sequence that is
// also an "off" one sets nothing (some descriptions give bold or smso the
// text of sgr0), and one of printable bytes alone is no attribute either.
struct TerminalSequences {
    std::vector<std::string> off;
    std::vector<std::pair<std::string, std::string>> on;
};

// Reads the terminal that curses currently has open. The "off" list must be complete before the
// first add_on, which checks each candidate against it.
[[nodiscard]] TerminalSequences attribute_sequences() {
    TerminalSequences found;
    for (const char* name : {"sgr0", "op", "oc", "rmso", "rmul", "rmacs", "ritm", "rmpch"}) {
        const char* text = tigetstr(name);
        if (is_string_capability(text)) found.off.emplace_back(text);
    }
    const char* sgr = tigetstr("sgr");
    if (is_string_capability(sgr)) {
        // With all nine parameters at 0, sgr turns every attribute off, and its text may differ
        // from that of sgr0, so both are listed.
        const char* text = tiparm(sgr, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        if (is_string_capability(text)) found.off.emplace_back(text);
    }
    const auto add_on = [&found](std::string name, const char* text) {
        if (!is_string_capability(text) || !has_control_byte(text) ||
            std::find(found.off.begin(), found.off.end(), text) != found.off.end()) {
            return;
        }
        // Keeps a copy of the text: tiparm reuses its result buffer, and the next call would
        // overwrite it.
        found.on.emplace_back(std::move(name), text);
    };
    for (const char* name :
         {"bold", "rev", "smso", "smul", "blink", "dim", "invis", "sitm", "prot", "smacs"}) {
        add_on(name, tigetstr(name));
    }
    for (const char* name : {"setaf", "setab", "setf", "setb", "scp"}) {
        const char* format = tigetstr(name);
        // Tries the eight basic colours, 0 to 7. A terminal without the capability fails the
        // loop's condition at once and adds nothing.
        for (int colour = 0; is_string_capability(format) && colour < 8; ++colour) {
            add_on(std::string(name) + " " + std::to_string(colour), tiparm(format, colour));
        }
    }
    // sgr's nine parameters are attributes: standout to the alternate set.
    for (int on = 1; is_string_capability(sgr) && on < (1 << 9); ++on) {
        std::array<int, 9> p{};
        // Bit k of the counter becomes parameter k, so 1 to 511 runs through every combination but
        // "all off". For example, 33 is 1 + 32 and sets p[0] and p[5], standout and bold.
        for (std::size_t bit = 0; bit < p.size(); ++bit) p[bit] = (on >> bit) & 1;
        add_on("sgr " + std::to_string(on),
               tiparm(sgr, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]));
    }
    // Longest first, so that an "off" sequence inside a longer one goes with it.
    std::sort(found.off.begin(), found.off.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

// The update with every "off" sequence taken out.
[[nodiscard]] std::string without_resets(std::string bytes, const std::vector<std::string>& off) {
    for (const std::string& reset : off) {
        // The search resumes where the text was cut, so a second reset right behind the first is
        // removed as well.
        for (std::size_t at = bytes.find(reset); at != std::string::npos; at = bytes.find(reset, at)) {
            bytes.erase(at, reset.size());
        }
    }
    return bytes;
}

// What one terminal yields, gathered while its screen is open, since the sequences can no longer
// be looked up once it is deleted.
struct MarkedUpdate {
    std::string bytes;  // what the refresh after the mark sent
    bool marked;        // whether the bottom-left cell now differs from a blank
    TerminalSequences sequences;
};

// Draws the sample text on an 80x24 screen of the named terminal, refreshes,
// marks and refreshes again; nothing for an entry that curses refuses.
[[nodiscard]] std::optional<MarkedUpdate> update_carrying_mark(const std::string& name) {
    // A real file and not /dev/null, because the bytes that curses sends are read back from it by
    // offset.
    FILE* output = std::tmpfile();
    FILE* input = std::fopen("/dev/null", "r");
    SCREEN* screen = newterm(name.c_str(), output, input);
    std::optional<MarkedUpdate> update;
    if (screen != nullptr) {
        // Descriptions give sizes of their own. A common 24 rows keep the bottom row clear of the
        // three-line sample, so its first cell is a blank that can be marked.
        static_cast<void>(resizeterm(24, 80));
        Editor editor = editor_from(SAMPLE_TEXT);
        wmove(stdscr, 0, GUTTER_WIDTH);
        // Sends the whole first screen, so that the second refresh carries only what the mark
        // changed.
        wrefresh(stdscr);
        // The file's size before and after the second refresh bounds its bytes: sizes of 900 and
        // 912, say, would mean 12 bytes starting at offset 900.
        const off_t before = lseek(fileno(output), 0, SEEK_END);
        mark_bottom_row();
        wrefresh(stdscr);
        const off_t after = lseek(fileno(output), 0, SEEK_END);
        std::string bytes(static_cast<std::size_t>(after - before), '\0');
        const ssize_t read = pread(fileno(output), bytes.data(), bytes.size(), before);
        bytes.resize(read < 0 ? 0U : static_cast<std::size_t>(read));
        // mvwinch moves the cursor, so the cell is read only after the update has been measured.
        // The comparison covers attributes as well as the character.
        update = MarkedUpdate{bytes, mvwinch(stdscr, LINES - 1, 0) != chtype{' '}, attribute_sequences()};
        endwin();
        delscreen(screen);
        editor_dealloc(&editor);
    }
    std::fclose(input);
    std::fclose(output);
    return update;
}

TEST(BottomRowMark, SendsNoAttributeOrColourOnAnyTerminal) {
    const std::vector<std::string> names = terminfo_entries();
    // Descriptions that show bold as reverse video, where a bold mark would show.
    ASSERT_TRUE(std::filesystem::exists("/usr/share/terminfo/a/att4410"))
        << "the terminal descriptions of the ncurses-term package are not installed";
    std::size_t accepted = 0;
    // Faults are gathered and compared once at the end, so a single run names every terminal that
    // fails.
    std::string faults;
    for (const std::string& name : names) {
        const std::optional<MarkedUpdate> update = update_carrying_mark(name);
        if (!update) continue;
        ++accepted;
        if (!update->marked) faults += name + ": the bottom-left cell is not marked\n";
        // Resets come out first because an update may rightly send them, and an "on" sequence
        // could otherwise be matched inside one.
        const std::string rest = without_resets(update->bytes, update->sequences.off);
        for (const auto& [capability, text] : update->sequences.on) {
            if (rest.find(text) != std::string::npos) {
                faults += name + ": the mark's update sends " + capability + "\n";
                break;
            }
        }
    }
    // Guards against an empty pass: had curses refused every name, there would be no faults
    // either.
    EXPECT_GT(accepted, 0U);
    EXPECT_EQ(faults, "");
}

// Text on the last row is never covered: only a plain blank is marked.
TEST_F(KeyTable, BottomRowMarkLeavesTextOnTheLastRow) {
    struct Case {
        const char* what;
        chtype bottom_left;
        bool marked;
    };
    const Case cases[] = {{"a blank", ' ', true},
                          {"a digit of the gutter", '1', false},
                          {"a letter", 'x', false},
                          {"a bold blank", ' ' | A_BOLD, false}};
    for (const Case& c : cases) {
        // Rewrites the cell for each case, which also wipes the mark left by the one before.
        mvwaddch(stdscr, LINES - 1, 0, c.bottom_left);
        wmove(stdscr, 2, 7);
        mark_bottom_row();
        EXPECT_EQ(screen_cursor(), std::make_pair(2, 7)) << c.what << ": the cursor moved";
        const chtype cell = mvwinch(stdscr, LINES - 1, 0);
        // The character must stay the same in every case; a mark may show only in the cell's other
        // bits, which the next check compares.
        EXPECT_EQ((cell & A_CHARTEXT), (c.bottom_left & A_CHARTEXT)) << c.what;
        EXPECT_EQ(cell != c.bottom_left, c.marked) << c.what;
    }
}

// The reset bytes of every installed description: its capabilities with
// their padding marks (terminfo(5): "$<" a number, "*" or "/" or both,
// ">") left out, since written as they are they would show on the screen.
TEST(TerminalResetBytes, LeaveOutEveryPaddingMarkOnEveryTerminal) {
    const std::regex padding(R"(\$<([0-9]+\.?[0-9]*|\.[0-9]+)[*/]*>)");
    std::string faults;
    std::size_t described = 0;
    for (const std::string& name : terminfo_entries()) {
        FILE* output = std::fopen("/dev/null", "w");
        FILE* input = std::fopen("/dev/null", "r");
        SCREEN* screen = newterm(name.c_str(), output, input);
        if (screen != nullptr) {
            ++described;
            std::string expected;
            // The order is part of what is tested: the expected bytes are these capabilities
            // joined in this sequence, and one that the terminal lacks adds nothing.
            for (const char* capability : {"sgr0", "cup", "cnorm", "rmkx", "rmcup"}) {
                const char* text = tigetstr(capability);
                if (text == nullptr || text == reinterpret_cast<const char*>(-1)) continue;
                // cup needs its parameters filled in before padding is removed. Row LINES - 1 and
                // column 0 are the bottom-left corner, counted from 0.
                if (std::string_view(capability) == "cup") text = tiparm(text, LINES - 1, 0);
                if (text != nullptr) expected += std::regex_replace(text, padding, "");
            }
            std::array<char, 4096> bytes{};
            const std::size_t size = terminal_reset_bytes(bytes);
            if (std::string_view(bytes.data(), size) != expected) faults += name + "\n";
            endwin();
            delscreen(screen);
        }
        static_cast<void>(std::fclose(input));
        static_cast<void>(std::fclose(output));
    }
    EXPECT_GT(described, 0U);
    EXPECT_EQ(faults, "");
}

// A padding mark as terminfo(5) writes it: "$<", a number with at most one
// decimal place, "*" or "/" or both, ">". Each row is a description of its
// own, compiled by tic, whose sgr0 is the row's text: what is no such mark
// is sent as it is.
struct PaddingRow {
    const char* name;
    const char* sgr0;      // as tic reads it
    const char* expected;  // the reset bytes that sgr0 gives
};

class PaddingMarks : public ::testing::TestWithParam<PaddingRow> {};

TEST_P(PaddingMarks, AreLeftOutOfTheResetBytesAndNothingElseIs) {
    // A writable array, since mkdtemp puts the name it chose in place of the X's.
    char directory_template[] = "/tmp/tme-padding-XXXXXX";
    const char* directory = mkdtemp(directory_template);
    ASSERT_NE(directory, nullptr);
    const std::string source = std::string(directory) + "/padding.src";
    {
        FILE* file = std::fopen(source.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // Doubled percent signs reach the file as single ones, for tic to read. The row's sgr0
        // goes in as an argument, so its text is not taken as a format.
        std::fprintf(file,
                     "tme-padding|a description of one padding row,\n\tlines#24, cols#80,\n"
                     "\tcup=\\E[%%i%%p1%%d;%%p2%%dH, sgr0=%s,\n",
                     GetParam().sgr0);
        // Closing the file writes out its buffer, which must happen before tic reads it.
        static_cast<void>(std::fclose(file));
    }
    const std::string compile = "tic -o " + std::string(directory) + " " + source + " 2>/dev/null";
    ASSERT_EQ(std::system(compile.c_str()), 0);
    const char* before = std::getenv("TERMINFO");
    // Copies the value, since setenv may invalidate what getenv returned. An unset variable stays
    // distinct from an empty one, so it can be unset again below.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("TERMINFO", directory, 1);
    FILE* output = std::fopen("/dev/null", "w");
    FILE* input = std::fopen("/dev/null", "r");
    SCREEN* screen = newterm("tme-padding", output, input);
    std::string reset;
    if (screen != nullptr) {
        std::array<char, 4096> bytes{};
        // terminal_reset_bytes fills the array and returns the length; both arguments are
        // evaluated before assign copies, so it reads the finished bytes.
        reset.assign(bytes.data(), terminal_reset_bytes(bytes));
        endwin();
        delscreen(screen);
    }
    static_cast<void>(std::fclose(input));
    static_cast<void>(std::fclose(output));
    if (saved) {
        setenv("TERMINFO", saved->c_str(), 1);
    } else {
        unsetenv("TERMINFO");
    }
    std::filesystem::remove_all(directory);
    // Checked only after the environment is restored and the directory removed, because a failed
    // ASSERT leaves the test at once.
    ASSERT_NE(screen, nullptr);
    // The description has only sgr0 and cup of the capabilities in the reset, so nothing follows
    // the cursor move. Its %i counts from 1, which turns row 23, column 0 into 24;1.
    EXPECT_EQ(reset, std::string(GetParam().expected) + "\033[24;1H");
}

// Several rows sit at the edge of a character range: ':' follows '9' in ASCII, and '-' and '/'
// stand on either side of '.'. A comparison that is off by one would take them for part of a
// number.
INSTANTIATE_TEST_SUITE_P(
    TerminalResetBytes, PaddingMarks,
    ::testing::Values(
        PaddingRow{"Whole", "A$<5>B", "AB"}, PaddingRow{"EveryDigit", "A$<1234567890>B", "AB"},
        PaddingRow{"Nine", "A$<9>B", "AB"}, PaddingRow{"Zero", "A$<0>B", "AB"},
        PaddingRow{"OneDecimalPlace", "A$<2.5>B", "AB"}, PaddingRow{"OnlyADecimalPlace", "A$<.5>B", "AB"},
        PaddingRow{"APointAfterTheNumber", "A$<5.>B", "AB"},
        PaddingRow{"ProportionalAndMandatory", "A$<5*/>B", "AB"},
        PaddingRow{"TwoMarks", "$<1>A$<2.5/>B$<3*>", "AB"}, PaddingRow{"NoNumber", "A$<>B", "A$<>B"},
        PaddingRow{"OnlyAPoint", "A$<.>B", "A$<.>B"}, PaddingRow{"OnlySuffixes", "A$</>B", "A$</>B"},
        PaddingRow{"ByteAfterTheDigits", "A$<:>B", "A$<:>B"},
        PaddingRow{"MinusIsNoPoint", "A$<2-5>B", "A$<2-5>B"},
        PaddingRow{"SlashIsNoPoint", "A$<2/5>B", "A$<2/5>B"}, PaddingRow{"UnclosedAtTheEnd", "A$<5", "A$<5"},
        PaddingRow{"UnclosedAfterAPoint", "A$<5.", "A$<5."},
        PaddingRow{"UnclosedAfterASuffix", "A$<5*", "A$<5*"}),
    RowName{});

TEST(UsageText, WritesExactlyTheEightLinesToStandardOutput) {
    std::string err;
    // The captures are nested so that one call of help yields both streams.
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
