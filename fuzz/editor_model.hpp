// The editor as the rules describe it, kept apart from the code under test:
// its lines, cursor, mode and append trace, and the screen that curses holds
// after each key, cell by cell.
#pragma once

#include <curses.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cursor_model.hpp"
#include "editor.hpp"
#include "main.hpp"
#include "main_keys.hpp"

namespace editor_model {

// What curses holds in a cell: a byte outside ASCII shows as a highlighted
// stand-in, a control byte as its caret letter underlined.
inline constexpr chtype BYTE_OUTSIDE_ASCII = chtype{'?'} | A_STANDOUT;
inline constexpr chtype CONTROL_BYTE_ATTRIBUTE = A_UNDERLINE;
using Row = std::vector<chtype>;

inline constexpr std::int32_t LAST_BYTE = 255;
inline constexpr std::uint8_t FIRST_PRINTABLE = 32;

inline constexpr std::uint8_t FIRST_OUTSIDE_ASCII = 0x80;
inline constexpr std::uint8_t DELETE_BYTE = 0x7F;

// Every byte takes one cell: printable ASCII as itself, any other byte as a stand-in.
[[nodiscard]] inline chtype cell_of(char byte) {
    const auto code = static_cast<std::uint8_t>(byte);
    if (code >= FIRST_OUTSIDE_ASCII) {
        return BYTE_OUTSIDE_ASCII;
    }
    if (code < FIRST_PRINTABLE || code == DELETE_BYTE) {
        constexpr std::string_view CARET_LETTERS = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
        const char letter = code == DELETE_BYTE ? '?' : CARET_LETTERS[code];
        return chtype{static_cast<std::uint8_t>(letter)} | CONTROL_BYTE_ATTRIBUTE;
    }
    return chtype{code};
}

// The editor as the rules describe it, kept apart from the code under test.
class Model {
  public:
    Model(std::string_view text, int height, int width)
        : width_(width),
          screen_(static_cast<std::size_t>(height), Row(static_cast<std::size_t>(width), chtype{' '})) {
        std::string line;
        for (const char byte : text) {
            if (byte != '\n') {
                line.push_back(byte);
            } else if (!line.empty()) {
                lines_.push_back(line);
                line.clear();
            }
        }
        if (!line.empty()) {
            lines_.push_back(line);
        }
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            draw(i);
        }
    }

    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
    [[nodiscard]] std::size_t row() const { return cursor_.row; }
    [[nodiscard]] std::size_t col() const { return cursor_.col; }
    [[nodiscard]] bool insert_mode() const { return insert_mode_; }
    [[nodiscard]] const std::string& trace() const { return trace_; }
    [[nodiscard]] const Row& screen_row(std::size_t index) const { return screen_.at(index); }
    // Where the drawing left the curses cursor.
    [[nodiscard]] std::pair<std::size_t, std::size_t> drawing_end() const { return drawing_end_; }
    // Every row that the drawing or an edit may have touched.
    [[nodiscard]] std::size_t rows_in_use() const {
        return std::min(std::max(drawing_end_.first + 1, lines_.size() + 1), screen_.size());
    }
    // The cursor's cell, or the nearest one in the window when it lies past an edge.
    [[nodiscard]] std::pair<std::size_t, std::size_t> cursor_cell() const {
        return {std::min(cursor_.row, screen_.size() - 1),
                std::min(cursor_.col + GUTTER_WIDTH, static_cast<std::size_t>(width_) - 1)};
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
        cursor_.step(dx, dy, lines_.size(), [this](std::size_t row) { return row_length(row); });
    }

    // The gutter and the text from the drawing position on, wrapping at the
    // window's edge; a line that ends on the last column takes no newline.
    void draw(std::size_t index) {
        std::string number = std::to_string(index + 1);
        number.resize(GUTTER_WIDTH - 1, ' ');  // cuts a longer number to its first digits
        Row cells;
        for (const char byte : number + " " + lines_[index]) {
            cells.push_back(cell_of(byte));
        }
        auto& [row, col] = drawing_end_;
        const std::size_t first_row = row;
        for (const chtype cell : cells) {
            screen_.at(row)[col] = cell;
            if (++col == static_cast<std::size_t>(width_)) {
                col = 0;
                ++row;
            }
        }
        if (col != 0 || row == first_row) {
            col = 0;
            ++row;
        }
    }

    // The edit's cell, when it lies in the window; no other cell changes.
    [[nodiscard]] Row* edited_row() {
        const std::size_t screen_col = cursor_.col + GUTTER_WIDTH;
        return cursor_.row < screen_.size() && screen_col < static_cast<std::size_t>(width_)
                   ? &screen_[cursor_.row]
                   : nullptr;
    }

    void erase() {
        if (cursor_.col < row_length(cursor_.row)) {
            lines_[cursor_.row].erase(cursor_.col, 1);
        }
        if (Row* row = edited_row()) {
            row->erase(row->begin() + static_cast<std::ptrdiff_t>(cursor_.col + GUTTER_WIDTH));
            row->push_back(chtype{' '});
        }
    }

    void type(char byte) {
        if (cursor_.row == lines_.size()) {
            lines_.emplace_back();
            trace_ += "buffer full\n";
            for (const std::string& line : lines_) {
                trace_ += "size: " + std::to_string(line.size()) + "\n";
            }
            trace_ += "ok!";
        }
        lines_[cursor_.row].insert(cursor_.col, 1, byte);
        if (Row* row = edited_row()) {
            row->insert(row->begin() + static_cast<std::ptrdiff_t>(cursor_.col + GUTTER_WIDTH),
                        cell_of(byte));
            row->pop_back();
        }
        ++cursor_.col;
    }

    std::vector<std::string> lines_;
    int width_;
    std::vector<Row> screen_;
    std::pair<std::size_t, std::size_t> drawing_end_{0, 0};
    CursorModel cursor_;
    bool insert_mode_ = false;
    std::string trace_;
};

}  // namespace editor_model
