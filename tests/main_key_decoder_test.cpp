#include "main_key_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoded_writes.hpp"
#include "row_name.hpp"

namespace {

using row_name::PrintTo;

// Codes of this test's own for the keys its descriptions name: the decoder
// hands over whatever code a name carries.
constexpr std::int32_t DOWN = 0x102;
constexpr std::int32_t UP = 0x103;
constexpr std::int32_t HOME = 0x106;
constexpr std::int32_t BACKSPACE = 0x107;
constexpr std::int32_t F1 = 0x109;
constexpr std::int32_t F2 = 0x10A;
constexpr std::int32_t LOWER_LEFT = 0x14B;
constexpr std::int32_t DELETE_KEY = 0x14A;
constexpr std::int32_t KEYPAD_ONE = 0x1031;
constexpr std::int32_t SUSPEND = 0x197;
constexpr std::int32_t MOUSE = 0x199;
constexpr std::int32_t ESC = ESCAPE_KEY;
constexpr std::int32_t UNNAMED = UNNAMED_KEY;

[[nodiscard]] KeyNames names_of(const std::vector<NamedKey>& keys) {
    return key_names_from(keys, BACKSPACE, MOUSE);
}

// What an xterm-like description names: the cursor keys in both modes,
// Delete, Backspace as DEL, the keypad's 1 and the mouse's prefix as the
// report's key.
[[nodiscard]] KeyNames xterm_names() {
    return names_of({{"\033OA", UP},
                     {"\033[A", UP},
                     {"\033OB", DOWN},
                     {"\033[3~", DELETE_KEY},
                     {"\177", BACKSPACE},
                     {"\033[<", MOUSE},
                     {"\033[M", MOUSE},
                     {"\033OP", F1},
                     {"\033Oq", KEYPAD_ONE}});
}

[[nodiscard]] std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The keys of the pieces, the same however reads cut them: in reads of
// every size up to the longest piece, and whole.
[[nodiscard]] std::vector<std::int32_t> decode(const KeyNames& names,
                                               const std::vector<std::string>& pieces) {
    DecodingFaults faults;
    const std::vector<std::int32_t> keys = decoded_pieces(names, pieces, WHOLE_PIECES, &faults);
    EXPECT_FALSE(faults.room_lost);
    EXPECT_FALSE(faults.more_keys_than_bytes);
    std::size_t longest = 0;
    for (const std::string& piece : pieces) longest = std::max(longest, piece.size());
    for (std::size_t read_size = 1; read_size < std::min<std::size_t>(longest, 64); ++read_size) {
        EXPECT_EQ(decoded_pieces(names, pieces, read_size, &faults), keys) << "in reads of " << read_size;
        EXPECT_FALSE(faults.room_lost);
    }
    return keys;
}

// Bytes in pieces with pauses between them, and the keys they are.
struct Sequence {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::int32_t> keys;
};

[[nodiscard]] Sequence sent(const char* name, std::string bytes, std::vector<std::int32_t> keys) {
    return {name, {std::move(bytes)}, std::move(keys)};
}

class TerminalSequences : public testing::TestWithParam<Sequence> {};

// A marker byte after each sequence shows that the sequence ended where it
// should: a sequence read too short types its tail, one read too long eats
// the marker.
TEST_P(TerminalSequences, DecodeAsTheKeysTheyAre) {
    const Sequence& row = GetParam();
    std::vector<std::string> pieces = row.pieces;
    pieces.back() += "b";
    std::vector<std::int32_t> keys = row.keys;
    keys.push_back('b');
    EXPECT_EQ(decode(xterm_names(), pieces), keys);
}

// Sequences as each terminal's own documentation gives them: xterm's
// ctlseqs, VTE, Konsole, urxvt(7), kitty's keyboard and graphics protocols,
// alacritty, foot, console_codes(4), PuTTY's manual, mintty, tmux and screen.
INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalSequences,
    testing::Values(
        // xterm
        sent("XtermCursorUp", "\033[A", {UP}), sent("XtermCursorUpInApplicationMode", "\033OA", {UP}),
        sent("XtermCursorDownInApplicationMode", "\033OB", {DOWN}),
        sent("XtermKeypadOne", "\033Oq", {KEYPAD_ONE}), sent("XtermF1", "\033OP", {F1}),
        sent("XtermKeypadEnterIsNoMouseReport", "\033OM", {UNNAMED}),
        sent("XtermShiftF1", "\033[1;2P", {UNNAMED}), sent("XtermCtrlRight", "\033[1;5C", {UNNAMED}),
        sent("XtermF5", "\033[15~", {UNNAMED}), sent("XtermF9WithAParameterOfZero", "\033[20~", {UNNAMED}),
        sent("XtermShiftF9WithAParameterOfZero", "\033[20;2~", {UNNAMED}),
        sent("XtermDelete", "\033[3~", {DELETE_KEY}), sent("XtermShiftTab", "\033[Z", {UNNAMED}),
        sent("XtermModifyOtherKeys", "\033[27;5;13~", {UNNAMED}),
        sent("XtermSgrMousePress", "\033[<0;10;5M", {UNNAMED}),
        sent("XtermSgrMouseRelease", "\033[<0;10;5m", {UNNAMED}),
        sent("XtermSgrMouseWheel", "\033[<64;120;40M", {UNNAMED}),
        sent("XtermX10Mouse", "\033[M !!", {UNNAMED}),
        sent("XtermX10MouseFarRight", "\033[M#\377\300", {UNNAMED}),
        sent("XtermX10MouseWhoseBytesLookLikeEscape", "\033[M \033[", {UNNAMED}),
        sent("XtermFocusIn", "\033[I", {UNNAMED}), sent("XtermFocusOut", "\033[O", {UNNAMED}),
        sent("XtermBracketedPaste", "\033[200~hi\033[201~", {UNNAMED, 'h', 'i', UNNAMED}),
        sent("XtermCursorPositionReport", "\033[12;40R", {UNNAMED}),
        sent("XtermDeviceAttributes", "\033[?64;1;2;6;22c", {UNNAMED}),
        sent("XtermModeReport", "\033[?2004;2$y", {UNNAMED}),
        sent("XtermCursorStyleReplyWithASpace", "\033[1 q", {UNNAMED}),
        sent("XtermTitleReport", "\033]lquick notes\033\\", {UNNAMED}),
        sent("XtermIconLabelReport", "\033]Lnotes\033\\", {UNNAMED}),
        sent("XtermColourReplyEndedByBell", "\033]11;rgb:ffff/ffff/dddd\a", {UNNAMED}),
        sent("XtermColourReplyEndedByStringTerminator", "\033]10;rgb:0000/0000/0000\033\\", {UNNAMED}),
        sent("XtermTitleInUtf8", "\033]l\303\251t\303\251\033\\", {UNNAMED}),
        sent("XtermTitleWithATab", "\033]la\tb\r\033\\", {UNNAMED}),
        sent("XtermTitleWithABackspace", "\033]la\bb\033\\", {UNNAMED}),
        sent("XtermTitleOfTheEdgesOfPrintableAscii", "\033]l ~\033\\", {UNNAMED}),
        sent("XtermTitleOfTheFirstByteOutsideAscii", "\033]l\302\200\033\\", {UNNAMED}),
        sent("XtermTermcapReply", "\033P1+r6b6375313d1b4f41\033\\", {UNNAMED}),
        sent("XtermSettingReply", "\033P1$r0m\033\\", {UNNAMED}),
        sent("PrivacyMessage", "\033^note\033\\", {UNNAMED}), sent("StartOfString", "\033Xnote\a", {UNNAMED}),
        sent("XtermTruecolourSgrPasted", "\033[38;2;255;128;0;48;2;0;0;0m", {UNNAMED}),
        sent("XtermCsiLongerThanAnyNamedKey", "\033[" + std::string(100, '1') + "~", {UNNAMED}),
        // VTE and Konsole: SS3 with a modifier
        sent("VteShiftF1OfOldVersions", "\033O1;2P", {UNNAMED}), sent("KonsoleShiftF1", "\033O2P", {UNNAMED}),
        sent("KonsoleCtrlF4", "\033O5S", {UNNAMED}), sent("KonsoleCtrlHome", "\033O5H", {UNNAMED}),
        sent("Ss3OfABracketIsNoLinuxConsoleKey", "\033O[A", {UNNAMED, 'A'}),
        // rxvt-unicode: $ ends a key after digits alone
        sent("UrxvtShiftHome", "\033[7$", {UNNAMED}), sent("UrxvtShiftEnd", "\033[8$", {UNNAMED}),
        sent("UrxvtShiftDelete", "\033[3$", {UNNAMED}), sent("UrxvtShiftF11", "\033[23$", {UNNAMED}),
        sent("UrxvtShiftOfTheLeastDigit", "\033[0$", {UNNAMED}),
        sent("UrxvtShiftOfTheGreatestDigit", "\033[9$", {UNNAMED}),
        sent("DollarAfterAColonGoesOnToItsFinal", "\033[:$y", {UNNAMED}),
        sent("DollarWithNoParameterGoesOnToItsFinal", "\033[$y", {UNNAMED}),
        sent("Ss3DollarGoesOnToItsFinal", "\033O7$y", {UNNAMED}), sent("UrxvtCtrlHome", "\033[7^", {UNNAMED}),
        sent("UrxvtCtrlShiftInsert", "\033[2@", {UNNAMED}), sent("UrxvtShiftUp", "\033[a", {UNNAMED}),
        sent("UrxvtCtrlUp", "\033Oa", {UNNAMED}), sent("UrxvtMouse", "\033[32;10;5M", {UNNAMED}),
        Sequence{"UrxvtShiftHomeThenAKeyLater", {"\033[7$", "a"}, {UNNAMED, 'a'}},
        // No state outlives its key: a parameter that is no digit leaves the next key's $ alone.
        sent("UrxvtShiftHomeAfterCtrlRight", "\033[1;5C\033[7$a", {UNNAMED, UNNAMED, 'a'}),
        // kitty
        sent("KittyCtrlA", "\033[97;5u", {UNNAMED}), sent("KittyKeyRelease", "\033[97;1:3u", {UNNAMED}),
        sent("KittyEscapeDisambiguated", "\033[27u", {UNNAMED}),
        sent("KittyGraphicsReply", "\033_Gi=1;OK\033\\", {UNNAMED}),
        sent("KittyFlagsReply", "\033[?1u", {UNNAMED}),
        // alacritty and foot
        sent("AlacrittyAltUp", "\033[1;3A", {UNNAMED}), sent("AlacrittyShiftInsert", "\033[2;2~", {UNNAMED}),
        sent("FootCtrlTab", "\033[27;5;9~", {UNNAMED}),
        sent("FootTermcapReply", "\033P1+r544e=666f6f74\033\\", {UNNAMED}),
        // The Linux console: ESC [ [ and a letter
        sent("LinuxConsoleF1", "\033[[A", {UNNAMED}), sent("LinuxConsoleF5", "\033[[E", {UNNAMED}),
        sent("LinuxConsoleKeyOfTheLastCapital", "\033[[Z", {UNNAMED}),
        sent("LinuxConsoleKeyOfTheFirstSmallLetter", "\033[[a", {UNNAMED}),
        sent("LinuxConsoleKeyOfTheLastSmallLetter", "\033[[z", {UNNAMED}),
        sent("LinuxConsoleHome", "\033[1~", {UNNAMED}),
        // PuTTY, mintty, tmux and screen
        sent("PuttyF1", "\033[11~", {UNNAMED}), sent("PuttyCtrlUp", "\033OA", {UP}),
        sent("MinttyCtrlUp", "\033[1;5A", {UNNAMED}), sent("MinttyAltA", "\033a", {ESC, 'a'}),
        sent("TmuxFocusIn", "\033[I", {UNNAMED}), sent("ScreenF1", "\033OP", {F1}),
        // Several at once, as a busy terminal sends them
        sent("SequencesInARow", "\033[1~\033[<0;1;1M\033]11;rgb:0/0/0\a\033Oa",
             {UNNAMED, UNNAMED, UNNAMED, UNNAMED})),
    RowName{});

