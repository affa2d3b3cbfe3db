/*
 * Builds the screens and texts that tests compare a session with, and waits for a session to reach
 * them. Each expected screen is a fresh start-up screen, edited: text goes in behind the gutter,
 * and the cursor counts from zero with the gutter's columns included. The waiting helpers return
 * their result, so the caller decides whether the test goes on.
 */
#include "tme_screens.hpp"

#include <cstddef>

namespace e2e {

namespace {

// The line number's four columns and a blank.
constexpr std::size_t GUTTER_WIDTH = 5;

}  // namespace

Screen startup_screen() {
    return {
        {"1    this is some text to edit", "2    this is the second line", "3    and this is the third lol"},
        0,
        5};
}

Screen startup_screen_with_byte(std::int32_t row, std::int32_t col, char byte) {
    Screen screen = startup_screen();
    const auto index = static_cast<std::size_t>(row);
    // Row 3 equals the count of the sample rows, so a blank gutter row is added for it; a row
    // beyond that makes at() throw.
    if (index == screen.rows.size()) {
        screen.rows.emplace_back(GUTTER_WIDTH, ' ');
    }
    screen.rows.at(index).insert(GUTTER_WIDTH + static_cast<std::size_t>(col), 1, byte);
    screen.cursor_row = row;
    // A byte at text column 0 stands in screen column 5, so the cursor is at 0 + 5 + 1 = 6.
    screen.cursor_col = col + static_cast<std::int32_t>(GUTTER_WIDTH) + 1;
    return screen;
}

Screen screen_after_typing_x() { return startup_screen_with_byte(0, 0, 'x'); }

Screen screen_after_typing(std::string_view typed) {
    Screen screen = startup_screen();
    screen.rows.at(0).insert(GUTTER_WIDTH, typed);
    screen.cursor_col = static_cast<std::int32_t>(GUTTER_WIDTH + typed.size());
    return screen;
}

testing::AssertionResult at_startup_screen(const TmuxSession& session) {
    const Screen seen = session.wait_for_screen(startup_screen());
    if (seen == startup_screen()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "not the start-up screen: " << testing::PrintToString(seen);
}

bool start_editing(const TmuxSession& session) {
    if (!at_startup_screen(session)) {
        return false;
    }
    session.send_keys({"i", "x"});
    return session.wait_for_screen(screen_after_typing_x()) == screen_after_typing_x();
}

void expect_terminal_given_back(const TmuxSession& session, bool started_nonblocking) {
    const std::string before = session.terminal_modes_before();
    // Without this, two missing modes files would read as two empty texts and compare equal.
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(session.terminal_modes_after(), before);
    EXPECT_EQ(session.terminal_left_nonblocking(), started_nonblocking);
    EXPECT_FALSE(session.alternate_screen_on());
    EXPECT_FALSE(session.cursor_keys_in_application_mode());
}

std::string append_trace(const std::vector<std::int32_t>& sizes) {
    std::string trace = "buffer full\n";
    for (const std::int32_t size : sizes) {
        trace += "size: " + std::to_string(size) + "\n";
    }
    return trace + "ok!";
}

}  // namespace e2e
