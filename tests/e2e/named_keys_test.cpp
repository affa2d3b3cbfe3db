// Keys that a terminal's description names, as the terminal sends them:
// each acts or types what it stands for as soon as its bytes are in, at
// any ESCDELAY, and insert mode stays, as a marker typed after shows.
//
// What is sent comes from terminfo (infocmp) and xterm's ctlseqs.txt:
// keypad 1 in application mode is SS3 q, Down in application cursor mode
// SS3 B, Delete CSI 3 ~; the PC consoles' Down is NUL P (kcud1=\0P).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "../row_name.hpp"
#include "../waiting.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using row_name::PrintTo;

struct SentKey {
    const char* name;
    const char* term;
    std::int32_t escape_delay_ms;
    std::string bytes;
    Screen expected;  // after "i", the key, then the marker "b"
};

// The sample text after Delete at its first byte and "b" typed there.
[[nodiscard]] Screen screen_after_delete_and_marker() {
    Screen screen = startup_screen_with_byte(0, 0, 'b');
    screen.rows.at(0).erase(6, 1);
    return screen;
}

class NamedKeyTest : public testing::TestWithParam<SentKey> {};

TEST_P(NamedKeyTest, ActsAndInsertModeStays) {
    const SentKey& param = GetParam();
    SessionOptions options;
    options.term = param.term;
    options.escape_delay_ms = param.escape_delay_ms;
    const TmuxSession session(options);
    ASSERT_TRUE(at_startup_screen(session));
    const std::int64_t read_before = session.program_read_bytes();
    session.send_keys({"i"});
    ASSERT_TRUE(wait_until([&] { return session.program_read_bytes() > read_before; }));

    session.send_bytes(param.bytes);  // in one write, as a terminal sends a key
    session.send_keys({"b"});

    EXPECT_EQ(session.wait_for_screen(param.expected), param.expected);
    EXPECT_EQ(session.exit_status(), std::nullopt);
    EXPECT_EQ(session.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, NamedKeyTest,
                         testing::Values(SentKey{"KeypadOneAtNoDelay", "xterm-256color", 0, "\033Oq",
                                                 screen_after_typing("1b")},
                                         SentKey{"DownAtNoDelay", "xterm-256color", 0, "\033OB",
                                                 startup_screen_with_byte(1, 0, 'b')},
                                         SentKey{"DeleteAtNoDelay", "xterm-256color", 0, "\033[3~",
                                                 screen_after_delete_and_marker()},
                                         SentKey{"DownUnderAnsiSys", "ansi.sys", 10, std::string("\0P", 2),
                                                 startup_screen_with_byte(1, 0, 'b')}),
                         RowName{});

}  // namespace
}  // namespace e2e
