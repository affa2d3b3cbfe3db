// How the keys arrive through a terminal: the keypad, the special keys of
// each terminal description, a sequence split over two writes, and Escape.
//
// About Escape: the editor holds a lone Escape for a moment (ESCDELAY, set
// low) to see whether a sequence follows. Only [, O, ], P, _, ^ and X begin
// one after an Escape, so "Escape" then "q" reach the program as two keys
// however close together they arrive, and no wait is needed between them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../row_name.hpp"
#include "../waiting.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using row_name::PrintTo;

// The keypad in keypad-transmit mode sends its own sequences. xterm's
// description names them as keypad keys, vt100's and putty's some of them as
// function keys; tmux's and screen's name none, so unless the editor knew
// them itself, they would read as keys that type nothing.
class KeypadTest : public testing::TestWithParam<const char*> {};

TEST_P(KeypadTest, EnterTypesNothingAndEveryOtherKeyTypesItsCharacter) {
    const TmuxSession session(options_for_term(GetParam()));
    ASSERT_TRUE(at_startup_screen(session));

    session.send_keys({"i", "KPEnter", "KP1", "KP2", "KP3", "KP4", "KP5", "KP6", "KP7", "KP8", "KP9", "KP0",
                       "KP.", "KP+", "KP-", "KP*", "KP/", "KPEnter", "x"});

    Screen expected = startup_screen();
    const std::string typed = "1234567890.+-*/x";
    expected.rows[0].insert(5, typed);
    expected.cursor_col = 5 + static_cast<std::int32_t>(typed.size());
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);  // no Escape reached normal mode's q
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeypadTest,
                         testing::Values("xterm-256color", "tmux-256color", "screen-256color", "vt100",
                                         "putty-256color"),
                         [](const testing::TestParamInfo<const char*>& case_info) {
                             return test_name_of(case_info.param);
                         });

// Special keys under each terminal description, as tmux sends them whatever
// the description says. Each key comes between an "x" and a "b" typed in
// insert mode: a key that did not stay one key that types nothing would leave
// insert mode (and the b would not land), or type a stray byte.
struct TermKey {
    std::string term;
    std::string key;  // by its tmux name
};

void PrintTo(const TermKey& param, std::ostream* out) { *out << param.term << " " << param.key; }

class TermKeyTest : public testing::TestWithParam<TermKey> {};

TEST_P(TermKeyTest, TypesNothingAndStaysInInsertMode) {
    const TermKey& param = GetParam();
    const TmuxSession session(options_for_term(param.term));
    ASSERT_TRUE(start_editing(session));
    session.send_keys({param.key, "b"});

    const Screen expected = screen_after_typing("xb");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
    EXPECT_EQ(session.error_output(), "");
}

[[nodiscard]] std::vector<TermKey> term_keys() {
    std::vector<TermKey> cases;
    for (const char* term : {"tmux-256color", "xterm-256color", "screen-256color", "screen", "xterm", "linux",
                             "vt220", "rxvt-unicode-256color"}) {
        for (const char* key : {"Home", "End", "PPage", "NPage", "IC", "F1", "F5", "F12", "C-Right", "S-Up",
                                "M-Left", "S-F3", "BTab"}) {
            cases.push_back({term, key});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Terminals, TermKeyTest, testing::ValuesIn(term_keys()),
                         [](const testing::TestParamInfo<TermKey>& case_info) {
                             return test_name_of(case_info.param.term + "_" + case_info.param.key);
                         });

// A key's sequence written in two parts, the second once the program has
// read the first, as over a slow link. vt100's description names no key that
// starts with ESC [, so only the grammar of what terminals send tells the
// editor that more is to come, and to wait for it.
struct SplitSequence {
    const char* name;
    std::string first;
    std::string rest;
};

class SplitSequenceTest : public testing::TestWithParam<SplitSequence> {};

TEST_P(SplitSequenceTest, IsStillOneKeyThatTypesNothing) {
    const SplitSequence& param = GetParam();
    SessionOptions options;
    options.term = "vt100";
    options.escape_delay_ms = 60'000;  // the rest comes long before; only a failing test waits
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    const std::int64_t read_before = session.program_read_bytes();
    session.send_bytes(param.first);
    ASSERT_TRUE(wait_until([&] {
        return session.program_read_bytes() >= read_before + static_cast<std::int64_t>(param.first.size());
    }));
    session.send_bytes(param.rest);
    session.send_keys({"b"});

    const Screen expected = screen_after_typing("xb");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Sequences, SplitSequenceTest,
                         testing::Values(SplitSequence{"CsiAfterItsIntroducer", "\033[", "1~"},
                                         SplitSequence{"CsiBeforeItsFinalByte", "\033[1;5", "C"},
                                         SplitSequence{"Ss3AfterItsIntroducer", "\033O", "H"},
                                         SplitSequence{"LinuxConsoleKeyBeforeItsLetter", "\033[[", "A"}),
                         RowName{});

TEST(Escape, AloneIsEscapeAndTheKeysAfterTheDelayAreTheirOwn) {
    const TmuxSession session;
    ASSERT_TRUE(start_editing(session));

    const std::int64_t read_before = session.program_read_bytes();
    session.send_keys({"Escape"});
    // Taken, and the delay over: the editor waits for the next key again.
    ASSERT_TRUE(wait_until([&] {
        return session.program_read_bytes() > read_before && session.program_waiting_without_timeout();
    }));
    // In normal mode "[" and "A" do nothing and "i" enters insert mode; read
    // with the Escape as one sequence, they would leave "i" to be typed.
    session.send_keys({"[", "A", "i", "b"});

    const Screen expected = screen_after_typing("xb");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
}

TEST(Escape, AndQInOneWriteQuit) {
    const TmuxSession session;
    ASSERT_TRUE(start_editing(session));

    session.send_bytes("\033q");  // what Alt+q sends

    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_EQ(session.error_output(), "");
}

}  // namespace
}  // namespace e2e