class HumanKeys : public testing::TestWithParam<Sequence> {};

TEST_P(HumanKeys, DecodeAsEscapeAndTheKey) {
    const Sequence& row = GetParam();
    EXPECT_EQ(decode(xterm_names(), row.pieces), row.keys);
}

// A person's Alt+key sends Escape and the key in one write; Escape typed
// alone is followed by a pause longer than the delay.
INSTANTIATE_TEST_SUITE_P(
    AltAndEscape, HumanKeys,
    testing::Values(sent("LoneEscape", "\033", {ESC}), sent("AltQ", "\033q", {ESC, 'q'}),
                    sent("AltDigit", "\0331", {ESC, '1'}), sent("AltBackspace", "\033\177", {ESC, BACKSPACE}),
                    sent("AltEnter", "\033\r", {ESC, '\r'}), sent("EscapeTwice", "\033\033", {ESC, ESC}),
                    sent("EscapeBeforeANamedKey", "\033\033OA", {ESC, UP}),
                    sent("AltBracketAlone", "\033[", {ESC, '['}), sent("AltOAlone", "\033O", {ESC, 'O'}),
                    sent("AltRightBracketAlone", "\033]", {ESC, ']'}), sent("AltPAlone", "\033P", {ESC, 'P'}),
                    sent("AltUnderscoreAlone", "\033_", {ESC, '_'}),
                    sent("AltCaretAlone", "\033^", {ESC, '^'}), sent("AltXAlone", "\033X", {ESC, 'X'}),
                    sent("AltRightBracketThenBackspace", "\033]\177", {ESC, ']', BACKSPACE}),
                    Sequence{"AltBracketThenAKeyAfterAPause", {"\033[", "A"}, {ESC, '[', 'A'}},
                    sent("AltBracketThenEnter", "\033[\r", {ESC, '[', '\r'}),
                    sent("AltOThenTab", "\033O\t", {ESC, 'O', '\t'}),
                    sent("AltBracketThenEacute", "\033[\303\251", {ESC, '[', 0xC3, 0xA9}),
                    Sequence{"EscapeThenQAfterAPause", {"\033", "q"}, {ESC, 'q'}}),
    RowName{});

