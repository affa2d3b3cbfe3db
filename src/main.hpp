// The interactive front end: terminal setup, the modal key loop and the usage text.
//
// main.cpp, in call order:
//   Signals          ending signals end tme from their handler; SIGTSTP and
//                    SIGWINCH are held and reach the loop through await_input
//   Job control      stop_editor: give the terminal back, stop, take it again
//   Key tables       apply_key and the two mode tables it dispatches to
//   Key reader       read_key: keys without a refresh while input waits, the
//                    keypad's sequences taught to curses, the sequences that
//                    curses does not know read whole
//   Bottom-row mark  mark_bottom_row, which keeps curses' update cheap
//   The loop         run_key_loop, open_editor and how editing ended
//   Usage text       help
#pragma once

#include <curses.h>

#include <cstdint>

#include "editor.hpp"

// Three lines of 25, 23 and 25 bytes.
inline constexpr char SAMPLE_TEXT[] =
    "this is some text to edit\nthis is the second line\nand this is the third lol";

inline constexpr std::int32_t ESCAPE_KEY = 27;

// A key whose control sequence the terminal's description does not name,
// read whole: a code of our own above the plain bytes that no table row
// names, so it does nothing, like the special keys without a row.
inline constexpr std::int32_t UNNAMED_KEY = 0x2000;

enum class KeyAction : std::uint8_t { keep_editing, quit };

// Acts on one key code by the table of the editor's current mode.
[[nodiscard]] KeyAction apply_key(Editor* editor, std::int32_t key);

// Teaches the current curses screen what the keypad sends in keypad-transmit
// mode where its terminal's description lacks it or names it as keypad keys
// that would type nothing.
void define_keypad_keys();

// The key as the tables take it: a keypad key that types a character comes
// from curses as a code of our own and leaves here as that character.
[[nodiscard]] std::int32_t keypad_character_of(std::int32_t key);

// What an Escape that curses read turns out to be, once the bytes after it
// are looked at: curses has matched every sequence that the description
// names and hands back the Escape of any other. A control sequence that
// follows (CSI: ESC [, parameter bytes 0x30-0x3F, intermediate bytes
// 0x20-0x2F, a final byte 0x40-0x7E; SS3: ESC O and one byte; the Linux
// console's ESC [ [ and a letter) is read whole, waiting no more than
// ESCDELAY in all for its rest, and gives UNNAMED_KEY. Otherwise it is
// Escape, and whatever was read past it is handed back to curses, so that
// the next read takes it as the next key: Alt+q is Escape, then q.
[[nodiscard]] std::int32_t key_after_escape(WINDOW* keys);

// Marks the first cell of the screen's bottom row while it is a plain blank,
// invisibly; the curses cursor stays where it was.
void mark_bottom_row();

// Runs the editor on the terminal until the user quits (0), or until input
// ends or memory runs out (1, after one line on standard error). A signal
// that ends it gives the terminal back first, then ends the process itself.
[[nodiscard]] int open_editor();

// Writes the usage text of the file commands to standard output.
void help();
