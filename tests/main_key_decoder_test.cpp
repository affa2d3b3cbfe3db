#include "main_key_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoded_writes.hpp"
#include "row_name.hpp"

namespace {

using row_name::PrintTo;

// Codes of this test's own for the keys its descriptions name: the decoder
// hands over whatever code a name carries.
constexpr std::int32_t UP = 0x103;
constexpr std::int32_t BACKSPACE = 0x107;
constexpr std::int32_t DELETE_KEY = 0x14A;
constexpr std::int32_t MOUSE = 0x199;
constexpr std::int32_t F1 = 0x109;
constexpr std::int32_t SUSPEND = 0x197;
constexpr std::int32_t ESC = ESCAPE_KEY;
constexpr std::int32_t UNNAMED = UNNAMED_KEY;

// How long a sequence may take, as curses' ESCDELAY by default.
constexpr Millis DELAY = 1000;

// What an xterm-like description names: the cursor keys in both modes,
// Delete, Backspace as DEL, and the mouse's prefix as the report's key.
[[nodiscard]] KeyNames names_of(const std::vector<NamedKey>& keys) {
    return key_names_from(keys, BACKSPACE, MOUSE);
}

[[nodiscard]] KeyNames xterm_names() {
    return names_of({{"\033OA", UP},
                     {"\033[A", UP},
                     {"\033[3~", DELETE_KEY},
                     {"\177", BACKSPACE},
                     {"\033[<", MOUSE},
                     {"\033[M", MOUSE},
                     {"\033OP", F1}});
}

[[nodiscard]] std::vector<std::int32_t> decode(const KeyNames& names, const std::vector<Write>& writes) {
    DecodingFaults faults;
    std::vector<std::int32_t> keys = decoded_writes(names, DELAY, writes, &faults);
    EXPECT_FALSE(faults.room_filled);
    EXPECT_FALSE(faults.deadline_stood_still);
    return keys;
}

struct Sequence {
    const char* name;
    std::vector<Write> writes;
    std::vector<std::int32_t> keys;
};

[[nodiscard]] Sequence sent(const char* name, std::string bytes, std::vector<std::int32_t> keys) {
    return {name, {{0, std::move(bytes)}}, std::move(keys)};
}

class TerminalSequences : public testing::TestWithParam<Sequence> {};

// A marker byte after each sequence shows that the sequence ended where it
// should: a sequence read too short types its tail, one read too long eats
// the marker.
TEST_P(TerminalSequences, DecodeAsTheKeysTheyAre) {
    const Sequence& row = GetParam();
    std::vector<Write> writes = row.writes;
    writes.back().bytes += "b";
    std::vector<std::int32_t> keys = row.keys;
    keys.push_back('b');
    EXPECT_EQ(decode(xterm_names(), writes), keys);
}

// Sequences as each terminal's own documentation gives them: xterm's
// ctlseqs, VTE, Konsole, urxvt(7), kitty's keyboard and graphics protocols,
// alacritty, foot, console_codes(4), PuTTY's manual, mintty, tmux and screen.
INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalSequences,
    testing::Values(
        // xterm
        sent("XtermCursorUp", "\033[A", {UP}), sent("XtermCursorUpInApplicationMode", "\033OA", {UP}),
        sent("XtermF1", "\033OP", {F1}), sent("XtermShiftF1", "\033[1;2P", {UNNAMED}),
        sent("XtermCtrlRight", "\033[1;5C", {UNNAMED}), sent("XtermF5", "\033[15~", {UNNAMED}),
        sent("XtermF9WithAParameterOfZero", "\033[20~", {UNNAMED}),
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
        sent("XtermTitleReport", "\033]lquick notes\033\\", {UNNAMED}),
        sent("XtermIconLabelReport", "\033]Lnotes\033\\", {UNNAMED}),
        sent("XtermColourReplyEndedByBell", "\033]11;rgb:ffff/ffff/dddd\a", {UNNAMED}),
        sent("XtermColourReplyEndedByStringTerminator", "\033]10;rgb:0000/0000/0000\033\\", {UNNAMED}),
        sent("XtermTitleInUtf8", "\033]l\303\251t\303\251\033\\", {UNNAMED}),
        sent("XtermTitleWithATab", "\033]la\tb\r\033\\", {UNNAMED}),
        sent("XtermTitleOfTheFirstByteOutsideAscii", "\033]l\302\200\033\\", {UNNAMED}),
        sent("XtermTermcapReply", "\033P1+r6b6375313d1b4f41\033\\", {UNNAMED}),
        sent("XtermSettingReply", "\033P1$r0m\033\\", {UNNAMED}),
        sent("XtermTruecolourSgrPasted", "\033[38;2;255;128;0;48;2;0;0;0m", {UNNAMED}),
        sent("XtermCsiLongerThanAnyNamedKey", "\033[" + std::string(100, '1') + "~", {UNNAMED}),
        // VTE and Konsole: SS3 with a modifier
        sent("VteShiftF1OfOldVersions", "\033O1;2P", {UNNAMED}), sent("KonsoleShiftF1", "\033O2P", {UNNAMED}),
        sent("KonsoleCtrlF4", "\033O5S", {UNNAMED}), sent("KonsoleCtrlHome", "\033O5H", {UNNAMED}),
        sent("Ss3OfABracketIsNoLinuxConsoleKey", "\033O[A", {UNNAMED, 'A'}),
        // rxvt-unicode
        sent("UrxvtShiftHome", "\033[7$", {UNNAMED}), sent("UrxvtShiftEnd", "\033[8$", {UNNAMED}),
        sent("UrxvtShiftDelete", "\033[3$", {UNNAMED}), sent("UrxvtShiftF11", "\033[23$", {UNNAMED}),
        sent("UrxvtCtrlHome", "\033[7^", {UNNAMED}), sent("UrxvtCtrlShiftInsert", "\033[2@", {UNNAMED}),
        sent("UrxvtShiftUp", "\033[a", {UNNAMED}), sent("UrxvtCtrlUp", "\033Oa", {UNNAMED}),
        sent("UrxvtMouse", "\033[32;10;5M", {UNNAMED}),
        Sequence{"UrxvtShiftHomeThenAKeyLater", {{0, "\033[7$"}, {150, "a"}}, {UNNAMED, 'a'}},
        // kitty
        sent("KittyCtrlA", "\033[97;5u", {UNNAMED}), sent("KittyKeyRelease", "\033[97;1:3u", {UNNAMED}),
        sent("KittyEscapeDisambiguated", "\033[27u", {UNNAMED}),
        sent("KittyGraphicsReply", "\033_Gi=1;OK\033\\", {UNNAMED}),
        sent("KittyFlagsReply", "\033[?1u", {UNNAMED}),
        // alacritty and foot
        sent("AlacrittyAltUp", "\033[1;3A", {UNNAMED}), sent("AlacrittyShiftInsert", "\033[2;2~", {UNNAMED}),
        sent("FootCtrlTab", "\033[27;5;9~", {UNNAMED}),
        sent("FootTermcapReply", "\033P1+r544e=666f6f74\033\\", {UNNAMED}),
        // The Linux console
        sent("LinuxConsoleF1", "\033[[A", {UNNAMED}), sent("LinuxConsoleF5", "\033[[E", {UNNAMED}),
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
    EXPECT_EQ(decode(xterm_names(), row.writes), row.keys);
}

// A person's Alt+key sends Escape and the key in one write; Escape typed
// alone is followed by nothing for longer than the delay.
INSTANTIATE_TEST_SUITE_P(
    AltAndEscape, HumanKeys,
    testing::Values(
        sent("LoneEscape", "\033", {ESC}), sent("AltQ", "\033q", {ESC, 'q'}),
        sent("AltDigit", "\0331", {ESC, '1'}), sent("AltBackspace", "\033\177", {ESC, BACKSPACE}),
        sent("AltEnter", "\033\r", {ESC, '\r'}), sent("EscapeTwice", "\033\033", {ESC, ESC}),
        sent("EscapeBeforeANamedKey", "\033\033OA", {ESC, UP}), sent("AltBracketAlone", "\033[", {ESC, '['}),
        sent("AltOAlone", "\033O", {ESC, 'O'}), sent("AltRightBracketAlone", "\033]", {ESC, ']'}),
        sent("AltPAlone", "\033P", {ESC, 'P'}), sent("AltUnderscoreAlone", "\033_", {ESC, '_'}),
        sent("AltCaretAlone", "\033^", {ESC, '^'}), sent("AltXAlone", "\033X", {ESC, 'X'}),
        Sequence{"AltBracketThenAKeyAfterTheDelay", {{0, "\033["}, {1200, "A"}}, {ESC, '[', 'A'}},
        Sequence{"AltBracketThenEnterSooner", {{0, "\033["}, {50, "\r"}}, {ESC, '[', '\r'}},
        Sequence{"AltOThenTabSooner", {{0, "\033O"}, {50, "\t"}}, {ESC, 'O', '\t'}},
        Sequence{"AltBracketThenEacuteSooner", {{0, "\033["}, {50, "\303\251"}}, {ESC, '[', 0xC3, 0xA9}},
        Sequence{"EscapeThenQAfterTheDelay", {{0, "\033"}, {1001, "q"}}, {ESC, 'q'}}),
    RowName{});

class SplitSequences : public testing::TestWithParam<Sequence> {};

TEST_P(SplitSequences, DecodeAsOneKeyWithinTheDelay) {
    const Sequence& row = GetParam();
    EXPECT_EQ(decode(xterm_names(), row.writes), row.keys);
}

// A sequence in pieces, as over a slow link: one key while its rest comes
// within the delay of its Escape; cut off at the delay, it is the key as far
// as it came, and what comes later is keys of its own.
INSTANTIATE_TEST_SUITE_P(
    Writes, SplitSequences,
    testing::Values(Sequence{"AfterTheEscape", {{0, "\033"}, {10, "[1~"}}, {UNNAMED}},
                    Sequence{"AfterTheIntroducer", {{0, "\033["}, {10, "1~"}}, {UNNAMED}},
                    Sequence{"BeforeTheFinalByte", {{0, "\033[1;5"}, {999, "C"}}, {UNNAMED}},
                    Sequence{"InsideANamedKey", {{0, "\033O"}, {10, "A"}}, {UP}},
                    Sequence{"InsideTheMousePrefix", {{0, "\033[<0;1"}, {5, "0;5M"}}, {UNNAMED}},
                    Sequence{"InsideAnX10MouseReport", {{0, "\033[M "}, {5, "!!"}}, {UNNAMED}},
                    Sequence{"InsideAColourReply", {{0, "\033]11;rgb:ff"}, {3, "ff/ffff/ffff\a"}}, {UNNAMED}},
                    Sequence{
                        "BetweenTheStringTerminatorsBytes", {{0, "\033]lnotes\033"}, {3, "\\"}}, {UNNAMED}},
                    Sequence{"InsideTheLinuxConsolesKey", {{0, "\033[["}, {10, "A"}}, {UNNAMED}},
                    Sequence{"CutShortByTheDelay", {{0, "\033[12"}, {1500, "x"}}, {UNNAMED, 'x'}},
                    Sequence{"StringCutShortByTheDelay", {{0, "\033]lnot"}, {1500, "q"}}, {UNNAMED, 'q'}}),
    RowName{});

class BrokenSequences : public testing::TestWithParam<Sequence> {};

TEST_P(BrokenSequences, EndWhereTheyBreakAndTheByteIsTheNextKey) {
    const Sequence& row = GetParam();
    EXPECT_EQ(decode(xterm_names(), row.writes), row.keys);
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
                                         sent("CsiByEscape", "\033[1\033[3~", {UNNAMED, DELETE_KEY}),
                                         sent("LinuxConsoleKeyByADigit", "\033[[1", {UNNAMED, '1'}),
                                         sent("LinuxConsoleKeyByTheAtSign", "\033[[@", {UNNAMED, '@'}),
                                         sent("LinuxConsoleKeyByACaret", "\033[[^", {UNNAMED, '^'}),
                                         sent("StringByAControlByte", "\033]l\001", {UNNAMED, 1}),
                                         sent("StringByASequence", "\033]lab\033[3~", {UNNAMED, DELETE_KEY}),
                                         sent("RxvtShiftEndingFollowedAtOnce", "\033[7$a", {UNNAMED, 'a'})),
                         RowName{});

