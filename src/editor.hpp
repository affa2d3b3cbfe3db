// The text being edited, its cursor and mode, and the operations that change
// them while mirroring each change on the curses standard screen.
#pragma once

#include <cstdint>

#include "dynstr.hpp"

// Screen columns before a line's first byte: a four-character line number and a blank.
inline constexpr std::int32_t GUTTER_WIDTH = 5;

struct Editor {
    std::uint32_t line_count;
    std::uint32_t row;  // line_count itself is the append row, one past the last line
    std::uint32_t col;
    bool insert_mode;
    DynStr* lines;  // line_count entries
};

// Operations that allocate throw std::bad_alloc when memory runs out. They
// allocate before they change anything, so the editor and the screen are
// then as they were, and nothing they allocated is kept.

// Copies the text, splits it into lines (empty ones vanish) and draws them
// with their numbers from the current curses cursor on. Every byte, drawn
// or typed, takes one cell: printable ASCII as itself, a control byte as its
// underlined caret letter ('A' for 1, '?' for 127), a byte outside ASCII as a
// highlighted '?'.
[[nodiscard]] Editor editor_from(const char* text);
[[nodiscard]] Editor new_editor();
// Releases the lines and their array; the record is not used again.
void editor_dealloc(Editor* editor);

// Each places the curses cursor on the cursor's cell, or on the nearest cell
// of the window when that lies past its edge; an edit there changes no cell.
void move_cursor(Editor* editor, std::int32_t dx, std::int32_t dy);
void delchar(Editor* editor);
void addchar(Editor* editor, char byte);
