// How long a key begun is waited for: the escape delay (ESCDELAY), whole
// seconds and parts of one alike. A key whose bytes come in two parts within
// the delay is one key; a lone Escape is taken once the delay is over, with
// no more input, at curses' own default of a second too.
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

struct Delay {
    const char* name;
    std::int32_t escape_delay_ms;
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

    ASSERT_TRUE(send_and_wait_until_read(session, "\033["));
    session.send_bytes("1~");
    session.send_keys({"b"});

    const Screen expected = screen_after_typing("xb");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(EscapeDelays, SplitKeyTest,
                         testing::Values(Delay{"JustUnderASecond", 999}, Delay{"TwoSeconds", 2000}),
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

    ASSERT_TRUE(send_and_wait_until_read(session, "\033"));
    ASSERT_TRUE(wait_until([&] { return session.program_waiting_without_timeout(); }))
        << "the Escape is still held";
    session.send_keys({"[", "A", "i", "b"});

    const Screen expected = screen_after_typing("xb");
    EXPECT_EQ(session.wait_for_screen(expected), expected);
}

INSTANTIATE_TEST_SUITE_P(EscapeDelays, LoneEscapeTest,
                         testing::Values(Delay{"CursesDefaultOfASecond", 1000}, Delay{"Short", 10}),
                         RowName{});

}  // namespace
}  // namespace e2e