// A sequence's first bytes, with more to come: no key yet. Its last byte
// makes it a key at once, with no pause, however many bytes the reads held
// before.
struct Split {
    const char* name;
    std::string first;
    std::string rest;
    std::int32_t key;
};

class SplitSequences : public testing::TestWithParam<Split> {};

TEST_P(SplitSequences, WaitForTheirRestAndAreAKeyAsSoonAsItComes) {
    const Split& row = GetParam();
    const KeyNames names = xterm_names();
    const std::string whole = row.first + row.rest;
    for (std::size_t cut = 1; cut <= row.first.size(); ++cut) {
        EXPECT_EQ(decode_key(names, bytes_of(std::string_view(whole).substr(0, cut)), true), std::nullopt)
            << "cut at " << cut;
    }
    const std::optional<DecodedKey> key = decode_key(names, bytes_of(whole), true);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->code, row.key);
    EXPECT_EQ(key->length, whole.size());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SplitSequences,
    testing::Values(Split{"AfterTheEscape", "\033", "[1~", UNNAMED},
                    Split{"AfterTheIntroducer", "\033[", "1~", UNNAMED},
                    Split{"BeforeTheFinalByte", "\033[1;5", "C", UNNAMED},
                    Split{"InsideANamedKey", "\033O", "A", UP},
                    Split{"InsideTheKeypadsOne", "\033O", "q", KEYPAD_ONE},
                    Split{"InsideDown", "\033O", "B", DOWN}, Split{"InsideDelete", "\033[3", "~", DELETE_KEY},
                    Split{"InsideTheMousePrefix", "\033[<0;1", "0;5M", UNNAMED},
                    Split{"InsideAnX10MouseReport", "\033[M ", "!!", UNNAMED},
                    Split{"InsideAColourReply", "\033]11;rgb:ff", "ff/ffff/ffff\a", UNNAMED},
                    Split{"BetweenTheStringTerminatorsBytes", "\033]lnotes\033", "\\", UNNAMED},
                    Split{"InsideTheLinuxConsolesKey", "\033[[", "A", UNNAMED}),
    RowName{});

