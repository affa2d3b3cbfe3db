// What tme shows and writes in the states the end-to-end tests bring it to:
// the screens of its sample text and the trace of an append.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tmux_session.hpp"

namespace e2e {

// The screen right after start-up, with the cursor on the first byte.
[[nodiscard]] Screen startup_screen();

// The start-up screen after one byte was typed at a text position, with the
// cursor right after it; on row 3, one past the sample text, that byte is an
// appended line of its own with a blank gutter.
[[nodiscard]] Screen startup_screen_with_byte(std::int32_t row, std::int32_t col, char byte);

// The sample text after "i" and the typed bytes, one cell each, before its
// first byte, with the cursor right after them.
[[nodiscard]] Screen screen_after_typing(std::string_view typed);

// The sample text after "i" and "x": insert mode, the x before the first byte.
[[nodiscard]] Screen screen_after_typing_x();

// Waits for the start-up screen: ASSERT_TRUE(at_startup_screen(session)),
// which shows the screen seen instead when it did not come.
[[nodiscard]] testing::AssertionResult at_startup_screen(const TmuxSession& session);

// Waits for the start-up screen, then types "i" and "x", so that the terminal
// is the editor's when a test goes on; false when a screen did not show.
[[nodiscard]] bool start_editing(const TmuxSession& session);

// The modes the terminal had before the program, the normal screen and the
// cursor keys, and unless its starter made it so, a terminal that blocks.
void expect_terminal_given_back(const TmuxSession& session, bool started_nonblocking = false);

// What one append writes to standard error, given the line lengths it lists.
[[nodiscard]] std::string append_trace(const std::vector<std::int32_t>& sizes);

}  // namespace e2e