// What other descriptions name, each in a table of its own.
struct NamedRow {
    const char* name;
    std::vector<NamedKey> keys;
    std::string bytes;
    std::vector<std::int32_t> decoded;
};

class NamedSequences : public testing::TestWithParam<NamedRow> {};

TEST_P(NamedSequences, DecodeAsTheirNames) {
    const NamedRow& row = GetParam();
    EXPECT_EQ(decode(names_of(row.keys), {{0, row.bytes}}), row.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, NamedSequences,
    testing::Values(
        // A single control byte is typed, whatever the description calls it.
        NamedRow{"CtrlZNamedAsSuspend", {{"\032", SUSPEND}}, "\032", {0x1A}},
        NamedRow{"BackspaceNamedAsCtrlH", {{"\b", BACKSPACE}}, "\b\177", {BACKSPACE, 0x7F}},
        // PuTTY's SCO keys make ESC [ M a function key, not a mouse report.
        NamedRow{"EscBracketMNamedAsF1", {{"\033[M", F1}}, "\033[Mab", {F1, 'a', 'b'}},
        NamedRow{"EscBracketMNamedAsTheMouse", {{"\033[M", MOUSE}}, "\033[Mabcd", {UNNAMED, 'd'}},
        // The Minitel's Backspace is an SS3 sequence.
        NamedRow{"Ss3NamedAsBackspace", {{"\033Ol", BACKSPACE}}, "\033Ol", {BACKSPACE}},
        // Sequences that begin with a byte other than Escape: 8-bit CSI, Wyse's ^A.
        NamedRow{"EightBitCsi", {{"\233A", UP}}, "\233Ab", {UP, 'b'}},
        NamedRow{"EightBitCsiUnnamed", {{"\233A", UP}}, "\233Z", {0x9B, 'Z'}},
        NamedRow{"EightBitCsiAlone", {{"\233A", UP}}, "\233", {0x9B}},
        NamedRow{"WyseFunctionKey", {{"\001@\r", F1}}, "\001@\rb", {F1, 'b'}},
        NamedRow{"WysePrefixAlone", {{"\001@\r", F1}}, "\001x", {1, 'x'}},
        NamedRow{"WysePrefixCutShort", {{"\001@\r", F1}}, "\001@x", {1, '@', 'x'}},
        NamedRow{"NamedPrefixOfANamedKey", {{"\001@", UP}, {"\001@\r", F1}}, "\001@x", {UP, 'x'}},
        // A description's key that is no control sequence: VT52's cursor keys.
        NamedRow{"Vt52CursorUp", {{"\033A", UP}}, "\033Ab", {UP, 'b'}},
        NamedRow{"FirstNameWins", {{"\033[A", UP}, {"\033[A", F1}}, "\033[A", {UP}},
        // Named keys that go on where the grammar ends or breaks, and what
        // the grammar read when they do not come after all.
        NamedRow{"NamedPastAWholeSequence", {{"\033[8u\027", F1}}, "\033[8u\027b", {F1, 'b'}},
        NamedRow{"NotNamedPastAWholeSequence", {{"\033[8u\027", F1}}, "\033[8ux", {UNNAMED, 'x'}},
        NamedRow{"NamedPastABrokenSequence", {{"\033[1\001x", F1}}, "\033[1\001x", {F1}},
        NamedRow{"NotNamedPastABrokenSequence", {{"\033[1\001x", F1}}, "\033[1\001y", {UNNAMED, 1, 'y'}},
        NamedRow{"NotNamedPastABrokenIntroducer", {{"\033[\001x", F1}}, "\033[\001y", {ESC, '[', 1, 'y'}},
        NamedRow{"NamedIntroducerWithALongerName", {{"\033[", F1}, {"\033[A", UP}}, "\033[", {F1}},
        NamedRow{"NamedIntroducerThenAnotherByte", {{"\033O", F1}, {"\033OP9", UP}}, "\033Ob", {F1, 'b'}},
        NamedRow{"NamedIntroducerTakenAtOnce", {{"\033P", F1}}, "\033Pq", {F1, 'q'}}),
    RowName{});

TEST(KeyNames, KeepOnlyBackspaceOfTheSingleBytesAndNothingTooLong) {
    const std::string too_long(HELD_MAX + 1, 'x');
    const KeyNames names = names_of({{"\032", SUSPEND}, {"\177", BACKSPACE}, {too_long, F1}, {"", UP}});
    ASSERT_EQ(names.count, 1U);
    EXPECT_EQ(sequence_of(names.keys[0]), "\177");
    EXPECT_TRUE(names.x10_mouse);
}

TEST(KeyNames, KeepTheFirstOfEachSequenceAndNoMoreThanTheirRoom) {
    std::vector<std::string> sequences;
    for (std::size_t i = 0; i <= NAMED_KEYS_MAX; ++i) sequences.push_back("\033[" + std::to_string(i) + "~");
    std::vector<NamedKey> keys{{"\033[5~", UP}};
    for (const std::string& sequence : sequences) keys.push_back({sequence, F1});
    const KeyNames names = names_of(keys);
    ASSERT_EQ(names.count, NAMED_KEYS_MAX);
    const auto kept = names.keys.begin() + static_cast<std::ptrdiff_t>(names.count);
    EXPECT_TRUE(std::is_sorted(names.keys.begin(), kept, [](const KeptKey& a, const KeptKey& b) {
        return sequence_of(a) < sequence_of(b);
    }));
    const auto five = std::find_if(names.keys.begin(), kept,
                                   [](const KeptKey& key) { return sequence_of(key) == "\033[5~"; });
    ASSERT_NE(five, kept);
    EXPECT_EQ(five->code, UP);
}

TEST(KeyDecoder, ResetForgetsTheKeyBeingReadAndTheKeysNotTaken) {
    KeyDecoder decoder = key_decoder(xterm_names(), DELAY);
    decode_byte(&decoder, 'a', 0);
    decode_byte(&decoder, 0x1B, 0);
    reset_decoder(&decoder);
    EXPECT_EQ(next_decoded_key(&decoder), NO_KEY);
    EXPECT_EQ(decoding_deadline(&decoder), std::nullopt);
    decode_byte(&decoder, 'b', 1);
    EXPECT_EQ(next_decoded_key(&decoder), 'b');
}

TEST(KeyDecoder, DeadlineIsTheDelayAfterTheKeyBegan) {
    KeyDecoder decoder = key_decoder(xterm_names(), DELAY);
    EXPECT_EQ(decoding_deadline(&decoder), std::nullopt);
    decode_byte(&decoder, 0x1B, 40);
    decode_byte(&decoder, '[', 70);
    EXPECT_EQ(decoding_deadline(&decoder), 40 + DELAY);
    decode_time(&decoder, 40 + DELAY - 1);
    EXPECT_EQ(next_decoded_key(&decoder), NO_KEY);
    decode_time(&decoder, 40 + DELAY);
    EXPECT_EQ(next_decoded_key(&decoder), ESC);
    EXPECT_EQ(next_decoded_key(&decoder), '[');
}

// A byte that comes after the key's deadline, with no wait that ended
// there, as when a batch was read late: the key is decided first.
TEST(KeyDecoder, AByteAfterTheDeadlineBeginsAKeyOfItsOwn) {
    KeyDecoder decoder = key_decoder(xterm_names(), DELAY);
    decode_byte(&decoder, 0x1B, 0);
    std::vector<std::int32_t> keys;
    for (const char byte : std::string_view("[A")) {
        decode_byte(&decoder, static_cast<unsigned char>(byte), DELAY + 5);
        for (std::int32_t key = next_decoded_key(&decoder); key != NO_KEY; key = next_decoded_key(&decoder)) {
            keys.push_back(key);
        }
    }
    EXPECT_EQ(keys, (std::vector<std::int32_t>{ESC, '[', 'A'}));
}

TEST(KeyDecoder, EveryByteAloneIsOneKey) {
    for (int byte = 0; byte <= LAST_BYTE; ++byte) {
        const std::vector<std::int32_t> keys =
            decode(xterm_names(), {{0, std::string(1, static_cast<char>(byte))}});
        const std::int32_t expected = byte == 0x7F ? BACKSPACE : byte;
        EXPECT_EQ(keys, std::vector<std::int32_t>{expected}) << "byte " << byte;
    }
}

}  // namespace