class CutSequences : public testing::TestWithParam<Sequence> {};

TEST_P(CutSequences, AreTheKeyAsFarAsItCame) {
    const Sequence& row = GetParam();
    EXPECT_EQ(decode(xterm_names(), row.pieces), row.keys);
}

// A pause cuts a sequence: it is the key as far as it came, and what comes
// after the pause is keys of its own.
INSTANTIATE_TEST_SUITE_P(
    Pauses, CutSequences,
    testing::Values(Sequence{"Csi", {"\033[12", "x"}, {UNNAMED, 'x'}},
                    Sequence{"ControlString", {"\033]lnot", "q"}, {UNNAMED, 'q'}},
                    Sequence{"StringBeforeItsTerminatorsEnd", {"\033]l\033", "q"}, {UNNAMED, 'q'}},
                    Sequence{"LinuxConsoleKey", {"\033[[", "A"}, {UNNAMED, 'A'}},
                    Sequence{"X10MouseReport", {"\033[M ", "!!"}, {UNNAMED, '!', '!'}},
                    Sequence{"MousePrefix", {"\033[<", "0"}, {MOUSE, '0'}},
                    Sequence{"NamedKeysStart", {"\033O", "A"}, {ESC, 'O', 'A'}},
                    Sequence{"EscapeBeforeDelete", {"\033", "\033[3~"}, {ESC, DELETE_KEY}}),
    RowName{});

class BrokenSequences : public testing::TestWithParam<Sequence> {};

TEST_P(BrokenSequences, EndWhereTheyBreakAndTheByteIsTheNextKey) {
    const Sequence& row = GetParam();
    EXPECT_EQ(decode(xterm_names(), row.pieces), row.keys);
}

