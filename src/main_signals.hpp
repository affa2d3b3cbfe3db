// The signal layer's main flow, with no curses in it: how SIGTSTP and
// SIGWINCH reach the key loop, and whether curses can hold the window.
//
// Why two kinds: an ending signal is handled to the end in its handler
// (main_signal_handlers.hpp), since curses retries a write cut short by a
// signal, so a handler that only set a flag would never be heard while the
// terminal reads nothing. A stop and a resize are deferred, let in only while
// the key wait is in ppoll or taken between bursts of input, so that no write
// is ever cut short by them. HACKING.md ("How signals reach the loop") has
// the rules in full.
#pragma once

#include <cstdint>
#include <optional>

#include "main_signal_handlers.hpp"

// Curses keeps a window's sides in 16-bit fields: a larger one corrupts its
// screen, so the editor refuses it.
inline constexpr int WINDOW_SIDE_MAX = 32767;

// The descriptor that curses takes the terminal's modes through: standard
// output, or standard error when standard output is no terminal (tme >file).
[[nodiscard]] int curses_terminal_fd();

// Whether curses can hold the window that the editor starts in: its sides as
// curses will take them, from LINES and COLUMNS when they are set, else from
// the terminal.
[[nodiscard]] bool starting_window_fits();

// Whether curses can hold the window that the terminal has now.
[[nodiscard]] bool window_fits();

// The side that curses takes from LINES or COLUMNS: the whole text read as
// a number in C's notation (decimal, 0x hex or 0 octal), or none when the
// variable is unset, not such a number, not above 0 or past an int.
[[nodiscard]] std::optional<long> window_side_from(const char* text);

// What the key wait learns when it looks for input.
enum class Arrival : std::uint8_t { input, stop, resize, timeout };

// The one place where the deferred signals reach the loop. With input known
// to wait it only looks for a pending one (one system call): a stop is taken
// at once, a resize by letting curses' SIGWINCH handler run. Otherwise it
// waits until input can be read, with the deferred signals let in, for at
// most timeout_ms milliseconds (none: as long as it takes).
[[nodiscard]] Arrival await_input(bool input_waiting, std::optional<std::int64_t> timeout_ms);

// The stop's core, once the terminal is given back and released: stops the
// process as SIGTSTP asks, and returns once it is continued, with SIGTSTP
// deferred again and our handler back. An ending signal sent while stopped
// (kill %1: SIGTERM, then SIGCONT) ends the editor inside, before it returns.
// False when the window became too large for curses meanwhile.
[[nodiscard]] bool stop_until_continued();
