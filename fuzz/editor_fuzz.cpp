// Feeds key codes decoded from the input to apply_key on an editor drawn on a
// real curses screen, and checks after every key the lines, the cursor, the
// mode, the append trace and the screen against a small model of the rules.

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
#include "fuzz_input.hpp"
#include "main.hpp"

namespace {

// Big enough that every line and every row an input can make fits, so that
// line i stays on screen row i and column c on screen column c + 5.
// The screen is erased for every input, so it is kept no bigger than that.
constexpr std::size_t MAX_INPUT_BYTES = 256;
constexpr int SCREEN_ROWS = 300;
constexpr int SCREEN_COLS = 300;
constexpr std::size_t MAX_TEXT_BYTES = 128;

// A byte 0xFF picks the next key from this table, so that every plain byte and
// the special keys are all reachable; 0xFF itself is the table's last entry.
constexpr std::uint8_t SPECIAL_KEY_PREFIX = 0xFF;
constexpr std::array<std::int32_t, 15> SPECIAL_KEYS = {
    KEY_UP,  KEY_DOWN,  KEY_LEFT,  KEY_RIGHT, KEY_BACKSPACE, KEY_DC, KEY_ENTER,          KEY_HOME,
    KEY_END, KEY_NPAGE, KEY_PPAGE, KEY_F(1),  KEY_RESIZE,    ERR,    SPECIAL_KEY_PREFIX,
};

constexpr std::int32_t LAST_BYTE = 255;
constexpr std::uint8_t FIRST_PRINTABLE = 32;
constexpr std::uint8_t LAST_PRINTABLE = 126;

[[nodiscard]] bool printable(char byte) {
    const auto code = static_cast<std::uint8_t>(byte);
    return code >= FIRST_PRINTABLE && code <= LAST_PRINTABLE;
}

// The editor as the rules describe it, kept apart from the code under test.
class Model {
  public:
    explicit Model(std::string_view text) {
        std::string line;
        for (const char byte : text) {
            if (byte != '\n') {
                line.push_back(byte);
                shows_text_ = shows_text_ && printable(byte);
            } else if (!line.empty()) {
                lines_.push_back(line);
                line.clear();
            }
        }
        if (!line.empty()) {
            lines_.push_back(line);
        }
        drawn_ = lines_.size();
    }

    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
    [[nodiscard]] std::size_t row() const { return row_; }
    [[nodiscard]] std::size_t col() const { return col_; }
    [[nodiscard]] bool insert_mode() const { return insert_mode_; }
    [[nodiscard]] const std::string& trace() const { return trace_; }
    // Control and non-ASCII bytes take a varying number of cells, after which
    // the screen no longer lines up with the text.
    [[nodiscard]] bool shows_text() const { return shows_text_; }

    // What the screen row shows: the gutter, then the text, then blanks.
    [[nodiscard]] std::string screen_row(std::size_t index) const {
        std::string shown;
        if (index < lines_.size()) {
            if (index < drawn_) {
                shown = std::to_string(index + 1);
                shown.resize(GUTTER_WIDTH - 1, ' ');  // cuts a longer number to its first digits
            }
            shown.resize(GUTTER_WIDTH, ' ');
            shown += lines_[index];
        }
        shown.resize(SCREEN_COLS, ' ');
        return shown;
    }

    [[nodiscard]] KeyAction press(std::int32_t key) {
        if (!insert_mode_) {
            if (key == 'i') {
                insert_mode_ = true;
            }
            return key == 'q' ? KeyAction::quit : KeyAction::keep_editing;
        }
        switch (key) {
            case ESCAPE_KEY:
                insert_mode_ = false;
                break;
            case KEY_DOWN:
                move(0, 1);
                break;
            case KEY_UP:
                move(0, -1);
                break;
            case KEY_LEFT:
                move(-1, 0);
                break;
            case KEY_RIGHT:
                move(1, 0);
                break;
            case KEY_BACKSPACE:
                move(-1, 0);
                erase();
                break;
            case KEY_DC:
                erase();
                break;
            default:
                // Only plain bytes are typed: the keypad's Enter, the other special keys,
                // a resize and ERR do nothing.
                if (key >= 0 && key <= LAST_BYTE) {
                    type(static_cast<char>(key));
                }
                break;
        }
        return KeyAction::keep_editing;
    }