// A byte that cannot come next ends the sequence as far as it came, and is
// the next key; right after the introducer, the two were Escape and a key.
INSTANTIATE_TEST_SUITE_P(Bytes, BrokenSequences,
                         testing::Values(sent("CsiByAControlByte", "\033[12\001b", {UNNAMED, 1, 'b'}),
                                         sent("CsiByDelete", "\033[1\177", {UNNAMED, BACKSPACE}),
                                         sent("IntroducerByDelete", "\033[\177", {ESC, '[', BACKSPACE}),
                                         sent("Ss3IntroducerByAControlByte", "\033O\t", {ESC, 'O', '\t'}),
                                         sent("ParameterAfterIntermediate", "\033[1 2~", {UNNAMED, '2', '~'}),
                                         sent("ZeroAfterIntermediate", "\033[1 0~", {UNNAMED, '0', '~'}),
                                         sent("FinalAfterIntermediate", "\033[1 ~b", {UNNAMED, 'b'}),
                                         sent("CsiByEscape", "\033[1\033[3~", {UNNAMED, DELETE_KEY}),
                                         sent("LinuxConsoleKeyByADigit", "\033[[1", {UNNAMED, '1'}),
                                         sent("LinuxConsoleKeyByTheAtSign", "\033[[@", {UNNAMED, '@'}),
                                         sent("LinuxConsoleKeyByABracket", "\033[[[", {UNNAMED, '['}),
                                         sent("LinuxConsoleKeyByACaret", "\033[[^", {UNNAMED, '^'}),
                                         sent("LinuxConsoleKeyByABacktick", "\033[[`", {UNNAMED, '`'}),
                                         sent("LinuxConsoleKeyByABrace", "\033[[{", {UNNAMED, '{'}),
                                         sent("StringByAControlByte", "\033]l\001", {UNNAMED, 1}),
                                         sent("StringByShiftOut", "\033]l\016", {UNNAMED, 0x0E}),
                                         sent("StringByDelete", "\033]l\177", {UNNAMED, BACKSPACE}),
                                         sent("StringByASequence", "\033]lab\033[3~", {UNNAMED, DELETE_KEY}),
                                         sent("RxvtShiftEndingFollowedAtOnce", "\033[7$a", {UNNAMED, 'a'})),
                         RowName{});

// What other descriptions name, each in a table of its own.
struct NamedRow {
    const char* name;
    std::vector<NamedKey> keys;
    std::vector<std::string> pieces;
    std::vector<std::int32_t> decoded;
};

class NamedSequences : public testing::TestWithParam<NamedRow> {};

TEST_P(NamedSequences, DecodeAsTheirNames) {
    const NamedRow& row = GetParam();
    EXPECT_EQ(decode(names_of(row.keys), row.pieces), row.decoded);
}

// Fixtures from installed descriptions (infocmp -x): hp2621's function
// keys, Q310-vip-H's Home and its longer key, vi300's function keys, which
// are control strings, and xtermc's mouse key.
const std::vector<NamedKey> HP2621 = {{"\033p\r", F1}, {"\033q\r", F2}, {"\b", BACKSPACE}};
const std::vector<NamedKey> Q310_VIP_H = {{"\033H", HOME}, {"\033H\033A", LOWER_LEFT}, {"\033A", UP}};
const std::vector<NamedKey> VI300 = {{"\033_A\033\\", F1}, {"\033_B\033\\", F2}, {"\033[A", UP}};
const std::vector<NamedKey> XTERMC = {{"\033OA", UP}, {"\033[\037", MOUSE}};  // kmous=\E[^_

