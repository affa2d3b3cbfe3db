#include "main_keys.hpp"

#include <curses.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "curses_reader.hpp"
#include "decoded_writes.hpp"
#include "escaped_bytes.hpp"
#include "row_name.hpp"
#include "terminfo_entries.hpp"

namespace {

using row_name::PrintTo;

// A curses screen of the named terminal description, set up as the editor
// sets up its own, whose named keys the decoder is given.
class DescribedTerminal {
  public:
    explicit DescribedTerminal(const char* term) {
        input_ = std::fopen("/dev/null", "r");
        output_ = std::fopen("/dev/null", "w");
        if (input_ == nullptr || output_ == nullptr) return;
        screen_ = newterm(term, output_, input_);
        if (screen_ == nullptr) return;
        keypad(stdscr, TRUE);
        names_ = key_names_of_terminal();
    }

    DescribedTerminal(const DescribedTerminal&) = delete;
    DescribedTerminal& operator=(const DescribedTerminal&) = delete;
    ~DescribedTerminal() {
        if (screen_ != nullptr) {
            endwin();
            delscreen(screen_);
        }
        if (output_ != nullptr) static_cast<void>(std::fclose(output_));
        if (input_ != nullptr) static_cast<void>(std::fclose(input_));
    }

    [[nodiscard]] bool ready() const { return screen_ != nullptr; }
    [[nodiscard]] const KeyNames& names() const { return names_; }

    // The keys of bytes that come in pieces with pauses between them, in
    // reads of at most read_size bytes, as the tables take them.
    [[nodiscard]] std::vector<std::int32_t> keys_of(const std::vector<std::string>& pieces,
                                                    std::size_t read_size = WHOLE_PIECES) const {
        std::vector<std::int32_t> keys = decoded_pieces(names_, pieces, read_size);
        for (std::int32_t& key : keys) key = keypad_character_of(key);
        return keys;
    }

    [[nodiscard]] std::vector<std::int32_t> keys_of(std::string bytes) const {
        return keys_of(std::vector<std::string>{std::move(bytes)});
    }

