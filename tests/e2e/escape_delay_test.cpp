// How long a key begun is waited for: the escape delay (ESCDELAY), whole
// seconds and parts of one alike. A key whose bytes come in two parts within
// the delay is one key; a lone Escape is taken once the delay is over, with
// no more input, at curses' own default of a second too; and a resize before
// changes neither, nor how the keys after it are read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../row_name.hpp"
#include "../waiting.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using row_name::PrintTo;

// Sends the bytes, and returns once the program has read them.
[[nodiscard]] bool send_and_wait_until_read(const TmuxSession& session, const std::string& bytes) {
    const std::int64_t read_before = session.program_read_bytes();
    session.send_bytes(bytes);
    return wait_until([&] {
        return session.program_read_bytes() >= read_before + static_cast<std::int64_t>(bytes.size());
    });
}

// Two resizes, the second back to the start's size: the screen is the same
// after, and the signals have come and gone.
void resize_and_back(const TmuxSession& session) {
    session.resize(DEFAULT_WIDTH + 20, DEFAULT_HEIGHT + 6);
    session.resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
}

struct Delay {
    const char* name;
    std::int32_t escape_delay_ms;
    bool resized;  // the window resized before the key
};

// The first part is read, the rest follows at once, far within the delay:
// one key that types nothing, then a marker typed in insert mode. vt100's
// description names no key of ESC [, so only the wait keeps the key whole.
class SplitKeyTest : public testing::TestWithParam<Delay> {};

TEST_P(SplitKeyTest, IsOneKeyWithinTheDelay) {
    SessionOptions options;
    options.term = "vt100";
    options.escape_delay_ms = GetParam().escape_delay_ms;
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));
    if (GetParam().resized) resize_and_back(session);

    ASSERT_TRUE(send_and_wait_until_read(session, "\033["));
    session.send_bytes("1~");
    session.send_keys({"b"});

    const Screen expected = screen_after_typing("xb");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(EscapeDelays, SplitKeyTest,
                         testing::Values(Delay{"UnderASecond", 900, false}, Delay{"TwoSeconds", 2000, false},
                                         Delay{"UnderASecondAfterAResize", 900, true}),
                         RowName{});

// An Escape and nothing after it: once the delay is over the editor has
// taken it and waits for the next key with no time limit. In normal mode
// "[" and "A" then do nothing and "i" enters insert mode again.
class LoneEscapeTest : public testing::TestWithParam<Delay> {};

TEST_P(LoneEscapeTest, IsTakenWhenTheDelayEnds) {
    SessionOptions options;
    options.escape_delay_ms = GetParam().escape_delay_ms;
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));
    if (GetParam().resized) resize_and_back(session);

    ASSERT_TRUE(send_and_wait_until_read(session, "\033"));
    ASSERT_TRUE(wait_until([&] { return session.program_waiting_without_timeout(); }))
        << "the Escape is still held";
    session.send_keys({"[", "A", "i", "b"});

    const Screen expected = screen_after_typing("xb");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
}

INSTANTIATE_TEST_SUITE_P(EscapeDelays, LoneEscapeTest,
                         testing::Values(Delay{"CursesDefaultOfASecond", 1000, false},
                                         Delay{"Short", 10, false}, Delay{"ShortAfterAResize", 10, true}),
                         RowName{});

// After a resize the keys are still the editor's own reading: the keypad's
// 1 types a 1 (curses would read it as a key of its own, typing nothing).
TEST(AfterAResize, TheKeypadStillTypesItsCharacter) {
    const TmuxSession session(options_for_term("xterm-256color"));
    ASSERT_TRUE(start_editing(session));
    resize_and_back(session);

    session.send_bytes("\033Oq");
    session.send_keys({"y"});

    const Screen expected = screen_after_typing("x1y");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
}

}  // namespace
}  // namespace e2e