INSTANTIATE_TEST_SUITE_P(
    Descriptions, NamedSequences,
    testing::Values(
        // A single control byte is typed, whatever the description calls it.
        NamedRow{"CtrlZNamedAsSuspend", {{"\032", SUSPEND}}, {"\032"}, {0x1A}},
        NamedRow{"BackspaceNamedAsCtrlH", {{"\b", BACKSPACE}}, {"\b\177"}, {BACKSPACE, 0x7F}},
        // PuTTY's SCO keys make ESC [ M a function key, not a mouse report.
        NamedRow{"EscBracketMNamedAsF1", {{"\033[M", F1}}, {"\033[Mab"}, {F1, 'a', 'b'}},
        NamedRow{"EscBracketMNamedAsTheMouse", {{"\033[M", MOUSE}}, {"\033[Mabcd"}, {UNNAMED, 'd'}},
        // The Minitel's Backspace is an SS3 sequence.
        NamedRow{"Ss3NamedAsBackspace", {{"\033Ol", BACKSPACE}}, {"\033Ol"}, {BACKSPACE}},
        // Sequences that begin with a byte other than Escape: 8-bit CSI, Wyse's ^A.
        NamedRow{"EightBitCsi", {{"\233A", UP}}, {"\233Ab"}, {UP, 'b'}},
        NamedRow{"EightBitCsiUnnamed", {{"\233A", UP}}, {"\233Z"}, {0x9B, 'Z'}},
        NamedRow{"EightBitCsiAlone", {{"\233A", UP}}, {"\233"}, {0x9B}},
        NamedRow{"SequencesWhereNoNamedKeyBeginsWithEscape",
                 {{"\001@\r", F1}},
                 {"\033[Ab\033"},
                 {UNNAMED, 'b', ESC}},
        NamedRow{"WyseFunctionKey", {{"\001@\r", F1}}, {"\001@\rb"}, {F1, 'b'}},
        NamedRow{"WysePrefixAlone", {{"\001@\r", F1}}, {"\001x"}, {1, 'x'}},
        NamedRow{"WysePrefixCutShort", {{"\001@\r", F1}}, {"\001@x"}, {1, '@', 'x'}},
        NamedRow{"NamedPrefixOfANamedKey", {{"\001@", UP}, {"\001@\r", F1}}, {"\001@x"}, {UP, 'x'}},
        NamedRow{"NulFirst", {{std::string_view("\0H", 2), UP}}, {std::string("\0H\0x", 4)}, {UP, 0, 'x'}},
        // A description's key that is no control sequence: VT52's cursor keys.
        NamedRow{"Vt52CursorUp", {{"\033A", UP}}, {"\033Ab"}, {UP, 'b'}},
        NamedRow{"FirstNameWins", {{"\033[A", UP}, {"\033[A", F1}}, {"\033[A"}, {UP}},
        // Named keys that go on where the grammar ends or breaks, and what
        // the grammar read when they do not come after all.
        NamedRow{"NamedPastAWholeSequence", {{"\033[8u\027", F1}}, {"\033[8u\027b"}, {F1, 'b'}},
        NamedRow{"NotNamedPastAWholeSequence", {{"\033[8u\027", F1}}, {"\033[8ux"}, {UNNAMED, 'x'}},
        NamedRow{"NamedPastABrokenSequence", {{"\033[1\001x", F1}}, {"\033[1\001x"}, {F1}},
        NamedRow{"NotNamedPastABrokenSequence", {{"\033[1\001x", F1}}, {"\033[1\001y"}, {UNNAMED, 1, 'y'}},
        NamedRow{"NotNamedPastABrokenIntroducer", {{"\033[\001x", F1}}, {"\033[\001y"}, {ESC, '[', 1, 'y'}},
        NamedRow{"NamedIntroducerWithALongerName", {{"\033[", F1}, {"\033[A", UP}}, {"\033["}, {F1}},
        NamedRow{"NamedIntroducerThenAnotherByte", {{"\033O", F1}, {"\033OP9", UP}}, {"\033Ob"}, {F1, 'b'}},
        NamedRow{"NamedIntroducerTakenAtOnce", {{"\033P", F1}}, {"\033Pq"}, {F1, 'q'}},
        NamedRow{"NamedStartThatTheGrammarReadsOn",
                 {{"\033[1", F1}, {"\033[15", UP}},
                 {"\033[17~"},
                 {F1, '7', '~'}},
        NamedRow{"LongerNamedStartThatTheGrammarEnds",
                 {{"\033[1", F1}, {"\033[155~", UP}},
                 {"\033[15~"},
                 {UNNAMED}},
        // HP 262x: Escape, then a function key that is no control sequence.
        NamedRow{"Hp2621F1", HP2621, {"\033p\rb"}, {F1, 'b'}},
        NamedRow{"Hp2621F1AfterEscape", HP2621, {"\033\033p\r"}, {ESC, F1}},
        NamedRow{"Hp2621F1CutShort", HP2621, {"\033px"}, {ESC, 'p', 'x'}},
        NamedRow{"Hp2621F1StartThenAPause", HP2621, {"\033p", "\r"}, {ESC, 'p', '\r'}},
        // Q310-vip-H: Home, where a longer key began, keeps what follows it.
        NamedRow{"Q310HomeThenAltX", Q310_VIP_H, {"\033H\033x"}, {HOME, ESC, 'x'}},
        NamedRow{"Q310HomeThenACsi", Q310_VIP_H, {"\033H\033[A"}, {HOME, UNNAMED}},
        NamedRow{"Q310LowerLeft", Q310_VIP_H, {"\033H\033Ab"}, {LOWER_LEFT, 'b'}},
        NamedRow{"Q310HomeThenAPause", Q310_VIP_H, {"\033H", "\033A"}, {HOME, UP}},
        // vi300: a function key that is a control string, read to its end.
        NamedRow{"Vi300F1", VI300, {"\033_A\033\\b"}, {F1, 'b'}},
        NamedRow{"Vi300F1ThenUp", VI300, {"\033_A\033\\\033[A"}, {F1, UP}},
        NamedRow{"Vi300UnnamedString", VI300, {"\033_Z\033\\b"}, {UNNAMED, 'b'}},
        NamedRow{"Vi300F1CutBeforeItsEnd", VI300, {"\033_A\033x"}, {UNNAMED, ESC, 'x'}},
        // xtermc's mouse key ends where the grammar breaks: no report
        // follows it, so it is a key like the others, and what comes next
        // is a key of its own.
        NamedRow{"XtermcMouseKey", XTERMC, {"\033[\037"}, {MOUSE}},
        NamedRow{"XtermcMouseKeyThenUp", XTERMC, {"\033[\037\033OA"}, {MOUSE, UP}},
        NamedRow{"XtermcBrokenBeforeTheMouseKey", XTERMC, {"\033[\001"}, {ESC, '[', 1}}),
    RowName{});

