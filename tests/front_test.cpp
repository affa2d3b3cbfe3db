#include "main.hpp"
#include "main_keys.hpp"

#include <curses.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "proc_file.hpp"
#include "row_name.hpp"
#include "test_support.hpp"

// ncurses keeps what newterm allocated for a terminal description that it
// then refuses; only the sanitizer builds look up this hook.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtinfo.so\n"; }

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

// The bottom-row mark must stay invisible on every terminal that curses
// accepts: the update that carries it may move the cursor and write a blank,
// but must set no attribute and no colour.

// Each terminal description installed, once: aliases are links to one file.
[[nodiscard]] std::vector<std::string> terminfo_entries() {
    std::vector<std::string> names;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const char* root : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            struct stat file = {};
            if (it->is_regular_file() && stat(it->path().c_str(), &file) == 0 &&
                seen.insert({file.st_dev, file.st_ino}).second) {
                names.push_back(it->path().filename().string());
            }
        }
    }
    return names;
}

[[nodiscard]] bool is_string_capability(const char* text) {
    return text != nullptr && text != reinterpret_cast<const char*>(-1) && *text != '\0';
}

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

[[nodiscard]] TerminalSequences attribute_sequences() {
    TerminalSequences found;
    for (const char* name : {"sgr0", "op", "oc", "rmso", "rmul", "rmacs", "ritm", "rmpch"}) {
        const char* text = tigetstr(name);
        if (is_string_capability(text)) found.off.emplace_back(text);
    }
    const char* sgr = tigetstr("sgr");
    if (is_string_capability(sgr)) {
        const char* text = tiparm(sgr, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        if (is_string_capability(text)) found.off.emplace_back(text);
    }
    const auto add_on = [&found](std::string name, const char* text) {
        if (!is_string_capability(text) || !has_control_byte(text) ||
            std::find(found.off.begin(), found.off.end(), text) != found.off.end()) {
            return;
        }
        found.on.emplace_back(std::move(name), text);
    };
    for (const char* name :
         {"bold", "rev", "smso", "smul", "blink", "dim", "invis", "sitm", "prot", "smacs"}) {
        add_on(name, tigetstr(name));
    }
    for (const char* name : {"setaf", "setab", "setf", "setb", "scp"}) {
        const char* format = tigetstr(name);
        for (int colour = 0; is_string_capability(format) && colour < 8; ++colour) {
            add_on(std::string(name) + " " + std::to_string(colour), tiparm(format, colour));
        }
    }
    // sgr's nine parameters are attributes: standout to the alternate set.
    for (int on = 1; is_string_capability(sgr) && on < (1 << 9); ++on) {
        std::array<int, 9> p{};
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
        for (std::size_t at = bytes.find(reset); at != std::string::npos; at = bytes.find(reset, at)) {
            bytes.erase(at, reset.size());
        }
    }
    return bytes;
}

struct MarkedUpdate {
    std::string bytes;  // what the refresh after the mark sent
    bool marked;        // whether the bottom-left cell now differs from a blank
    TerminalSequences sequences;
};

// Draws the sample text on an 80x24 screen of the named terminal, refreshes,
// marks and refreshes again; nothing for an entry that curses refuses.
[[nodiscard]] std::optional<MarkedUpdate> update_carrying_mark(const std::string& name) {
    FILE* output = std::tmpfile();
    FILE* input = std::fopen("/dev/null", "r");
    SCREEN* screen = newterm(name.c_str(), output, input);
    std::optional<MarkedUpdate> update;
    if (screen != nullptr) {
        static_cast<void>(resizeterm(24, 80));
        Editor editor = editor_from(SAMPLE_TEXT);
        wmove(stdscr, 0, GUTTER_WIDTH);
        wrefresh(stdscr);
        const off_t before = lseek(fileno(output), 0, SEEK_END);
        mark_bottom_row();
        wrefresh(stdscr);
        const off_t after = lseek(fileno(output), 0, SEEK_END);
        std::string bytes(static_cast<std::size_t>(after - before), '\0');
        const ssize_t read = pread(fileno(output), bytes.data(), bytes.size(), before);
        bytes.resize(read < 0 ? 0U : static_cast<std::size_t>(read));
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
    std::string faults;
    for (const std::string& name : names) {
        const std::optional<MarkedUpdate> update = update_carrying_mark(name);
        if (!update) continue;
        ++accepted;
        if (!update->marked) faults += name + ": the bottom-left cell is not marked\n";
        const std::string rest = without_resets(update->bytes, update->sequences.off);
        for (const auto& [capability, text] : update->sequences.on) {
            if (rest.find(text) != std::string::npos) {
                faults += name + ": the mark's update sends " + capability + "\n";
                break;
            }
        }
    }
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
        mvwaddch(stdscr, LINES - 1, 0, c.bottom_left);
        wmove(stdscr, 2, 7);
        mark_bottom_row();
        EXPECT_EQ(screen_cursor(), std::make_pair(2, 7)) << c.what << ": the cursor moved";
        const chtype cell = mvwinch(stdscr, LINES - 1, 0);
        EXPECT_EQ((cell & A_CHARTEXT), (c.bottom_left & A_CHARTEXT)) << c.what;
        EXPECT_EQ(cell != c.bottom_left, c.marked) << c.what;
    }
}

// A curses screen of the named terminal description whose keys come from a
// pipe, taken as the key reader takes them: curses' key, and after an Escape
// what the bytes after it make of it.
class PipedKeys {
  public:
    explicit PipedKeys(const char* term) {
        std::array<int, 2> ends{};
        if (pipe2(ends.data(), O_CLOEXEC) != 0) return;
        input_ = fdopen(ends[0], "r");
        writer_ = ends[1];
        output_ = std::fopen("/dev/null", "w");
        if (input_ == nullptr || output_ == nullptr) return;
        screen_ = newterm(term, output_, input_);
        if (screen_ == nullptr) return;
        keypad(stdscr, TRUE);
        define_keypad_keys();
        // What an earlier test set is not this one's; a test that needs another sets it.
        set_escdelay(ESCAPE_DELAY_MS);
    }

    static constexpr int ESCAPE_DELAY_MS = 10;
    PipedKeys(const PipedKeys&) = delete;
    PipedKeys& operator=(const PipedKeys&) = delete;
    ~PipedKeys() {
        if (screen_ != nullptr) {
            endwin();
            delscreen(screen_);
        }
        close_input();
        if (output_ != nullptr) std::fclose(output_);
        if (input_ != nullptr) std::fclose(input_);
    }

    [[nodiscard]] bool ready() const { return screen_ != nullptr; }

    void send(std::string_view bytes) const {
        ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What was sent is followed by the end of the input.
    void close_input() {
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
    }

    [[nodiscard]] static std::int32_t next_key() {
        const std::int32_t key = wgetch(stdscr);
        return keypad_character_of(key == ESCAPE_KEY ? key_after_escape(stdscr) : key);
    }

    [[nodiscard]] static std::vector<std::int32_t> keys_to_the_end() {
        std::vector<std::int32_t> keys;
        for (std::int32_t key = next_key(); key != ERR; key = next_key()) keys.push_back(key);
        return keys;
    }

  private:
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
    int writer_ = -1;
    SCREEN* screen_ = nullptr;
};

[[nodiscard]] std::string test_name_of_term(std::string term) {
    std::replace(term.begin(), term.end(), '-', '_');
    return term;
}

// The keypad in keypad-transmit mode, on descriptions that name its keys
// as keypad keys of their own (xterm-256color) or as function keys (vt100,
// putty-256color), and that name none of them (tmux-256color,
// screen-256color): each key reads as one key of the table.
class KeypadKeys : public testing::TestWithParam<const char*> {};

TEST_P(KeypadKeys, ReadAsTheirCharactersAndEnterAsTheKeypadsEnter) {
    PipedKeys terminal(GetParam());
    ASSERT_TRUE(terminal.ready());
    terminal.send(
        "\033Op\033Oq\033Or\033Os\033Ot\033Ou\033Ov\033Ow\033Ox\033Oy"
        "\033Oj\033Ok\033Ol\033Om\033On\033Oo\033OX\033OM");
    terminal.close_input();

    std::vector<std::int32_t> expected;
    for (const char character : std::string_view("0123456789*+,-./=")) expected.push_back(character);
    expected.push_back(KEY_ENTER);
    EXPECT_EQ(PipedKeys::keys_to_the_end(), expected);
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeypadKeys,
                         testing::Values("xterm-256color", "tmux-256color", "screen-256color", "vt100",
                                         "putty-256color"),
                         [](const testing::TestParamInfo<const char*>& terminal) {
                             return test_name_of_term(terminal.param);
                         });

// Bytes as a terminal sends them, and the keys they read as.
struct SentKeys {
    const char* name;
    const char* term;
    std::string bytes;
    std::vector<std::int32_t> keys;
};

void PrintTo(const SentKeys& param, std::ostream* out) { *out << param.name; }

class SequenceKeys : public testing::TestWithParam<SentKeys> {};

TEST_P(SequenceKeys, ReadAsTheKeysTheyAre) {
    const SentKeys& c = GetParam();
    PipedKeys terminal(c.term);
    ASSERT_TRUE(terminal.ready());
    terminal.send(c.bytes);
    terminal.close_input();
    EXPECT_EQ(PipedKeys::keys_to_the_end(), c.keys);
}

constexpr std::int32_t UNNAMED = UNNAMED_KEY;
constexpr std::int32_t ESC = ESCAPE_KEY;

INSTANTIATE_TEST_SUITE_P(
    Sequences, SequenceKeys,
    testing::Values(
        // What the description names keeps its meaning.
        SentKeys{"NamedCursorKey", "xterm-256color", "\033OA", {KEY_UP}},
        SentKeys{"NamedHome", "tmux-256color", "\033[1~", {KEY_HOME}},
        SentKeys{"NamedLinuxConsoleF1", "linux", "\033[[A", {KEY_F(1)}},
        // Sequences it does not name: one key each, that no table names.
        SentKeys{"CsiHome", "xterm-256color", "\033[1~b", {UNNAMED, 'b'}},
        SentKeys{"CsiWithParameters", "tmux-256color", "\033[1;9Xb", {UNNAMED, 'b'}},
        SentKeys{"CsiWithPrivateParameterAndIntermediate", "xterm-256color", "\033[?1 qb", {UNNAMED, 'b'}},
        SentKeys{"CsiOfTheFinalByteOnly", "vt100", "\033[Zb", {UNNAMED, 'b'}},
        SentKeys{"Ss3", "vt100", "\033OHb", {UNNAMED, 'b'}},
        SentKeys{"LinuxConsoleFunctionKey", "xterm-256color", "\033[[Ab", {UNNAMED, 'b'}},
        SentKeys{
            "SequencesInARow", "xterm-256color", "\033[1~\033[4~\033Ozx", {UNNAMED, UNNAMED, UNNAMED, 'x'}},
        // Escape before anything else is Escape, then that.
        SentKeys{"LoneEscape", "xterm-256color", "\033", {ESC}},
        SentKeys{"AltQ", "xterm-256color", "\033q", {ESC, 'q'}},
        SentKeys{"AltDigit", "vt100", "\0331", {ESC, '1'}},
        SentKeys{"EscapeTwice", "xterm-256color", "\033\033", {ESC, ESC}},
        SentKeys{"EscapeBeforeANamedKey", "xterm-256color", "\033\033OA", {ESC, KEY_UP}},
        SentKeys{"EscapeBeforeAControlByte", "vt100", "\033\001", {ESC, 1}},
        SentKeys{"AltBracketAlone", "vt100", "\033[", {ESC, '['}},
        SentKeys{"AltOAlone", "vt100", "\033O", {ESC, 'O'}},
        SentKeys{"AltBracketThenAControlByte", "vt100", "\033[\001", {ESC, '[', 1}},
        SentKeys{"AltOThenAControlByte", "vt100", "\033O\t", {ESC, 'O', '\t'}},
        // A sequence cut short is the key as far as it came; a byte that broke it comes next.
        SentKeys{"CsiCutShort", "vt100", "\033[12", {UNNAMED}},
        SentKeys{"CsiBrokenByAControlByte", "vt100", "\033[12\001b", {UNNAMED, 1, 'b'}},
        SentKeys{"CsiParameterAfterIntermediate", "vt100", "\033[1 2~", {UNNAMED, '2', '~'}},
        SentKeys{"CsiBrokenByEscape", "vt100", "\033[1\033[2~", {UNNAMED, UNNAMED}},
        SentKeys{"LinuxConsoleCutShort", "vt100", "\033[[", {UNNAMED}},
        SentKeys{"LinuxConsoleThenNoLetter", "vt100", "\033[[1", {UNNAMED, '1'}}),
    RowName{});

// Read bytes of the calling thread so far, from the kernel's count.
[[nodiscard]] std::int64_t bytes_read_by(pid_t thread) {
    return proc_file::number("self/task/" + std::to_string(thread), "io", "rchar").value_or(-1);
}

// A sequence's first bytes, then its rest once they have been read, as over a
// slow link: the rest still makes one key, curses' own wait or not. vt100
// names no key that starts with ESC [, so curses waits for nothing after it.
struct SplitSequence {
    const char* name;
    const char* term;
    std::string first;
    std::string rest;
    std::int32_t key;  // NAMED: the key that the description names it
};

constexpr std::int32_t NAMED = 0;

void PrintTo(const SplitSequence& param, std::ostream* out) { *out << param.name; }

class SplitSequenceKeys : public testing::TestWithParam<SplitSequence> {};

TEST_P(SplitSequenceKeys, ReadAsOneKey) {
    const SplitSequence& c = GetParam();
    PipedKeys terminal(c.term);
    ASSERT_TRUE(terminal.ready());
    set_escdelay(60'000);  // the rest comes long before; only a failing test waits
    const pid_t reader = gettid();
    const std::int64_t before = bytes_read_by(reader);
    terminal.send(c.first);
    std::thread rest([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (bytes_read_by(reader) < before + static_cast<std::int64_t>(c.first.size()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        terminal.send(c.rest + "b");
        terminal.close_input();
    });
    const std::vector<std::int32_t> keys = PipedKeys::keys_to_the_end();
    rest.join();
    const std::int32_t key = c.key == NAMED ? key_defined((c.first + c.rest).c_str()) : c.key;
    EXPECT_EQ(keys, (std::vector<std::int32_t>{key, 'b'}));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SplitSequenceKeys,
    testing::Values(SplitSequence{"AfterTheEscape", "vt100", "\033", "[1~", UNNAMED},
                    SplitSequence{"AfterTheIntroducer", "vt100", "\033[", "1~", UNNAMED},
                    SplitSequence{"BeforeTheFinalByte", "vt100", "\033[1;5", "C", UNNAMED},
                    SplitSequence{"AfterSs3", "vt100", "\033O", "H", UNNAMED},
                    SplitSequence{"InsideTheLinuxConsolesKey", "vt100", "\033[[", "A", UNNAMED},
                    SplitSequence{"InsideANamedKey", "xterm-256color", "\033[1;5", "C", NAMED},
                    SplitSequence{"InsideAnUnnamedKeyThatCursesWaitsFor", "xterm-256color", "\033[1", "~",
                                  UNNAMED}),
    RowName{});

// An Escape with nothing after it within the delay is Escape, and what
// comes later is keys of its own.
TEST(LoneEscape, IsEscapeAndTheKeysAfterTheDelayAreTheirOwn) {
    PipedKeys terminal("xterm-256color");
    ASSERT_TRUE(terminal.ready());
    terminal.send("\033");
    EXPECT_EQ(PipedKeys::next_key(), ESCAPE_KEY);
    terminal.send("[1~");
    terminal.close_input();
    EXPECT_EQ(PipedKeys::keys_to_the_end(), (std::vector<std::int32_t>{'[', '1', '~'}));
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
