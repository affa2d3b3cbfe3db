// The key reader: keys from curses as the key tables take them, the keypad's
// sequences taught to curses, the sequences that curses does not know read
// whole, and the curses half of a stop.
#pragma once

#include <curses.h>

#include <array>
#include <cstdint>

inline constexpr std::int32_t ESCAPE_KEY = 27;

// A key whose control sequence the terminal's description does not name,
// read whole: a code of our own above the plain bytes that no table row
// names, so it does nothing, like the special keys without a row.
inline constexpr std::int32_t UNNAMED_KEY = 0x2000;

// The last key code that is a plain byte; above it come the special keys.
inline constexpr std::int32_t LAST_BYTE = 255;

// What read_key gives, beside ERR, for a resize to a window that curses
// cannot hold; no key code is negative.
inline constexpr std::int32_t WINDOW_TOO_LARGE = -2;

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

enum class ByteKind : std::uint8_t { not_looked_up, plain, sequence_start };

// Keys come through a window of their own that is never drawn in, so taking
// a key never refreshes the screen. While bytes are known to wait in the
// terminal (a paste, a fast typist) keys are taken without redrawing; only
// when input has run dry is the screen brought up to date before waiting.
struct KeyReader {
    WINDOW* window;
    std::int32_t bytes_waiting;  // never more than really wait in the terminal
    bool curses_may_keep_keys;   // keys that the terminal no longer counts
    // Whether a byte can begin a special key's sequence, looked up once per byte.
    std::array<ByteKind, LAST_BYTE + 1> byte_kinds;
};

// The next key code, as the key tables take it; ERR once input has ended,
// WINDOW_TOO_LARGE when a resize brought a window that curses cannot hold.
// A stop is taken here: the terminal given back, the editor stopped, and on
// the continue the terminal taken again and the screen redrawn.
[[nodiscard]] std::int32_t read_key(KeyReader* reader);