// What has arrived is one key at once, with more bytes still to come: a
// key that no longer named key can follow needs no pause.
struct Arrived {
    const char* name;
    std::string bytes;
    DecodedKey key;
};

class ArrivedKeys : public testing::TestWithParam<Arrived> {};

TEST_P(ArrivedKeys, AreDecidedAtOnce) {
    const Arrived& row = GetParam();
    const std::optional<DecodedKey> key = decode_key(xterm_names(), bytes_of(row.bytes), true);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->code, row.key.code);
    EXPECT_EQ(key->length, row.key.length);
}

INSTANTIATE_TEST_SUITE_P(Keys, ArrivedKeys,
                         testing::Values(Arrived{"KeypadOne", "\033Oq", {KEYPAD_ONE, 3}},
                                         Arrived{"Down", "\033OB", {DOWN, 3}},
                                         Arrived{"Delete", "\033[3~", {DELETE_KEY, 3 + 1}},
                                         Arrived{"DeleteThenMore", "\033[3~\033", {DELETE_KEY, 3 + 1}},
                                         Arrived{"AltQ", "\033q", {ESC, 1}},
                                         Arrived{"UnnamedCsi", "\033[1;5C", {UNNAMED, 6}},
                                         Arrived{"Text", "q\033", {'q', 1}}),
                         RowName{});

// A key whose bytes a read boundary cuts, as the pty's 4095-byte reads do,
// still reads whole: the rest is waiting.
TEST(ReadBoundaries, CutNoKey) {
    for (const std::size_t read_size : {std::size_t{4095}, std::size_t{4096}}) {
        for (const std::size_t text : {read_size - 3, read_size - 2, read_size - 1}) {
            const std::vector<std::int32_t> keys =
                decoded_pieces(xterm_names(), {std::string(text, 'x') + "\033OB\033[3~"}, read_size);
            std::vector<std::int32_t> expected(text, 'x');
            expected.push_back(DOWN);
            expected.push_back(DELETE_KEY);
            EXPECT_EQ(keys, expected) << text << " bytes of text in reads of " << read_size;
        }
    }
}

// A long paste of what terminals send, in one write: every sequence whole,
// nothing typed of it.
TEST(LongPaste, OfSequencesTypesNothing) {
    const std::string round = "\033OD\033[3~\033[97;5u\033]11;rgb:0/0/0\033\\\033[<0;3;4M\033[?2004;2$y";
    std::string paste;
    constexpr std::size_t ROUNDS = 20000;
    for (std::size_t i = 0; i < ROUNDS; ++i) paste += round;
    const std::vector<std::int32_t> keys = decoded_pieces(xterm_names(), {paste}, 4095);
    ASSERT_EQ(keys.size(), 6 * ROUNDS);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), UNNAMED), static_cast<std::ptrdiff_t>(5 * ROUNDS));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), DELETE_KEY), static_cast<std::ptrdiff_t>(ROUNDS));
}

// Sequences longer than the decoder's room: read whole, in bounded memory,
// however their end falls against the room, a string's terminator too.
TEST(LongSequences, AreOneKeyWhereverTheRoomEnds) {
    for (std::size_t length = KEY_ROOM - 4; length <= 2 * KEY_ROOM + 4; ++length) {
        const std::string text(length, 'a');
        const std::vector<std::vector<std::string>> inputs = {{"\033]" + text + "\033\\b"},
                                                              {"\033]" + text + "\033[3~"},
                                                              {"\033[" + std::string(length, '1') + "~b"},
                                                              {"\033]" + text + "\033", "b"}};
        const std::vector<std::vector<std::int32_t>> expected = {
            {UNNAMED, 'b'}, {UNNAMED, DELETE_KEY}, {UNNAMED, 'b'}, {UNNAMED, 'b'}};
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, WHOLE_PIECES}) {
                DecodingFaults faults;
                EXPECT_EQ(decoded_pieces(xterm_names(), inputs[i], read_size, &faults), expected[i])
                    << "input " << i << " of " << length << " in reads of " << read_size;
                EXPECT_FALSE(faults.room_lost);
            }
        }
    }
}

