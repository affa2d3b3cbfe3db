// The interactive front end: terminal setup, the modal key loop and the usage text.
#pragma once

#include <cstdint>

#include "editor.hpp"

// Three lines of 25, 23 and 25 bytes.
inline constexpr char SAMPLE_TEXT[] =
    "this is some text to edit\nthis is the second line\nand this is the third lol";

inline constexpr std::int32_t KEY_ESCAPE = 27;

enum class KeyAction : std::uint8_t { keep_editing, quit };

// Acts on one key code by the table of the editor's current mode.
[[nodiscard]] KeyAction apply_key(Editor* editor, std::int32_t key);

// Runs the editor on the terminal until the user quits (0), or until input
// ends or memory runs out (1, after one line on standard error). A signal
// that ends it gives the terminal back first, then ends the process itself.
[[nodiscard]] int open_editor();

// Writes the usage text of the file commands to standard output.
void help();
