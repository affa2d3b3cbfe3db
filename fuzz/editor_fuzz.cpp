// Feeds key codes decoded from the input to apply_key on an editor drawn on a
// real curses screen, and checks after every key the lines, the cursor, the
// mode, the append trace and the screen against a small model of the rules.
// The window is wide enough for every line, or narrow enough for lines to
// reach and pass its last column.

#include <curses.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editor.hpp"
#include "editor_model.hpp"
#include "fuzz_input.hpp"
#include "main.hpp"
#include "main_keys.hpp"

namespace {

using editor_model::BYTE_OUTSIDE_ASCII;
using editor_model::CONTROL_BYTE_ATTRIBUTE;
using editor_model::Model;
using editor_model::Row;

// Tall enough for every row an input can make; the widest window holds every
// line, so that line i stays on screen row i and column c on screen column c + 5.
// The screen is erased for every input, so it is kept no bigger than that.
constexpr std::size_t MAX_INPUT_BYTES = 256;
constexpr int SCREEN_ROWS = 300;
constexpr int SCREEN_COLS = 300;
constexpr std::size_t MAX_TEXT_BYTES = 128;
// Narrow windows: from a gutter and one byte up to lines of a few dozen bytes.
constexpr int NARROW_COLS_MIN = GUTTER_WIDTH + 1;
constexpr int NARROW_COLS_SPAN = 40;
constexpr std::uint8_t FIRST_WIDE_CHOICE = 0xC0;

constexpr chtype SHOWN_BITS = A_CHARTEXT | (A_ATTRIBUTES & ~A_COLOR);

// A byte 0xFF picks the next key from this table, so that every plain byte and
// the special keys are all reachable; 0xFF itself is one of its entries, and
// the last is the key of a sequence that the description does not name.
constexpr std::uint8_t SPECIAL_KEY_PREFIX = 0xFF;
constexpr std::array<std::int32_t, 16> SPECIAL_KEYS = {
    KEY_UP,  KEY_DOWN,  KEY_LEFT,  KEY_RIGHT, KEY_BACKSPACE, KEY_DC, KEY_ENTER,          KEY_HOME,
    KEY_END, KEY_NPAGE, KEY_PPAGE, KEY_F(1),  KEY_RESIZE,    ERR,    SPECIAL_KEY_PREFIX, UNNAMED_KEY,
};

// Reads a screen row without disturbing the curses cursor: each cell's
// character and the attributes a terminal would show.
[[nodiscard]] Row read_screen_row(int row) {
    const int cursor_row = getcury(stdscr);
    const int cursor_col = getcurx(stdscr);
    std::array<chtype, SCREEN_COLS + 1> cells{};
    const int count = mvwinchnstr(stdscr, row, 0, cells.data(), getmaxx(stdscr));
    wmove(stdscr, cursor_row, cursor_col);
    Row shown(cells.begin(), cells.begin() + std::max(count, 0));
    for (chtype& cell : shown) {
        cell &= SHOWN_BITS;
    }
    return shown;
}

// A row for a report: the stand-in of a byte outside ASCII as '#', that of a
// control byte as '^' and its letter, any other attribute as '!'.
[[nodiscard]] std::string printed(const Row& row) {
    std::string text;
    for (const chtype cell : row) {
        const chtype attributes = cell & A_ATTRIBUTES;
        const auto character = static_cast<char>(cell & A_CHARTEXT);
        if (attributes == 0) {
            text.push_back(character);
        } else if (cell == BYTE_OUTSIDE_ASCII) {
            text.push_back('#');
        } else if (attributes == CONTROL_BYTE_ATTRIBUTE) {
            text.append({'^', character});
        } else {
            text.push_back('!');
        }
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Everything the code under test writes to stderr lands here, to be compared with the model's trace.
class TraceCapture {
  public:
    TraceCapture() : real_stderr_(stderr), stream_(open_memstream(&buffer_, &size_)) {
        if (stream_ == nullptr) {
            fail(real_stderr_, "cannot open a memory stream for the trace");
        }
        stderr = stream_;  // only the stdio stream: sanitizers still report on file descriptor 2
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    ~TraceCapture() {
        stderr = real_stderr_;
        static_cast<void>(std::fclose(stream_));
        std::free(buffer_);
    }

    [[nodiscard]] std::FILE* report() const { return real_stderr_; }

    [[nodiscard]] std::string_view written() {
        static_cast<void>(std::fflush(stream_));
        return {buffer_, size_};
    }

  private:
    std::FILE* real_stderr_;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

class Checker {
  public:
    Checker(TraceCapture& trace, const Editor& editor, const Model& model)
        : trace_(trace), editor_(editor), model_(model) {}

    void pressed(std::int32_t key) { keys_.push_back(key); }

    [[noreturn]] void wrong_action() { fail_at("apply_key gave the wrong action"); }

    void state() {
        const std::vector<std::string>& lines = model_.lines();
        if (editor_.line_count != lines.size()) {
            fail_at("line_count " + std::to_string(editor_.line_count) + ", expected " +
                    std::to_string(lines.size()));
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const DynStr& line = editor_.lines[i];
            if (line.cap < 0 || line.len > static_cast<std::uint32_t>(line.cap)) {
                fail_at("line " + std::to_string(i) + " has len > cap");
            }
            for (std::uint32_t at = line.len; at <= static_cast<std::uint32_t>(line.cap); ++at) {
                if (line.data[at] != '\0') {
                    fail_at("line " + std::to_string(i) + " has a nonzero byte past its text");
                }
            }
            if (std::string_view(line.data, line.len) != lines[i]) {
                fail_at("line " + std::to_string(i) + " is \"" + std::string(line.data, line.len) +
                        "\", expected \"" + lines[i] + "\"");
            }
        }
        if (editor_.row > editor_.line_count ||
            editor_.col > (editor_.row < editor_.line_count ? editor_.lines[editor_.row].len : 0U)) {
            fail_at("the cursor is off the text");
        }
        if (editor_.row != model_.row() || editor_.col != model_.col()) {
            fail_at("cursor (" + std::to_string(editor_.row) + ", " + std::to_string(editor_.col) +
                    "), expected (" + std::to_string(model_.row()) + ", " + std::to_string(model_.col()) +
                    ")");
        }
        if (editor_.insert_mode != model_.insert_mode()) {
            fail_at("wrong mode");
        }
        // The trace only grows, so the part compared before need not be compared again.
        const std::string_view written = trace_.written();
        const std::string_view expected = model_.trace();
        if (written.size() != expected.size() ||
            written.substr(trace_checked_) != expected.substr(trace_checked_)) {
            fail_at("the trace is \"" + std::string(written) + "\", expected \"" + std::string(expected) +
                    "\"");
        }
        trace_checked_ = written.size();
    }

    void cursor(std::size_t screen_row, std::size_t screen_col) {
        const auto row = static_cast<std::size_t>(getcury(stdscr));
        const auto col = static_cast<std::size_t>(getcurx(stdscr));
        if (row != screen_row || col != screen_col) {
            fail_at("curses cursor (" + std::to_string(row) + ", " + std::to_string(col) + "), expected (" +
                    std::to_string(screen_row) + ", " + std::to_string(screen_col) + ")");
        }
    }

    void screen_row(std::size_t row) {
        if (row >= static_cast<std::size_t>(SCREEN_ROWS)) {
            return;
        }
        const Row shown = read_screen_row(static_cast<int>(row));
        const Row& expected = model_.screen_row(row);
        if (shown != expected) {
            fail_at("screen row " + std::to_string(row) + " reads \"" + printed(shown) + "\", expected \"" +
                    printed(expected) + "\"");
        }
    }

    // Every row the drawing and the edits may have touched, and the row below them.
    void whole_screen() {
        for (std::size_t row = 0; row <= model_.rows_in_use(); ++row) {
            screen_row(row);
        }
    }

  private:
    [[noreturn]] void fail_at(const std::string& what) {
        std::string steps = keys_.empty() ? " after building the editor" : " after the keys";
        for (const std::int32_t key : keys_) {
            const char* name = keyname(key);
            steps += " " + std::to_string(key) + (name != nullptr ? std::string("=") + name : std::string());
        }
        fail(trace_.report(), what + steps);
    }

    TraceCapture& trace_;
    std::size_t trace_checked_ = 0;
    std::vector<std::int32_t> keys_;
    const Editor& editor_;
    const Model& model_;
};

[[nodiscard]] std::int32_t decode_key(ByteReader& input) {
    const std::uint8_t byte = input.byte();
    if (byte != SPECIAL_KEY_PREFIX) {
        return byte;
    }
    return SPECIAL_KEYS[input.byte() % SPECIAL_KEYS.size()];
}

struct Start {
    bool empty_editor;  // new_editor rather than editor_from
    std::string text;
};

// A window as wide as the screen, or narrow enough for lines to pass its edge.
[[nodiscard]] int decode_width(ByteReader& input) {
    const std::uint8_t choice = input.byte();
    return choice >= FIRST_WIDE_CHOICE ? SCREEN_COLS : NARROW_COLS_MIN + choice % NARROW_COLS_SPAN;
}

// The built-in sample, no text at all, or a text taken from the input.
[[nodiscard]] Start decode_start(ByteReader& input) {
    switch (input.byte() % 4) {
        case 0:
            return {false, SAMPLE_TEXT};
        case 1:
            return {true, ""};
        default: {
            const std::string text = input.text(input.byte() % MAX_TEXT_BYTES);
            return {false, text.substr(0, text.find('\0'))};  // editor_from sees a zero-terminated text
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Curses draws into its own copy of the screen; the terminal is never refreshed.
    std::FILE* output = std::fopen("/dev/null", "w");
    std::FILE* input = std::fopen("/dev/null", "r");
    if (output == nullptr || input == nullptr || newterm("xterm", output, input) == nullptr ||
        resizeterm(SCREEN_ROWS, SCREEN_COLS) != OK) {
        fail(stderr, "cannot set up a curses screen");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader input(std::span(data, std::min(size, MAX_INPUT_BYTES)));
    const int width = decode_width(input);
    if (getmaxx(stdscr) != width && resizeterm(SCREEN_ROWS, width) != OK) {
        fail(stderr, "cannot resize the curses screen");
    }
    werase(stdscr);
    wmove(stdscr, 0, 0);

    TraceCapture trace;
    const Start start = decode_start(input);
    Model model(start.text, SCREEN_ROWS, width);
    Editor editor = start.empty_editor ? new_editor() : editor_from(start.text.c_str());
    Checker check(trace, editor, model);
    check.state();
    check.cursor(model.drawing_end().first, model.drawing_end().second);
    check.whole_screen();

    // Where the key loop puts the cursor before the first key.
    wmove(stdscr, 0, GUTTER_WIDTH);
    while (!input.empty()) {
        const std::int32_t key = decode_key(input);
        const std::size_t row_before = model.row();
        check.pressed(key);
        if (apply_key(&editor, key) != model.press(key)) {
            check.wrong_action();
        }
        check.state();
        check.cursor(model.cursor_cell().first, model.cursor_cell().second);
        // Only the rows the cursor was on or went to can change.
        check.screen_row(row_before);
        check.screen_row(model.row());
    }
    check.whole_screen();
    editor_dealloc(&editor);
    return 0;
}