TEST(LongSequences, OfAMegabyteAreOneKey) {
    const std::string osc = "\033]52;c;" + std::string(1 << 20, 'Q') + "\a";
    EXPECT_EQ(decoded_pieces(xterm_names(), {osc + "b"}, 4096), (std::vector<std::int32_t>{UNNAMED, 'b'}));
    const std::string csi = "\033[" + std::string(100 << 10, '1') + "~";
    EXPECT_EQ(decoded_pieces(xterm_names(), {csi, "b"}, 4096), (std::vector<std::int32_t>{UNNAMED, 'b'}));
    EXPECT_EQ(decoded_pieces(xterm_names(), {"\033]" + std::string(1000, 'Q')}),
              (std::vector<std::int32_t>{UNNAMED}));
}

TEST(KeyNames, KeepOnlyBackspaceOfTheSingleBytesAndNothingTooLong) {
    const std::string too_long(HELD_MAX + 1, 'x');
    const std::string longest(HELD_MAX, 'x');
    const KeyNames names =
        names_of({{"\032", SUSPEND}, {"\177", BACKSPACE}, {too_long, F1}, {longest, UP}, {"", UP}});
    ASSERT_EQ(named_key_count(names), 2U);
    EXPECT_EQ(named_key(names, 0).sequence, longest);
    EXPECT_EQ(named_key(names, 1).sequence, "\177");
    EXPECT_EQ(decoded_pieces(names, {longest}), std::vector<std::int32_t>{UP});
}

TEST(KeyNames, KeepTheFirstOfEachSequenceAndNoMoreThanTheirRoom) {
    std::vector<std::string> sequences;
    for (std::size_t i = 0; i <= NAMED_KEYS_MAX; ++i) sequences.push_back("\033[" + std::to_string(i) + "~");
    std::vector<NamedKey> keys{{"\033[5~", UP}};
    for (const std::string& sequence : sequences) keys.push_back({sequence, F1});
    const KeyNames names = names_of(keys);
    ASSERT_EQ(named_key_count(names), NAMED_KEYS_MAX);
    std::vector<std::string_view> kept;
    for (std::size_t i = 0; i < named_key_count(names); ++i) kept.push_back(named_key(names, i).sequence);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    EXPECT_EQ(decoded_pieces(names, {"\033[5~"}), std::vector<std::int32_t>{UP});
    EXPECT_EQ(decoded_pieces(names, {"\033[6~"}), std::vector<std::int32_t>{F1});
}

TEST(KeyDecoder, ResetForgetsEverythingHeld) {
    KeyDecoder decoder = key_decoder(xterm_names());
    hold_input(&decoder, bytes_of("a\033["));
    EXPECT_EQ(next_key(&decoder, true), 'a');
    EXPECT_EQ(next_key(&decoder, true), NO_KEY);
    EXPECT_TRUE(key_pending(decoder));
    reset_decoder(&decoder);
    EXPECT_FALSE(key_pending(decoder));
    EXPECT_EQ(next_key(&decoder, false), NO_KEY);
    EXPECT_EQ(decoder_room(decoder), KEY_ROOM);
    hold_input(&decoder, bytes_of("Ab"));
    EXPECT_EQ(next_key(&decoder, true), 'A');
    EXPECT_EQ(next_key(&decoder, true), 'b');
}

TEST(KeyDecoder, ResetForgetsALongSequenceBeingRead) {
    KeyDecoder decoder = key_decoder(xterm_names());
    const std::string osc = "\033]" + std::string(KEY_ROOM, 'a');
    hold_input(&decoder, bytes_of(osc));
    EXPECT_EQ(next_key(&decoder, true), NO_KEY);
    EXPECT_TRUE(key_pending(decoder));
    EXPECT_GT(decoder_room(decoder), 0U);
    reset_decoder(&decoder);
    EXPECT_FALSE(key_pending(decoder));
    hold_input(&decoder, bytes_of("b"));
    EXPECT_EQ(next_key(&decoder, true), 'b');
}

TEST(KeyDecoder, HoldsNoMoreThanItsRoomAndTheRestLater) {
    KeyDecoder decoder = key_decoder(xterm_names());
    const std::string text(KEY_ROOM + 10, 'x');
    hold_input(&decoder, bytes_of(text));
    EXPECT_EQ(decoder_room(decoder), 0U);
    EXPECT_FALSE(key_pending(decoder) && next_key(&decoder, true) == NO_KEY);
    EXPECT_EQ(decoder_room(decoder), 1U);
}

TEST(KeyDecoder, EveryByteAloneIsOneKey) {
    for (int byte = 0; byte <= LAST_BYTE; ++byte) {
        const std::vector<std::int32_t> keys =
            decode(xterm_names(), {std::string(1, static_cast<char>(byte))});
        const std::int32_t expected = byte == 0x7F ? BACKSPACE : byte;
        EXPECT_EQ(keys, std::vector<std::int32_t>{expected}) << "byte " << byte;
    }
}

}  // namespace