  private:
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
    SCREEN* screen_ = nullptr;
    KeyNames names_{};
};

// The keys that curses itself reads from the bytes under the named
// description, keypad on: the oracle. All the bytes wait in a pipe before
// the first read, so no delay can cut a key.
[[nodiscard]] std::vector<std::int32_t> curses_keys_of(const char* term, std::string_view bytes) {
    CursesReader curses(term);
    return curses.ready() ? curses.keys_of(bytes, 0) : std::vector<std::int32_t>{};
}

// The keypad in keypad-transmit mode, on descriptions that name its keys
// as keypad keys of their own (xterm-256color) or as function keys (vt100,
// putty-256color), and that name none of them (tmux-256color,
// screen-256color): each key reads as one key of the table.
class KeypadKeys : public testing::TestWithParam<const char*> {};

TEST_P(KeypadKeys, ReadAsTheirCharactersAndEnterAsTheKeypadsEnter) {
    const DescribedTerminal terminal(GetParam());
    ASSERT_TRUE(terminal.ready());
    std::vector<std::int32_t> expected;
    for (const char character : std::string_view("0123456789*+,-./=")) expected.push_back(character);
    expected.push_back(KEY_ENTER);
    EXPECT_EQ(terminal.keys_of("\033Op\033Oq\033Or\033Os\033Ot\033Ou\033Ov\033Ow\033Ox\033Oy"
                               "\033Oj\033Ok\033Ol\033Om\033On\033Oo\033OX\033OM"),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeypadKeys,
                         testing::Values("xterm-256color", "tmux-256color", "screen-256color", "vt100",
                                         "putty-256color"),
                         [](const testing::TestParamInfo<const char*>& terminal) {
                             return test_name_of(terminal.param);
                         });

// Bytes as a terminal sends them, and the keys they read as.
struct SentKeys {
    const char* name;
    const char* term;
    std::string bytes;
    std::vector<std::int32_t> keys;
};

class SequenceKeys : public testing::TestWithParam<SentKeys> {};

TEST_P(SequenceKeys, ReadAsTheKeysTheyAre) {
    const SentKeys& c = GetParam();
    const DescribedTerminal terminal(c.term);
    ASSERT_TRUE(terminal.ready());
    EXPECT_EQ(terminal.keys_of(c.bytes), c.keys);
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
        SentKeys{"NamedBackspace", "xterm-256color", "\177\b", {KEY_BACKSPACE, '\b'}},
        SentKeys{"MinitelBackspace", "minitel1b-80", "\033Ol", {KEY_BACKSPACE}},
        // A control byte that the description names as a key is typed.
        SentKeys{"CtrlZUnderLinux", "linux", "\032", {0x1A}},
        SentKeys{"CtrlZUnderPutty", "putty", "\032", {0x1A}},
        // Keys that begin with a byte other than Escape, and that byte alone.
        SentKeys{"EightBitCursorUp", "xterm-8bit", "\217A", {KEY_UP}},
        SentKeys{"EightBitCsiAlone", "xterm-8bit", "\233", {0x9B}},
        SentKeys{"WyseF1", "wy50", "\001@\r", {KEY_F(1)}},
        SentKeys{"WysePrefixThenALetter", "wy50", "\001x", {1, 'x'}},
        // Sequences it does not name: one key each, that no table names.
        SentKeys{"CsiHome", "xterm-256color", "\033[1~b", {UNNAMED, 'b'}},
        SentKeys{"CsiWithParameters", "tmux-256color", "\033[1;9Xb", {UNNAMED, 'b'}},
        SentKeys{"CsiWithPrivateParameterAndIntermediate", "xterm-256color", "\033[?1 qb", {UNNAMED, 'b'}},
        SentKeys{"CsiOfTheFinalByteOnly", "vt100", "\033[Zb", {UNNAMED, 'b'}},
        SentKeys{"Ss3", "vt100", "\033OHb", {UNNAMED, 'b'}},
        SentKeys{"LinuxConsoleFunctionKey", "xterm-256color", "\033[[Ab", {UNNAMED, 'b'}},
        SentKeys{
            "SequencesInARow", "xterm-256color", "\033[1~\033[4~\033Ozx", {UNNAMED, UNNAMED, UNNAMED, 'x'}},
        SentKeys{"SgrMouseReport", "xterm-256color", "\033[<0;10;5Mb", {UNNAMED, 'b'}},
        SentKeys{"SgrMouseReportUnderPutty", "putty", "\033[<0;10;5mb", {UNNAMED, 'b'}},
        SentKeys{"X10MouseReport", "xterm", "\033[M !!b", {UNNAMED, 'b'}},
        SentKeys{"X10MouseReportUnderScreen", "screen", "\033[M !!b", {UNNAMED, 'b'}},
        SentKeys{"Ss3WithAModifier", "xterm-256color", "\033O2Pb", {UNNAMED, 'b'}},
        SentKeys{"RxvtShiftHome", "tmux-256color", "\033[7$b", {UNNAMED, 'b'}},
        SentKeys{"TitleReport", "xterm-256color", "\033]lquick notes\033\\b", {UNNAMED, 'b'}},
        SentKeys{"KittyGraphicsReply", "xterm-256color", "\033_Gi=1;OK\033\\b", {UNNAMED, 'b'}},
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
        // Keys of descriptions that are no control sequences, or go on past one.
        SentKeys{"Vi300F1", "vi300", "\033_A\033\\b", {KEY_F(1), 'b'}},
        SentKeys{"Hp2621F1AfterEscape", "hp2621", "\033\033p\r", {ESC, KEY_F(1)}},
        SentKeys{"XtermcMouseKey", "xtermc", "\033[\037", {KEY_MOUSE}},
        SentKeys{"CsiCutShort", "vt100", "\033[12", {UNNAMED}},
        SentKeys{"CsiBrokenByAControlByte", "vt100", "\033[12\001b", {UNNAMED, 1, 'b'}},
        SentKeys{"CsiParameterAfterIntermediate", "vt100", "\033[1 2~", {UNNAMED, '2', '~'}},
        SentKeys{"CsiBrokenByEscape", "vt100", "\033[1\033[2~", {UNNAMED, UNNAMED}},
        SentKeys{"LinuxConsoleCutShort", "vt100", "\033[[", {UNNAMED}},
        SentKeys{"LinuxConsoleThenNoLetter", "vt100", "\033[[1", {UNNAMED, '1'}}),
    RowName{});

// A sequence's first bytes, then its rest in the next read, as a read
// boundary or a slow link cuts them: one key while no pause parts them.
struct SplitSequence {
    const char* name;
    const char* term;
    std::string first;
    std::string rest;
    std::int32_t key;
};

class SplitSequenceKeys : public testing::TestWithParam<SplitSequence> {};

TEST_P(SplitSequenceKeys, ReadAsOneKey) {
    const SplitSequence& c = GetParam();
    const DescribedTerminal terminal(c.term);
    ASSERT_TRUE(terminal.ready());
    EXPECT_EQ(terminal.keys_of({c.first + c.rest + "b"}, c.first.size()),
              (std::vector<std::int32_t>{c.key, 'b'}));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SplitSequenceKeys,
    testing::Values(SplitSequence{"AfterTheEscape", "vt100", "\033", "[1~", UNNAMED},
                    SplitSequence{"AfterTheIntroducer", "vt100", "\033[", "1~", UNNAMED},
                    SplitSequence{"BeforeTheFinalByte", "vt100", "\033[1;5", "C", UNNAMED},
                    SplitSequence{"AfterSs3", "vt100", "\033O", "H", UNNAMED},
                    SplitSequence{"InsideTheLinuxConsolesKey", "vt100", "\033[[", "A", UNNAMED},
                    SplitSequence{"InsideANamedKey", "xterm-256color", "\033O", "A", KEY_UP},
                    SplitSequence{"InsideAnUnnamedKeyThatCursesWaitsFor", "xterm-256color", "\033[1", "~",
                                  UNNAMED},
                    SplitSequence{"InsideTheMousePrefixThatTheDescriptionNames", "xterm-256color", "\033[<",
                                  "0;10;5M", UNNAMED}),
    RowName{});

// An Escape with a pause after it is Escape, and what comes after the
// pause is keys of its own.
TEST(LoneEscape, IsEscapeAndTheKeysAfterAPauseAreTheirOwn) {
    const DescribedTerminal terminal("xterm-256color");
    ASSERT_TRUE(terminal.ready());
    EXPECT_EQ(terminal.keys_of(std::vector<std::string>{"\033", "[1~"}),
              (std::vector<std::int32_t>{ESC, '[', '1', '~'}));
}

// Q310-vip-H names ESC H (Home) and ESC H ESC A: Home, where the longer key
// began but did not come, keeps the bytes after it, whatever code Home has.
TEST(LongestNamedKey, KeepsTheBytesAfterIt) {
    const DescribedTerminal terminal("Q310-vip-H");
    ASSERT_TRUE(terminal.ready());
    const std::vector<std::int32_t> home = terminal.keys_of("\033H");
    ASSERT_EQ(home.size(), 1U);
    EXPECT_EQ(terminal.keys_of("\033H\033x"), (std::vector<std::int32_t>{home[0], ESC, 'x'}));
}

// Every key that an installed description names, sent alone, reads as the
// one key that the description names it: no grammar of sequences cuts one
// short or runs one on. The mouse's key is the start of a report instead.
TEST(NamedKeys, EachReadsAsItselfOnEveryInstalledDescription) {
    std::string faults;
    std::size_t described = 0;
    for (const std::string& name : terminfo_entries()) {
        const DescribedTerminal terminal(name.c_str());
        if (!terminal.ready()) continue;
        ++described;
        const KeyNames& names = terminal.names();
        for (std::size_t i = 0; i < named_key_count(names); ++i) {
            const NamedKey key = named_key(names, i);
            if (key.code == KEY_MOUSE) continue;  // it begins a report, which goes on past it
            const std::vector<std::int32_t> expected{keypad_character_of(key.code), 'b'};
            if (terminal.keys_of(std::string(key.sequence) + "b") != expected)
                faults += name + ": " + escaped(key.sequence) + " " + std::to_string(key.code) + "\n";
        }
    }
    EXPECT_GT(described, 0U);
    EXPECT_EQ(faults, "");
}

// A description's name as a test's: gtest takes no dot, as in ansi.sys.
[[nodiscard]] std::string test_name_of_terminal(const testing::TestParamInfo<const char*>& terminal) {
    std::string name = test_name_of(terminal.param);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// The PC consoles' descriptions write the NUL that their keys begin with as
// \200 (infocmp: kcud1=\0P, kdch1=\0S); the terminal sends a NUL. Down and
// Delete act there as anywhere: read as curses reads them.
class PcConsoleKeys : public testing::TestWithParam<const char*> {};

TEST_P(PcConsoleKeys, DownAndDeleteReadAsCursesReadsThem) {
    using namespace std::string_literals;
    const std::string down_then_delete = "\0P\0Sb"s;
    const std::vector<std::int32_t> expected{KEY_DOWN, KEY_DC, 'b'};
    ASSERT_EQ(curses_keys_of(GetParam(), down_then_delete), expected);
    const DescribedTerminal terminal(GetParam());
    ASSERT_TRUE(terminal.ready());
    EXPECT_EQ(terminal.keys_of(down_then_delete), expected);
}

INSTANTIATE_TEST_SUITE_P(Terminals, PcConsoleKeys, testing::Values("ansi.sys", "nansi.sys", "ansi-emx"),
                         test_name_of_terminal);

// Wyse's and TeleVideo's descriptions name Shift+F1 (infocmp -x: kF1=^A`\r)
// as an extended capability, which curses reads as a key of its own above
// KEY_MAX: one key, not ^A, ` and a newline typed.
class ExtendedKeys : public testing::TestWithParam<const char*> {};

TEST_P(ExtendedKeys, ShiftF1ReadsAsCursesCodeAndTypesNothing) {
    const std::string shift_f1 = "\001`\r";
    const std::vector<std::int32_t> by_curses = curses_keys_of(GetParam(), shift_f1 + "b");
    ASSERT_EQ(by_curses.size(), 2U);
    EXPECT_GE(by_curses[0], KEY_MAX);  // curses numbers the extended keys from KEY_MAX on
    const DescribedTerminal terminal(GetParam());
    ASSERT_TRUE(terminal.ready());
    EXPECT_EQ(terminal.keys_of(shift_f1 + "b"), by_curses);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ExtendedKeys,
                         testing::Values("wy50", "wy60", "tvi950", "ims950", "altos4"),
                         test_name_of_terminal);

// A key capability that curses binds to no code, or one that its key_defined
// cannot look up (a \200 in it), is never named as a plain byte: the decoder
// would type that byte, a NUL most often, for the whole key.
TEST(NamedKeys, NoneTypesAByteOnEveryInstalledDescription) {
    std::string faults;
    for (const std::string& name : terminfo_entries()) {
        const DescribedTerminal terminal(name.c_str());
        if (!terminal.ready()) continue;
        const KeyNames& names = terminal.names();
        for (std::size_t i = 0; i < named_key_count(names); ++i) {
            const NamedKey key = named_key(names, i);
            if (key.sequence.size() > 1 && key.code >= 0 && key.code <= LAST_BYTE)
                faults += name + ": " + escaped(key.sequence) + " " + std::to_string(key.code) + "\n";
        }
    }
    EXPECT_EQ(faults, "");
}

// Every key with a NUL in it that an installed description names reads as
// the key that curses reads from the same bytes.
TEST(NamedKeys, WithANulReadAsCursesReadsThemOnEveryInstalledDescription) {
    std::string faults;
    std::size_t compared = 0;
    for (const std::string& name : terminfo_entries()) {
        std::vector<std::string> sequences;
        {
            const DescribedTerminal terminal(name.c_str());
            if (!terminal.ready()) continue;
            const KeyNames& names = terminal.names();
            for (std::size_t i = 0; i < named_key_count(names); ++i) {
                const std::string_view sequence = named_key(names, i).sequence;
                if (sequence.find('\0') != std::string_view::npos) sequences.emplace_back(sequence);
            }
        }
        for (const std::string& sequence : sequences) {
            const std::vector<std::int32_t> by_curses = curses_keys_of(name.c_str(), sequence + "b");
            const DescribedTerminal terminal(name.c_str());
            ++compared;
            if (terminal.keys_of(sequence + "b") != by_curses)
                faults += name + ": " + escaped(sequence) + "\n";
        }
    }
    EXPECT_GT(compared, 0U);
    EXPECT_EQ(faults, "");
}

}  // namespace
