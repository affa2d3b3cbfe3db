// The interactive front end: start-up, the modal key loop and the usage text;
// the top layer, over the key reader and the signal layer (HACKING.md,
// "Layers"). main.cpp, in call order:
//   Key tables       apply_key and the two mode tables it dispatches to
//   Terminal reset   the bytes that undo the screen, from terminfo
//   Bottom-row mark  mark_bottom_row, which keeps curses' update cheap
//   The loop         run_key_loop, open_editor and how editing ended
//   Usage text       help
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "editor.hpp"
#include "sample_text.hpp"

enum class KeyAction : std::uint8_t { keep_editing, quit };

// Acts on one key code by the table of the editor's current mode.
[[nodiscard]] KeyAction apply_key(Editor* editor, std::int32_t key);

// What endwin sends to undo the screen of curses' current terminal (sgr0,
// a move to the bottom-left cell, cnorm, rmkx, rmcup), without the padding
// marks that only tputs turns into delays: as much as fits in bytes, whole
// capabilities only. Returns how many bytes it wrote.
[[nodiscard]] std::size_t terminal_reset_bytes(std::span<char> bytes);

// Marks the first cell of the screen's bottom row while it is a plain blank,
// invisibly; the curses cursor stays where it was.
void mark_bottom_row();

// Runs the editor on the terminal until the user quits (0), or until input
// ends or memory runs out (1, after one line on standard error). A signal
// that ends it gives the terminal back first, then ends the process itself.
[[nodiscard]] int open_editor();

// Writes the usage text of the file commands to standard output.
void help();