  private:
    [[nodiscard]] std::size_t row_length(std::size_t row) const {
        return row < lines_.size() ? lines_[row].size() : 0;
    }

    // Only the unit steps of the key table are modelled.
    void move(int dx, int dy) {
        if (dy < 0 && row_ > 0) {
            --row_;
            col_ = std::min(col_, row_length(row_));
        } else if (dy > 0 && row_ < lines_.size()) {
            ++row_;
            col_ = std::min(col_, row_length(row_));
        } else if (dx < 0 && col_ == 0) {
            if (row_ > 0) {
                --row_;
                col_ = row_length(row_);
            }
        } else if (dx < 0) {
            --col_;
        } else if (dx > 0 && col_ == row_length(row_)) {
            if (row_ < lines_.size()) {
                ++row_;
                col_ = 0;
            }
        } else if (dx > 0) {
            ++col_;
        }
    }

    void erase() {
        if (col_ < row_length(row_)) {
            lines_[row_].erase(col_, 1);
        }
    }

    void type(char byte) {
        shows_text_ = shows_text_ && printable(byte);
        if (row_ == lines_.size()) {
            lines_.emplace_back();
            trace_ += "buffer full\n";
            for (const std::string& line : lines_) {
                trace_ += "size: " + std::to_string(line.size()) + "\n";
            }
            trace_ += "ok!";
        }
        lines_[row_].insert(col_, 1, byte);
        ++col_;
    }

    std::vector<std::string> lines_;
    std::size_t drawn_ = 0;  // lines drawn with their number when the editor was built
    std::size_t row_ = 0;
    std::size_t col_ = 0;
    bool insert_mode_ = false;
    bool shows_text_ = true;
    std::string trace_;
};

// Reads a screen row without disturbing the curses cursor. The cells are read as
// chtype, which spares the multibyte conversion of winnstr.
[[nodiscard]] std::string read_screen_row(int row) {
    const int cursor_row = getcury(stdscr);
    const int cursor_col = getcurx(stdscr);
    std::array<chtype, SCREEN_COLS + 1> cells{};
    const int count = mvwinchnstr(stdscr, row, 0, cells.data(), SCREEN_COLS);
    wmove(stdscr, cursor_row, cursor_col);
    std::string shown(static_cast<std::size_t>(std::max(count, 0)), ' ');
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i] = static_cast<char>(cells[i] & A_CHARTEXT);
    }
    return shown;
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
        std::fclose(stream_);
        std::free(buffer_);
    }

    [[nodiscard]] std::FILE* report() const { return real_stderr_; }

    [[nodiscard]] std::string_view written() {
        std::fflush(stream_);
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
        if (!model_.shows_text()) {
            return;
        }
        const std::string shown = read_screen_row(static_cast<int>(row));
        const std::string expected = model_.screen_row(row);
        if (shown != expected) {
            fail_at("screen row " + std::to_string(row) + " reads \"" + trimmed(shown) + "\", expected \"" +
                    trimmed(expected) + "\"");
        }
    }

    // Every row of the text, the append row and the row below it.
    void whole_screen() {
        for (std::size_t row = 0; row <= model_.lines().size() + 1; ++row) {
            screen_row(row);
        }
    }

  private:
    [[nodiscard]] static std::string trimmed(std::string text) {
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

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
    werase(stdscr);
    wmove(stdscr, 0, 0);

    TraceCapture trace;
    const Start start = decode_start(input);
    Model model(start.text);
    Editor editor = start.empty_editor ? new_editor() : editor_from(start.text.c_str());
    Checker check(trace, editor, model);
    check.state();
    if (model.shows_text()) {
        check.cursor(model.lines().size(), 0);  // the drawing ends below the text, unless a line wrapped
    }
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
        check.cursor(model.row(), model.col() + GUTTER_WIDTH);
        // Only the rows the cursor was on or went to can change.
        check.screen_row(row_before);
        check.screen_row(model.row());
    }
    check.whole_screen();
    editor_dealloc(&editor);
    return 0;
}
