// The signal layer: how signals reach the editor, with no curses in it.
//
// Two kinds of signal reach the editor, and each handler may do only this:
//
// - An ending signal (SIGTERM, SIGHUP, SIGINT and the rest) is handled to
//   completion inside its handler, at whatever point it lands. ncurses'
//   output loop (_nc_flush) retries write() on EINTR, so a handler that only
//   set a flag would never regain control while the terminal reads nothing.
//   While the editor holds the terminal, and its process group is the
//   terminal's foreground group (or the terminal is nobody's controlling
//   terminal), the handler restores the shell's modes (tcsetattr needs no
//   output) on the descriptor that curses sets them on, makes one
//   non-blocking attempt to write the reset bytes where curses writes the
//   screen, puts that descriptor's flags back, and dies by the same signal.
//   So a stopped or backgrounded editor leaves a terminal the shell owns
//   alone. The reset bytes are recorded before curses sends anything.
//   Ending signals are never blocked in the main flow, even when whoever
//   started the editor blocked them; each handler blocks the others, so the
//   first one taken decides. (Two that are both pending before the editor
//   runs at all come lowest number first: the kernel keeps no order among
//   them.)
// - SIGTSTP (our handler, which only notes it) and SIGWINCH (curses' handler,
//   which only sets curses' flag) are deferred: blocked before any handler is
//   set, kept blocked in the main flow and let in only while the key wait is
//   in ppoll, or taken by await_input between bursts of input. So no write is
//   ever interrupted by them: a trace blocked on a full pipe resumes after a
//   resize or a stop. A window larger than curses can hold ends the editor,
//   at start or when a resize brings it, before curses reads its size.
//
// main_signal_handlers.hpp holds the handlers' half: the handlers, their
// state, and what changes it. This file holds the main flow's half.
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
