// The half of the signal layer that may run inside a signal handler: the
// handlers, the state they read, and the only functions that change it.
//
// Everything in main_signal_handlers.cpp calls async-signal-safe functions
// alone, handler or not: its object is checked for that by a test, from its
// undefined symbols (tests/async_signal_safe.cmake). Its state is file-local,
// and the main flow changes it only through the functions below, which block
// the ending signals while they write. No curses here, no stdio, no allocation.
#pragma once

#include <signal.h>

#include <cstddef>
#include <span>

// What record_terminal_reset keeps at most: what endwin sends (sgr0, a cursor
// move, cnorm, rmkx, rmcup) fits.
inline constexpr std::size_t TERMINAL_RESET_MAX = 512;

// The editor holds the terminal from just before curses sets it up until
// endwin returns, and not while it is stopped; only while it holds the
// terminal does an ending signal's handler give the terminal back.

// Sets the signals up, before curses starts (curses then leaves them to us).
// First it blocks the deferred signals, SIGTSTP and SIGWINCH. Then it
// installs the handlers: an ending signal ends the editor from its handler,
// and SIGTSTP's only notes the stop. SIGPIPE is ignored, and so is any
// signal that the editor's starter ignores. Last, it unblocks the ending
// signals, whatever the starter left blocked.
void catch_signals();

// Notes that the editor holds the terminal from now on, and the modes to
// restore: those that the terminal on modes_fd, the one that curses sets the
// modes on, has now, while it is still in the shell's modes. Not held when
// they cannot be read.
void note_terminal_held(int modes_fd);

// Notes that the editor no longer holds the terminal (from endwin on, or
// when nothing was ever sent); it only clears the flag.
void note_terminal_released();

// Keeps what an ending signal writes to standard output to undo the screen,
// as much of it as fits (TERMINAL_RESET_MAX bytes), in place of what was kept before.
void record_terminal_reset(std::span<const char> bytes);

// The descriptor curses sets the terminal's modes on, as last noted.
[[nodiscard]] int terminal_modes_fd();

// Whether the editor may use the terminal on fd: its process group is the
// foreground group, or the terminal is no process's controlling terminal
// (started by setsid, say), so that no shell takes it.
[[nodiscard]] bool terminal_is_ours(int fd);

// Whether a stop came since the last call, which clears it. SIGTSTP reaches
// its handler only inside the key wait, so the main flow reads it alone.
[[nodiscard]] bool take_stop();

// The set that holds this one signal alone.
[[nodiscard]] sigset_t signal_set_of(int signal);

// The mask to wait for input with: the one the editor started with, less the
// ending and the deferred signals.
[[nodiscard]] const sigset_t* mask_while_waiting();
