// What real terminals send besides keys, through a real terminal: mouse
// reports, keys with modifiers in other terminals' forms, replies to queries
// and control bytes that a description names as keys. Each comes between an
// "x" and a "b" typed in insert mode: a sequence read as anything but one key
// that does nothing would type a stray byte, leave insert mode (the b would
// not land) or quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "../row_name.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using row_name::PrintTo;

struct SentSequence {
    const char* name;
    const char* term;
    std::string bytes;
    std::string typed;  // what lands between the a and the b
};

class SentSequenceTest : public testing::TestWithParam<SentSequence> {};

TEST_P(SentSequenceTest, TypesOnlyWhatItShouldAndStaysInInsertMode) {
    const SentSequence& param = GetParam();
    const TmuxSession session(options_for_term(param.term));
    ASSERT_TRUE(start_editing(session));

    session.send_bytes(param.bytes);
    session.send_keys({"b"});

    const Screen expected = screen_after_typing("x" + param.typed + "b");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
    EXPECT_EQ(session.error_output(), "");
}

// From xterm's ctlseqs, Konsole's and VTE's keys, urxvt(7), kitty's
// protocols, and the Linux console's and PuTTY's keyboards.
INSTANTIATE_TEST_SUITE_P(
    Terminals, SentSequenceTest,
    testing::Values(SentSequence{"SgrMousePressUnderXterm", "xterm", "\033[<0;10;5M", ""},
                    SentSequence{"SgrMouseReleaseUnderXterm256color", "xterm-256color", "\033[<0;10;5m", ""},
                    SentSequence{"SgrMouseWheelUnderPutty", "putty", "\033[<64;10;5M", ""},
                    SentSequence{"X10MouseUnderXterm", "xterm", "\033[M !!", ""},
                    SentSequence{"X10MouseUnderTmux", "tmux-256color", "\033[M#*%", ""},
                    SentSequence{"X10MouseUnderLinux", "linux", "\033[M !!", ""},
                    SentSequence{"UrxvtMouseUnderRxvtUnicode", "rxvt-unicode-256color", "\033[32;10;5M", ""},
                    SentSequence{"KonsoleShiftF1UnderXterm256color", "xterm-256color", "\033O2P", ""},
                    SentSequence{"KonsoleCtrlF4UnderTmux", "tmux-256color", "\033O5S", ""},
                    SentSequence{"VteShiftF1UnderXterm256color", "xterm-256color", "\033O1;2P", ""},
                    SentSequence{"KonsoleCtrlHomeUnderTmux", "tmux-256color", "\033O5H", ""},
                    SentSequence{"RxvtShiftHomeUnderXterm256color", "xterm-256color", "\033[7$", ""},
                    SentSequence{"RxvtShiftEndUnderTmux", "tmux-256color", "\033[8$", ""},
                    SentSequence{"RxvtShiftDeleteUnderTmux", "tmux-256color", "\033[3$", ""},
                    SentSequence{"TitleReport", "xterm-256color", "\033]lquick notes\033\\", ""},
                    SentSequence{"ColourReply", "tmux-256color", "\033]11;rgb:0000/0000/0000\a", ""},
                    SentSequence{"KittyGraphicsReply", "xterm-256color", "\033_Gi=1;OK\033\\", ""},
                    SentSequence{"TermcapReply", "xterm-256color", "\033P1+r6b637531=1b4f41\033\\", ""},
                    SentSequence{"TruecolourSgrPasted", "xterm-256color", "\033[38;2;255;128;0;48;2;0;0;0m",
                                 ""},
                    SentSequence{"CtrlZUnderLinux", "linux", "\032", "Z"},
                    SentSequence{"CtrlZUnderPutty", "putty", "\032", "Z"},
                    SentSequence{"CtrlZUnderXterm256color", "xterm-256color", "\032", "Z"}),
    RowName{});

// rxvt's shifted keys end in $, which elsewhere is an intermediate byte: a
// key typed after one, however much later, is a key of its own.
TEST(RxvtShiftedKey, EndsAtItsDollarWithoutWaitingForMore) {
    SessionOptions options;
    options.term = "xterm-256color";
    options.escape_delay_ms = 60'000;  // a sequence left open would hold the next key this long
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    const std::int64_t read_before = session.program_read_bytes();
    session.send_bytes("\033[7$");
    // Taken, and nothing left to wait for: the editor waits for a key again.
    ASSERT_TRUE(wait_until([&] {
        return session.program_read_bytes() >= read_before + 4 && session.program_waiting_without_timeout();
    }));
    session.send_keys({"a"});

    const Screen expected = screen_after_typing("xa");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
}

// Alt+[ alone: Escape and "[", once the delay is up. The editor waits no
// longer than that, and the keys after it are keys of their own: "[" does
// nothing in normal mode, "i" enters insert mode again and "b" is typed.
TEST(AltBracket, AloneIsEscapeAndBracketAfterTheDelay) {
    SessionOptions options;
    options.escape_delay_ms = 200;
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    const std::int64_t read_before = session.program_read_bytes();
    session.send_bytes("\033[");
    ASSERT_TRUE(wait_until([&] {
        return session.program_read_bytes() >= read_before + 2 && session.program_waiting_without_timeout();
    }));
    session.send_keys({"i", "b"});

    const Screen expected = screen_after_typing("xb");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
}

}  // namespace
}  // namespace e2e
