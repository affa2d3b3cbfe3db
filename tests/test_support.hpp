// Shared test support: a real curses screen that is never shown, and
// capture of what a call writes to a standard stream.
#pragma once

#include <curses.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "editor.hpp"

// A curses screen on a terminal of a fixed size, writing to /dev/null; the
// library keeps its virtual screen, which the tests read back.
class CursesScreen : public ::testing::Test {
  protected:
    static constexpr int SCREEN_ROWS = 30;
    static constexpr int SCREEN_COLS = 120;

    void SetUp() override { open_screen(SCREEN_ROWS, SCREEN_COLS); }

    void TearDown() override {
        if (screen_ != nullptr) {
            endwin();
            delscreen(screen_);
        }
        if (output_ != nullptr) static_cast<void>(std::fclose(output_));
        if (input_ != nullptr) static_cast<void>(std::fclose(input_));
    }

    void open_screen(int height, int width) {
        output_ = std::fopen("/dev/null", "w");
        input_ = std::fopen("/dev/null", "r");
        ASSERT_NE(output_, nullptr);
        ASSERT_NE(input_, nullptr);
        char terminal[] = "xterm";
        screen_ = newterm(terminal, output_, input_);
        ASSERT_NE(screen_, nullptr);
        ASSERT_EQ(resizeterm(height, width), OK);
    }

    [[nodiscard]] static std::pair<int, int> screen_cursor() { return {getcury(stdscr), getcurx(stdscr)}; }

    // The screen row, trailing blanks dropped; the curses cursor stays.
    [[nodiscard]] static std::string screen_row(int row) {
        const auto [cursor_row, cursor_col] = screen_cursor();
        std::string text(static_cast<std::size_t>(COLS), ' ');
        const int read = mvwinnstr(stdscr, row, 0, text.data(), COLS);
        wmove(stdscr, cursor_row, cursor_col);
        text.resize(read < 0 ? 0U : static_cast<std::size_t>(read));
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

  private:
    FILE* output_ = nullptr;
    FILE* input_ = nullptr;
    SCREEN* screen_ = nullptr;
};

// Everything that `call` writes to `stream` (stdout or stderr), byte for byte.
[[nodiscard]] inline std::string captured(FILE* stream, const std::function<void()>& call) {
    static_cast<void>(std::fflush(stream));
    const int fd = fileno(stream);
    FILE* sink = std::tmpfile();
    const int saved = dup(fd);
    dup2(fileno(sink), fd);
    call();
    static_cast<void>(std::fflush(stream));
    dup2(saved, fd);
    close(saved);
    std::string bytes;
    std::rewind(sink);
    for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) {
        bytes.push_back(static_cast<char>(c));
    }
    static_cast<void>(std::fclose(sink));
    return bytes;
}

[[nodiscard]] inline std::string line_text(const Editor& editor, std::uint32_t index) {
    return {to_chars(&editor.lines[index]), str_len(&editor.lines[index])};
}

// Builds an editor (drawing it) and releases it when the test ends.
class EditorScreen : public CursesScreen {
  protected:
    void TearDown() override {
        if (built_) editor_dealloc(&editor);
        CursesScreen::TearDown();
    }

    void build(const char* text) {
        editor = editor_from(text);
        built_ = true;
    }

    // Silences the append trace of a call that is not about the trace.
    void quietly(const std::function<void()>& call) { static_cast<void>(captured(stderr, call)); }

    Editor editor{};

  private:
    bool built_ = false;
};
