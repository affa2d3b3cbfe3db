// The key reader: the terminal's bytes read in batches and decoded into the
// keys that the key tables take, with the keys that the terminal's
// description names, and the curses half of a stop.
#pragma once

#include <curses.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "main_key_decoder.hpp"

// Why editing ends.
enum class EditEnd : std::uint8_t { quit, input_ended, out_of_memory, window_too_large };

// A string capability of curses' current terminal description by its
// terminfo name, or null when the description has none.
[[nodiscard]] const char* string_capability(const char* name);

// The keys that the description of curses' current terminal names, the
// keypad's sequences among them, for the decoder.
[[nodiscard]] KeyNames key_names_of_terminal();

// The key as the tables take it: a keypad key that types a character is
// decoded as a code of our own and leaves here as that character.
[[nodiscard]] std::int32_t keypad_character_of(std::int32_t key);

// At most this many bytes are read at once, and taken between looks for a
// deferred signal, so that a stop waits for no more than this in a flood.
inline constexpr std::size_t INPUT_BATCH = 4096;

// Keys are decoded from what one read brought, without a look at the
// terminal in between; only when that is used up and nothing more waits is
// the screen brought up to date before waiting. A key whose bytes are still
// coming is waited for while no pause longer than the escape delay parts them.
struct KeyReader {
    WINDOW* window;  // never drawn in: curses hands a resize over through it
    KeyDecoder decoder;
    std::int64_t escape_delay_ms;
    std::array<unsigned char, INPUT_BATCH> input;
    std::size_t input_size;
    std::size_t input_taken;
    bool input_ended;
};

[[nodiscard]] KeyReader key_reader(WINDOW* window);

// The next key code, as the key tables take it, or why editing ends: the
// input ended, or a resize brought a window that curses cannot hold. A
// stop is taken here: the terminal given back, the editor stopped, and on
// the continue the terminal taken again and the screen redrawn.
[[nodiscard]] std::variant<std::int32_t, EditEnd> read_key(KeyReader* reader);
