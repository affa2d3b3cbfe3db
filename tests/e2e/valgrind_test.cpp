// One editing session under a memory checker, which any invalid access or
// definitely lost block fails.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <string_view>

#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

constexpr std::string_view VALGRIND_PATH = TME_E2E_VALGRIND;

// The checker takes a while to start the program and slows every key.
constexpr std::chrono::milliseconds CHECKED_DEADLINE = 120s;

[[nodiscard]] SessionOptions checked_options() {
    SessionOptions options;
    options.wrapper = {std::string(VALGRIND_PATH), "--error-exitcode=1", "--leak-check=full",
                       "--errors-for-leak-kinds=definite", "--log-file=valgrind.log"};
    return options;
}

TEST(Valgrind, TypingAppendingAndQuittingIsClean) {
    const TmuxSession session(checked_options());
    ASSERT_EQ(session.wait_for_screen(startup_screen(), CHECKED_DEADLINE), startup_screen());

    session.send_keys({"i", "a", "b", "Down", "Down", "Down", "z", "Escape", "q"});

    EXPECT_EQ(session.wait_for_exit(CHECKED_DEADLINE), 0) << session.file_text("valgrind.log");
    EXPECT_EQ(session.error_output(), append_trace({27, 23, 25, 0}));
    EXPECT_NE(session.file_text("valgrind.log").find("ERROR SUMMARY: 0 errors"), std::string::npos)
        << session.file_text("valgrind.log");
}

// A description whose keys hold NUL bytes (ansi.sys: Down is NUL P), whose
// codes are asked of curses' own bindings, which it hands over to be freed.
TEST(Valgrind, KeysWithNulBytesAreClean) {
    SessionOptions options = checked_options();
    options.term = "ansi.sys";
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen(), CHECKED_DEADLINE), startup_screen());

    session.send_keys({"q"});

    EXPECT_EQ(session.wait_for_exit(CHECKED_DEADLINE), 0) << session.file_text("valgrind.log");
    EXPECT_NE(session.file_text("valgrind.log").find("ERROR SUMMARY: 0 errors"), std::string::npos)
        << session.file_text("valgrind.log");
}

// The way out through a signal's handler, the terminal's return and the
// signal raised again.
TEST(Valgrind, EndingBySignalIsClean) {
    constexpr int TERMINATED_STATUS = status_after_signal(SIGTERM);
    const TmuxSession session(checked_options());
    ASSERT_EQ(session.wait_for_screen(startup_screen(), CHECKED_DEADLINE), startup_screen());
    session.send_keys({"i", "a"});
    const Screen typed = startup_screen_with_byte(0, 0, 'a');
    ASSERT_EQ(session.wait_for_screen(typed, CHECKED_DEADLINE), typed);

    session.signal_program(SIGTERM);

    EXPECT_EQ(session.wait_for_exit(CHECKED_DEADLINE), TERMINATED_STATUS)
        << session.file_text("valgrind.log");
    EXPECT_NE(session.file_text("valgrind.log").find("ERROR SUMMARY: 0 errors"), std::string::npos)
        << session.file_text("valgrind.log");
}

}  // namespace
}  // namespace e2e
