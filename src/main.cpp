#include "main.hpp"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

// ===========================================================================
// Signals
//
// Two kinds of signal reach the editor, and each handler may do only this:
//
// - An ending signal (SIGTERM, SIGHUP, SIGINT and the rest below) is handled
//   to completion inside its handler, at whatever point it lands. ncurses'
//   output loop (_nc_flush) retries write() on EINTR, so a handler that only
//   set a flag would never regain control while the terminal reads nothing.
//   The handler restores the shell's terminal modes (tcsetattr needs no
//   output) on the descriptor that curses sets them on, makes one
//   non-blocking attempt to write the bytes that undo the screen where
//   curses writes it, puts that descriptor's flags back, and dies by the same
//   signal. It calls only async-signal-safe functions, and touches the
//   terminal only while the editor holds it and its process group is the
//   terminal's foreground group (or the terminal is nobody's controlling
//   terminal), so a stopped or backgrounded editor leaves a terminal the
//   shell owns alone. The bytes are recorded before curses sends anything.
//   Ending signals are never blocked in the main flow, even when whoever
//   started the editor blocked them; each handler blocks the others, so the
//   first one taken decides. (Two that are both pending before the editor
//   runs at all come lowest number first: the kernel keeps no order among
//   them.)
// - SIGTSTP (our handler, which only sets a flag) and SIGWINCH (curses'
//   handler, which only sets curses' flag) are blocked before any handler is
//   set, stay blocked in the main flow and are let in only while the key
//   reader waits in ppoll, or taken by it between bursts of input. So no
//   write is ever interrupted by them: a trace held on a full pipe resumes
//   after a resize or a stop. A window larger than curses can hold ends the
//   editor, at start or when a resize brings it, before curses reads its size.
// ===========================================================================

namespace {

// Signals whose default action ends the process and that a user or the
// system may send to an editor. Those that a crash or a sanitizer raises are
// left alone, and SIGPIPE is ignored.
constexpr std::array ENDING_SIGNALS = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                       SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};

// Curses writes the screen to standard output, whatever it sets the modes on.
constexpr int SCREEN_FD = STDOUT_FILENO;

// Curses keeps a window's sides in 16-bit fields: a larger one corrupts its
// screen, so the editor refuses it.
constexpr int WINDOW_SIDE_MAX = 32767;

// What endwin sends, at most: sgr0, a cursor move, cnorm, rmkx, rmcup.
constexpr std::size_t RESET_BYTES_MAX = 512;

// What an ending signal's handler needs to give the terminal back. Written by
// the main flow only with the ending signals blocked; read only by them.
struct TerminalReset {
    termios shell_modes;
    std::array<char, RESET_BYTES_MAX> bytes;
    std::size_t size;
    int modes_fd;  // the descriptor curses sets the terminal's modes on
};

TerminalReset terminal_reset{};

// True while the editor has the terminal in its own modes or may be about to:
// from just before initscr until endwin returns, false while stopped.
volatile std::sig_atomic_t terminal_held = 0;

// Set by SIGTSTP's handler, which runs only inside the key reader's ppoll.
volatile std::sig_atomic_t stop_came = 0;

// The masks, by what they are for.
struct SignalMasks {
    sigset_t ending;             // the ending signals caught: blocked only while the reset is rewritten
    sigset_t held_in_main_flow;  // SIGTSTP and SIGWINCH
    sigset_t while_waiting;      // in the key reader's ppoll: the mask the editor started with
};

SignalMasks signal_masks{};

// Curses takes the terminal's modes through standard output, or through
// standard error when standard output is no terminal (tme >file).
[[nodiscard]] int curses_terminal_fd() { return isatty(STDOUT_FILENO) == 1 ? STDOUT_FILENO : STDERR_FILENO; }

// Whether the editor may use the terminal on fd: its process group is the
// foreground group, or the terminal is no process's controlling terminal
// (started by setsid, say), so that no shell takes it. Async-signal-safe.
[[nodiscard]] bool terminal_is_ours(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground != -1) {
        return foreground == getpgrp();
    }
    termios modes{};
    return errno == ENOTTY && tcgetattr(fd, &modes) == 0;
}

void give_terminal_back() {
    if (terminal_held == 0 || !terminal_is_ours(terminal_reset.modes_fd)) {
        return;
    }
    static_cast<void>(tcsetattr(terminal_reset.modes_fd, TCSANOW, &terminal_reset.shell_modes));
    // One attempt that cannot block: a terminal that reads nothing misses the
    // screen's reset rather than keeping the editor alive. The flags go back,
    // since the shell shares the open terminal and would find it non-blocking.
    const int flags = fcntl(SCREEN_FD, F_GETFL);
    if (flags == -1 || fcntl(SCREEN_FD, F_SETFL, flags | O_NONBLOCK) == -1) {
        return;
    }
    [[maybe_unused]] const ssize_t written =
        write(SCREEN_FD, terminal_reset.bytes.data(), terminal_reset.size);
    static_cast<void>(fcntl(SCREEN_FD, F_SETFL, flags));
}

// Async-signal-safe only: no curses, no stdio, no allocation.
void end_by_signal(int signal) {
    give_terminal_back();
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal, &default_action, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    static_cast<void>(raise(signal));               // held by this handler's mask until...
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);  // ...here, where it ends the process
}

void note_stop(int /*signal*/) { stop_came = 1; }

// Blocks the held signals, then installs the handlers. Before curses starts,
// which then leaves SIGTSTP and the ending signals to us. The editor stops by
// itself: curses' own SIGTSTP handler would have it switch that signal off
// and on again around every refresh.
void catch_signals() {
    // Blocked first: a stop that came between its handler and the block
    // would be taken in the main flow and lost.
    sigemptyset(&signal_masks.held_in_main_flow);
    sigaddset(&signal_masks.held_in_main_flow, SIGTSTP);
    sigaddset(&signal_masks.held_in_main_flow, SIGWINCH);
    sigprocmask(SIG_BLOCK, &signal_masks.held_in_main_flow, &signal_masks.while_waiting);

    struct sigaction record = {};
    sigemptyset(&record.sa_mask);
    for (const int signal : ENDING_SIGNALS) {
        sigaddset(&record.sa_mask, signal);
    }
    // A handler racing the shell for the terminal must not stop on tcsetattr.
    sigaddset(&record.sa_mask, SIGTTOU);
    record.sa_flags = 0;
    // False for one that whoever started the editor ignores: it stays ignored.
    const auto catch_signal = [&record](int signal, void (*handler)(int)) {
        record.sa_handler = handler;
        struct sigaction previous = {};
        if (sigaction(signal, &record, &previous) != 0) {
            return false;
        }
        if (previous.sa_handler == SIG_IGN) {
            sigaction(signal, &previous, nullptr);
            return false;
        }
        return true;
    };

    sigemptyset(&signal_masks.ending);
    for (const int signal : ENDING_SIGNALS) {
        if (catch_signal(signal, end_by_signal)) {
            sigaddset(&signal_masks.ending, signal);
        }
    }
    static_cast<void>(catch_signal(SIGTSTP, note_stop));
    // A trace written to a pipe that nobody reads is lost, and editing goes on.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);

    // An ending signal acts wherever it lands, even if the editor's starter blocked it.
    sigprocmask(SIG_UNBLOCK, &signal_masks.ending, nullptr);
    for (const int signal : ENDING_SIGNALS) {
        sigdelset(&signal_masks.while_waiting, signal);
    }
    sigdelset(&signal_masks.while_waiting, SIGTSTP);
    sigdelset(&signal_masks.while_waiting, SIGWINCH);
}

// Runs `change` on the handlers' record with the ending signals kept out.
template <typename Change>
void rewrite_terminal_reset(Change change) {
    sigset_t before;
    sigprocmask(SIG_BLOCK, &signal_masks.ending, &before);
    change(&terminal_reset);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The modes to restore: the terminal's as they are now, while it is still
// in the shell's modes (before initscr, and on continue).
void remember_shell_modes() {
    const int fd = curses_terminal_fd();
    rewrite_terminal_reset([fd](TerminalReset* reset) {
        reset->modes_fd = fd;
        terminal_held = tcgetattr(fd, &reset->shell_modes) == 0 ? 1 : 0;
    });
}

// A string capability of the terminal's description, or null: tigetstr gives
// null for an absent one and (char*)-1 for a name that is no string capability.
[[nodiscard]] const char* string_capability(const char* name) {
    const char* text = tigetstr(name);
    return reinterpret_cast<std::intptr_t>(text) == -1 ? nullptr : text;
}

// The length of the padding mark that text starts with ("$<5>", "$<2.5*/>"),
// or 0. Only tputs knows to turn one into a delay; written as it is, it
// would show on the screen.
[[nodiscard]] std::size_t padding_length(std::string_view text) {
    if (!text.starts_with("$<")) {
        return 0;
    }
    std::size_t at = 2;
    const auto skip_digits = [&text, &at] {
        const std::size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        return at > from;
    };
    bool number = skip_digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        number = skip_digits() || number;
    }
    while (at < text.size() && (text[at] == '*' || text[at] == '/')) {
        ++at;
    }
    return number && at < text.size() && text[at] == '>' ? at + 1 : 0;
}

// Appends a capability without its padding marks, whole or not at all.
void append_capability(TerminalReset* reset, const char* text) {
    if (text == nullptr) {
        return;
    }
    std::string_view rest = text;
    std::size_t size = reset->size;
    while (!rest.empty()) {
        const std::size_t padding = padding_length(rest);
        if (padding > 0) {
            rest.remove_prefix(padding);
            continue;
        }
        if (size == reset->bytes.size()) {
            return;
        }
        reset->bytes[size] = rest.front();
        ++size;
        rest.remove_prefix(1);
    }
    reset->size = size;
}

// What endwin sends, from the terminal's description: before curses sends
// its first byte, and after a resize, which moves the bottom-left corner.
void remember_reset_bytes() {
    rewrite_terminal_reset([](TerminalReset* reset) {
        reset->size = 0;
        append_capability(reset, string_capability("sgr0"));
        const char* move = string_capability("cup");
        if (move != nullptr) {
            append_capability(reset, tiparm(move, LINES - 1, 0));
        }
        append_capability(reset, string_capability("cnorm"));
        append_capability(reset, string_capability("rmkx"));
        append_capability(reset, string_capability("rmcup"));
    });
}

// The side of the window as curses will take it at start: from the
// environment variable when it is set, else from the terminal.
[[nodiscard]] int starting_side(const char* variable, unsigned short from_terminal) {
    const char* text = std::getenv(variable);
    const long value = text == nullptr ? 0 : std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<int>(std::min<long>(value, WINDOW_SIDE_MAX + 1)) : from_terminal;
}

// Whether curses can hold the window that the editor starts in.
[[nodiscard]] bool starting_window_fits() {
    winsize size{};
    if (ioctl(curses_terminal_fd(), TIOCGWINSZ, &size) != 0) {
        size = winsize{};
    }
    return starting_side("LINES", size.ws_row) <= WINDOW_SIDE_MAX &&
           starting_side("COLUMNS", size.ws_col) <= WINDOW_SIDE_MAX;
}

// From endwin on, the terminal is the shell's again.
void release_terminal() { terminal_held = 0; }

// Whether the window that a resize brought is one that curses can hold.
[[nodiscard]] bool window_fits() {
    winsize size{};
    if (ioctl(terminal_reset.modes_fd, TIOCGWINSZ, &size) != 0) {
        return true;
    }
    return size.ws_row <= WINDOW_SIDE_MAX && size.ws_col <= WINDOW_SIDE_MAX;
}

// What the key reader learns when it looks for input.
enum class Arrival : std::uint8_t { input, stop, resize, window_too_large };

// Takes a held signal that is pending: a stop at once, a resize by letting
// curses' SIGWINCH handler run. A ppoll with input ready returns without
// delivering a held signal, so a burst of input needs this look.
[[nodiscard]] Arrival take_pending_signal() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return Arrival::input;
    }
    if (sigismember(&pending, SIGTSTP) == 1) {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTSTP);
        const timespec no_time{0, 0};
        static_cast<void>(sigtimedwait(&stop, nullptr, &no_time));
        return Arrival::stop;
    }
    if (sigismember(&pending, SIGWINCH) == 1) {
        sigset_t resize;
        sigemptyset(&resize);
        sigaddset(&resize, SIGWINCH);
        sigprocmask(SIG_UNBLOCK, &resize, nullptr);
        sigprocmask(SIG_BLOCK, &resize, nullptr);
        return Arrival::resize;
    }
    return Arrival::input;
}

// A held signal that came while waiting for input.
[[nodiscard]] Arrival take_caught_signal() {
    if (stop_came != 0) {
        stop_came = 0;
        return Arrival::stop;
    }
    return Arrival::resize;
}

// The one place where signals reach the loop. With input known to wait it
// only looks for a pending held signal (one syscall); otherwise it waits
// until input can be read with the held signals let in. A resize to a window
// too large for curses is told before curses reads the size.
[[nodiscard]] Arrival await_input(bool input_waiting) {
    Arrival arrival = Arrival::input;
    if (input_waiting) {
        arrival = take_pending_signal();
    } else {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&input, 1, nullptr, &signal_masks.while_waiting) < 0 && errno == EINTR) {
            arrival = take_caught_signal();
        }  // an error other than a signal: the read will tell
    }
    return arrival == Arrival::resize && !window_fits() ? Arrival::window_too_large : arrival;
}

}  // namespace

// ===========================================================================
// Job control
// ===========================================================================

namespace {

// Gives the terminal back and stops, as SIGTSTP asks. On SIGCONT it takes the
// terminal again as curses would: modes the user set meanwhile are kept for
// the end, keys typed before are dropped, and the keypad mode is sent at
// once, so that a key pressed right after the continue reads right; the
// screen is redrawn at once too, even while input pours in, which would
// otherwise keep the key reader from refreshing. False when the window
// became too large for curses meanwhile.
[[nodiscard]] bool stop_editor(WINDOW* keys) {
    // endwin must not stop the editor by SIGTTOU when the shell has already
    // taken the terminal.
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &quiet, &before);
    // What has come in but not been taken, such as the rest of a paste, was
    // meant for the editor: dropped, not left for the shell to run. Only
    // while the input is still ours, not what the user types to the shell.
    if (terminal_is_ours(STDIN_FILENO)) {
        flushinp();
    }
    endwin();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    release_terminal();

    struct sigaction stop = {};
    stop.sa_handler = SIG_DFL;
    struct sigaction own = {};
    sigaction(SIGTSTP, &stop, &own);
    static_cast<void>(raise(SIGTSTP));  // held until the unblock, which stops here
    sigset_t just_stop;
    sigemptyset(&just_stop);
    sigaddset(&just_stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &just_stop, nullptr);
    // Continued. An ending signal sent while stopped (kill %1: SIGTERM, then
    // SIGCONT) has ended the editor right here, before any redraw.
    sigprocmask(SIG_BLOCK, &just_stop, nullptr);
    sigaction(SIGTSTP, &own, nullptr);
    // Curses reads the size again as it redraws; the terminal stays the shell's.
    if (!window_fits()) {
        return false;
    }

    def_shell_mode();
    remember_shell_modes();
    flushinp();
    keypad(keys, TRUE);
    wrefresh(stdscr);
    return true;
}

}  // namespace

// ===========================================================================
// Key tables
// ===========================================================================

namespace {

constexpr std::int32_t KEY_CODE_MAX = 255;  // above it, only the special keys listed below act

[[nodiscard]] KeyAction apply_normal_key(Editor* editor, std::int32_t key) {
    switch (key) {
        case 'i':
            editor->insert_mode = true;
            break;
        case 'q':
            return KeyAction::quit;
        case 'w':  // reserved; does nothing yet
        default:
            break;
    }
    return KeyAction::keep_editing;
}

void apply_insert_key(Editor* editor, std::int32_t key) {
    switch (key) {
        case ESCAPE_KEY:
            editor->insert_mode = false;
            break;
        case KEY_DOWN:
            move_cursor(editor, 0, 1);
            break;
        case KEY_UP:
            move_cursor(editor, 0, -1);
            break;
        case KEY_LEFT:
            move_cursor(editor, -1, 0);
            break;
        case KEY_RIGHT:
            move_cursor(editor, 1, 0);
            break;
        case KEY_BACKSPACE:
            move_cursor(editor, -1, 0);
            delchar(editor);
            break;
        case KEY_DC:
            delchar(editor);
            break;
        case KEY_ENTER:
            break;
        default:
            // Plain bytes are typed; ERR, a resize and other special keys type nothing.
            if (key >= 0 && key <= KEY_CODE_MAX) {
                addchar(editor, static_cast<char>(static_cast<unsigned char>(key)));
            }
            break;
    }
}

}  // namespace

KeyAction apply_key(Editor* editor, std::int32_t key) {
    if (!editor->insert_mode) {
        return apply_normal_key(editor, key);
    }
    apply_insert_key(editor, key);
    return KeyAction::keep_editing;
}

// ===========================================================================
// Key reader
// ===========================================================================

namespace {

// Codes of our own for the keypad's keys that read as a character; curses'
// own codes end at KEY_MAX, its codes for extended keys just above it.
constexpr std::int32_t KEYPAD_CODE_BASE = 0x1000;

struct KeypadKey {
    const char* sequence;  // zero-terminated, as curses takes it
    std::int32_t code;
};

[[nodiscard]] constexpr KeypadKey keypad_character(const char* sequence, char character) {
    return {sequence, KEYPAD_CODE_BASE + character};
}

// What the keypad sends in keypad-transmit mode on the terminals that tme
// meets (VT100 application keypad). tmux's and screen's descriptions name
// none of them, so curses would read Escape and a letter; xterm's names them
// as keypad keys (ka1, kpADD...), which would type nothing.
constexpr std::array KEYPAD_KEYS = {
    KeypadKey{"\033OM", KEY_ENTER},  keypad_character("\033Op", '0'), keypad_character("\033Oq", '1'),
    keypad_character("\033Or", '2'), keypad_character("\033Os", '3'), keypad_character("\033Ot", '4'),
    keypad_character("\033Ou", '5'), keypad_character("\033Ov", '6'), keypad_character("\033Ow", '7'),
    keypad_character("\033Ox", '8'), keypad_character("\033Oy", '9'), keypad_character("\033Oj", '*'),
    keypad_character("\033Ok", '+'), keypad_character("\033Ol", ','), keypad_character("\033Om", '-'),
    keypad_character("\033On", '.'), keypad_character("\033Oo", '/'), keypad_character("\033OX", '='),
};

// Whether curses' code for a sequence is a key that acts in insert mode.
// Descriptions give the keypad's sequences other names too: keypad keys of
// their own (xterm's ka1, kpADD), function keys (vt100's and putty's kf0 for
// 9, vt100's kf5 to kf10 for 4 to 8 and the comma), none of which would type
// anything. Among the descriptions that ncurses ships, only the Minitel's
// name one of them (ESC O l) as a key that acts: its Backspace.
[[nodiscard]] bool acts_in_insert_mode(std::int32_t code) {
    switch (code) {
        case KEY_DOWN:
        case KEY_UP:
        case KEY_LEFT:
        case KEY_RIGHT:
        case KEY_BACKSPACE:
        case KEY_DC:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Teaches curses each keypad sequence, unless the terminal's description
// names it as a key that acts, which keeps its meaning, or it begins a
// longer sequence that the description names.
void define_keypad_keys() {
    for (const KeypadKey& key : KEYPAD_KEYS) {
        const std::int32_t named = key_defined(key.sequence);
        if (named >= 0 && named != key.code && !acts_in_insert_mode(named)) {
            static_cast<void>(define_key(key.sequence, key.code));
        }
    }
}

// The character that a keypad key of our own types, or the key as it came.
std::int32_t keypad_character_of(std::int32_t key) {
    const bool ours = key > KEYPAD_CODE_BASE && key <= KEYPAD_CODE_BASE + KEY_CODE_MAX;
    return ours ? key - KEYPAD_CODE_BASE : key;
}

namespace {

// The bytes of a control sequence, by the part of it they can be.
constexpr std::int32_t CONTROL_SEQUENCE_INTRODUCER = '[';  // after Escape: CSI
constexpr std::int32_t SINGLE_SHIFT_THREE = 'O';           // after Escape: SS3
constexpr std::int32_t FIRST_INTERMEDIATE = 0x20;
constexpr std::int32_t LAST_INTERMEDIATE = 0x2F;
constexpr std::int32_t FIRST_PARAMETER = 0x30;
constexpr std::int32_t LAST_PARAMETER = 0x3F;
constexpr std::int32_t FIRST_FINAL = 0x40;
constexpr std::int32_t LAST_FINAL = 0x7E;

[[nodiscard]] constexpr bool in_range(std::int32_t key, std::int32_t first, std::int32_t last) {
    return key >= first && key <= last;
}

[[nodiscard]] constexpr bool is_letter(std::int32_t key) {
    return in_range(key, 'A', 'Z') || in_range(key, 'a', 'z');
}

// The longest start of a sequence that is looked up among the named keys.
constexpr std::size_t SEQUENCE_LOOKUP_MAX = 16;

// The keys after an Escape, and the sequence they have made so far.
struct SequenceRest {
    WINDOW* window;
    std::chrono::steady_clock::time_point deadline;   // ESCDELAY after the Escape came from curses
    std::array<char, SEQUENCE_LOOKUP_MAX + 1> bytes;  // zero-terminated
    std::size_t length;
};

// The next key, or ERR when none came in time. Curses hands out what it has
// already read at once. It has itself waited ESCDELAY for the byte after a
// start of a sequence that the description names, so after such a start
// nothing more is waited for; after any other, no later than the deadline.
[[nodiscard]] std::int32_t next_key_by(SequenceRest* rest) {
    std::int64_t wait_ms = 0;
    if (rest->length > SEQUENCE_LOOKUP_MAX || key_defined(rest->bytes.data()) != -1) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(rest->deadline - std::chrono::steady_clock::now());
        wait_ms = std::max<std::int64_t>(left.count(), 0);
    }
    wtimeout(rest->window, static_cast<int>(wait_ms));
    const std::int32_t key = wgetch(rest->window);
    if (rest->length < SEQUENCE_LOOKUP_MAX && in_range(key, FIRST_INTERMEDIATE, LAST_FINAL)) {
        rest->bytes[rest->length] = static_cast<char>(key);
        ++rest->length;
        rest->bytes[rest->length] = '\0';
    } else {
        rest->length = SEQUENCE_LOOKUP_MAX + 1;  // too long, or ended: no more look-ups
    }
    return key;
}

// After ESC [: parameter bytes, then intermediate bytes, then a final byte.
// A sequence cut short, by the delay or by a byte that cannot come next,
// is the key as far as it came; a byte that broke it is the next key.
[[nodiscard]] std::int32_t rest_of_csi(SequenceRest* rest) {
    bool intermediates = false;
    for (bool first = true;; first = false) {
        const std::int32_t key = next_key_by(rest);
        if (key == ERR) {
            if (first) {
                ungetch(CONTROL_SEQUENCE_INTRODUCER);  // Alt+[ alone
                return ESCAPE_KEY;
            }
            return UNNAMED_KEY;
        }
        if (first && key == CONTROL_SEQUENCE_INTRODUCER) {
            // The Linux console's function keys: ESC [ [ and a letter.
            const std::int32_t letter = next_key_by(rest);
            if (letter != ERR && !is_letter(letter)) {
                ungetch(letter);
            }
            return UNNAMED_KEY;
        }
        if (in_range(key, FIRST_FINAL, LAST_FINAL)) {
            return UNNAMED_KEY;
        }
        if (in_range(key, FIRST_INTERMEDIATE, LAST_INTERMEDIATE)) {
            intermediates = true;
        } else if (!in_range(key, FIRST_PARAMETER, LAST_PARAMETER) || intermediates) {
            ungetch(key);
            if (first) {
                ungetch(CONTROL_SEQUENCE_INTRODUCER);
                return ESCAPE_KEY;
            }
            return UNNAMED_KEY;
        }
    }
}

// After ESC O: one byte.
[[nodiscard]] std::int32_t rest_of_ss3(SequenceRest* rest) {
    const std::int32_t key = next_key_by(rest);
    if (in_range(key, FIRST_INTERMEDIATE, LAST_FINAL)) {
        return UNNAMED_KEY;
    }
    if (key != ERR) {
        ungetch(key);
    }
    ungetch(SINGLE_SHIFT_THREE);  // Alt+O, and what came after it
    return ESCAPE_KEY;
}

}  // namespace

std::int32_t key_after_escape(WINDOW* keys) {
    // When nothing followed the Escape, curses has already waited ESCDELAY
    // for it; whatever did follow is at hand without a wait.
    wtimeout(keys, 0);
    const std::int32_t introducer = wgetch(keys);
    SequenceRest rest{keys,
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(get_escdelay()),
                      {static_cast<char>(ESCAPE_KEY), static_cast<char>(introducer), '\0'},
                      2};
    std::int32_t key = ESCAPE_KEY;
    if (introducer == CONTROL_SEQUENCE_INTRODUCER) {
        key = rest_of_csi(&rest);
    } else if (introducer == SINGLE_SHIFT_THREE) {
        key = rest_of_ss3(&rest);
    } else if (introducer != ERR) {
        ungetch(introducer);
    }
    wtimeout(keys, -1);
    return key;
}

namespace {

// At most this many bytes are taken between looks for a held signal, so a
// stop waits for no more than this, even while a pipe is kept full.
constexpr std::int32_t BURST_MAX = 4096;

// What read_key gives, beside ERR, for a resize to a window that curses
// cannot hold; no key code is negative.
constexpr std::int32_t WINDOW_TOO_LARGE = -2;

enum class ByteKind : std::uint8_t { not_looked_up, plain, sequence_start };

// Keys come through a window of their own that is never drawn in, so taking
// a key never refreshes the screen. While bytes are known to wait in the
// terminal (a paste, a fast typist) keys are taken without redrawing; only
// when input has run dry is the screen brought up to date before waiting.
struct KeyReader {
    WINDOW* window;
    std::int32_t bytes_waiting;  // never more than really wait in the terminal
    bool curses_may_hold_keys;   // keys that the terminal no longer counts
    // Whether a byte can begin a special key's sequence, looked up once per byte.
    std::array<ByteKind, KEY_CODE_MAX + 1> byte_kinds;
};

// Curses may read on past a byte that begins a special key's sequence, so
// after one the count of waiting bytes is no longer known.
[[nodiscard]] bool may_start_sequence(KeyReader* reader, std::int32_t key) {
    if (key == 0) {
        return false;  // no sequence begins with the zero byte
    }
    ByteKind& kind = reader->byte_kinds[static_cast<std::size_t>(key)];
    if (kind == ByteKind::not_looked_up) {
        const std::array<char, 2> text = {static_cast<char>(key), '\0'};
        kind = key_defined(text.data()) != 0 ? ByteKind::sequence_start : ByteKind::plain;
    }
    return kind == ByteKind::sequence_start;
}

[[nodiscard]] std::int32_t bytes_waiting_in_terminal() {
    int count = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &count) == 0 ? std::min(count, BURST_MAX) : 0;
}

// Curses keeps the bytes that it read past the start of a sequence that did
// not become a special key (a lone Escape and the key after it), and a
// resize, as keys of its own that the terminal no longer counts; ERR when it
// has none and the terminal has nothing either.
[[nodiscard]] std::int32_t key_held_by_curses(WINDOW* window) {
    nodelay(window, TRUE);
    const std::int32_t key = wgetch(window);
    nodelay(window, FALSE);
    return key;
}

// The key as the tables take it, from the code that curses gave. After an
// Escape the reader may take more bytes, or hand some back to curses as keys
// that the terminal no longer counts.
[[nodiscard]] std::int32_t key_as_taken(KeyReader* reader, std::int32_t key) {
    if (key == ESCAPE_KEY) {
        reader->curses_may_hold_keys = true;
        reader->bytes_waiting = 0;
        return key_after_escape(reader->window);
    }
    return keypad_character_of(key);
}

// The next key code; ERR once input has ended.
[[nodiscard]] std::int32_t read_key(KeyReader* reader) {
    for (;;) {
        if (reader->bytes_waiting <= 0) {
            reader->bytes_waiting = bytes_waiting_in_terminal();
            const bool input_waiting = reader->bytes_waiting > 0;
            if (!input_waiting) {
                if (reader->curses_may_hold_keys) {
                    const std::int32_t held = key_held_by_curses(reader->window);
                    if (held != ERR) {
                        return key_as_taken(reader, held);
                    }
                    reader->curses_may_hold_keys = false;
                }
                wrefresh(stdscr);
            }
            const Arrival arrival = await_input(input_waiting);
            if (arrival == Arrival::window_too_large) {
                return WINDOW_TOO_LARGE;
            }
            if (arrival != Arrival::input) {
                if (arrival == Arrival::stop && !stop_editor(reader->window)) {
                    return WINDOW_TOO_LARGE;
                }
                // A resize gives a key of its own, also one that came with a stop.
                reader->curses_may_hold_keys = true;
                reader->bytes_waiting = 0;
                continue;
            }
        }
        errno = 0;
        const std::int32_t key = wgetch(reader->window);
        if (key == ERR && (errno == EAGAIN || errno == EINTR)) {
            // A terminal left non-blocking had nothing after all: wait again.
            reader->bytes_waiting = 0;
            continue;
        }
        const bool one_byte = key >= 0 && key <= KEY_CODE_MAX && !may_start_sequence(reader, key);
        if (!one_byte) {
            reader->curses_may_hold_keys = true;
        }
        if (reader->bytes_waiting > 0) {
            reader->bytes_waiting = one_byte ? reader->bytes_waiting - 1 : 0;
        }
        return key_as_taken(reader, key);
    }
}

}  // namespace

// ===========================================================================
// Bottom-row mark
// ===========================================================================

namespace {

// A colour pair that start_color never set up: ncurses then sends no
// colour and no attribute for it on any terminal description it accepts,
// yet the cell differs from a plain blank. A bold blank, which ncurses
// skips on most terminals, shows as a reverse block where bold is drawn as
// reverse video.
constexpr chtype BOTTOM_ROW_MARK = COLOR_PAIR(1);

}  // namespace

// After each refresh ncurses' ClrBottom() (tty_update.c) looks for blank rows
// at the bottom of the screen that it could clear at once, comparing every
// cell of each with the bottom-right one in both of its copies of the screen.
// Its scan stops at the first row whose cells are not all like the
// bottom-right one, so one marked cell in the bottom row stops it at once:
// in an 80x24 xterm-256color, 17,800 instructions per typed key instead of
// 85,300 (callgrind, scripts/bench). The first cell of the bottom row is a
// gutter cell that editing never touches; it is marked only while it is a
// plain blank, so no text is ever covered.
void mark_bottom_row() {
    int row = 0;
    int col = 0;
    getyx(stdscr, row, col);
    const int bottom = getmaxy(stdscr) - 1;
    if (bottom >= 0 && mvwinch(stdscr, bottom, 0) == chtype{' '}) {
        waddch(stdscr, chtype{' '} | BOTTOM_ROW_MARK);
    }
    wmove(stdscr, row, col);
}

// ===========================================================================
// The loop
// ===========================================================================

namespace {

enum class EditEnd : std::uint8_t { quit, input_ended, out_of_memory, window_too_large };

// What the editor says on standard error as it ends; nothing on quit.
[[nodiscard]] constexpr std::string_view end_message(EditEnd end) {
    switch (end) {
        case EditEnd::input_ended:
            return "input ended";
        case EditEnd::out_of_memory:
            return "out of memory";
        case EditEnd::window_too_large:
            return "window too large: curses holds at most 32767 rows and 32767 columns";
        case EditEnd::quit:
            break;
    }
    return {};
}

[[nodiscard]] EditEnd run_key_loop(Editor* editor, WINDOW* keys) {
    KeyReader reader{keys, 0, false, {}};
    bool bottom_row_marked = false;
    for (;;) {
        const std::int32_t key = read_key(&reader);
        if (key == ERR) {
            return EditEnd::input_ended;  // end of file, hang-up or read error
        }
        if (key == WINDOW_TOO_LARGE) {
            return EditEnd::window_too_large;
        }
        if (key == KEY_RESIZE) {
            remember_reset_bytes();  // the bottom-left corner moved
        }
        // The first frame goes out as curses draws it; the mark goes with the
        // update after it. A resize may make a new bottom row.
        if (!bottom_row_marked || key == KEY_RESIZE) {
            mark_bottom_row();
            bottom_row_marked = true;
        }
        if (apply_key(editor, key) == KeyAction::quit) {
            return EditEnd::quit;
        }
    }
}

// Edits the sample text on the terminal that curses has set up.
[[nodiscard]] EditEnd edit_sample_text() {
    WINDOW* keys = newwin(1, 1, 0, 0);
    if (keys == nullptr) {
        return EditEnd::out_of_memory;
    }
    keypad(keys, TRUE);
    untouchwin(keys);  // a new window counts as changed: reading would draw it
    EditEnd end = EditEnd::out_of_memory;
    Editor editor{};
    try {
        editor = editor_from(SAMPLE_TEXT);
        wmove(stdscr, 0, GUTTER_WIDTH);
        // The first frame goes out even when input already pours in, which
        // otherwise keeps the key reader from refreshing until it runs dry.
        wrefresh(stdscr);
        end = run_key_loop(&editor, keys);
    } catch (const std::bad_alloc&) {
        end = EditEnd::out_of_memory;
    }
    editor_dealloc(&editor);
    delwin(keys);
    return end;
}

// The line on standard error for an end other than quitting, and the status.
[[nodiscard]] int report_end(EditEnd end) {
    const std::string_view message = end_message(end);
    if (message.empty()) {
        return 0;
    }
    static_cast<void>(std::fprintf(stderr, "tme: %.*s\n", static_cast<int>(message.size()), message.data()));
    return 1;
}

}  // namespace

int open_editor() {
    catch_signals();
    remember_shell_modes();  // what curses reads too, and restores at the end
    if (!starting_window_fits()) {
        release_terminal();  // nothing was sent: there is nothing to give back
        return report_end(EditEnd::window_too_large);
    }
    initscr();  // on an unusable terminal curses reports it and ends the process
    // Before the first byte goes out: initscr only buffers what it sends, and
    // keypad below sends it.
    remember_reset_bytes();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    // The key loop refreshes only once no key waits, so ncurses' own look for
    // waiting keys in doupdate (check_pending, tty_update.c) could only find
    // none: two poll calls per refresh, 6 system calls per typed key instead
    // of 4 (strace, 50 paced keys).
    typeahead(-1);
    define_keypad_keys();
    const EditEnd end = edit_sample_text();
    endwin();
    release_terminal();
    return report_end(end);
}

// ===========================================================================
// Usage text
// ===========================================================================

namespace {

constexpr std::array<const char*, 8> USAGE_LINES = {
    "Usage:",
    "    cmd open <path/to/file> // opens the specified file",
    "    cmd rm <path/to/file> // deletes the specified file",
    "    cmd new <path/to/file> // creates a new empty file at the specified path",
    "    cmd mv <path/to/file> <new/path> // moves the specified file to the new path",
    "    cmd cp <path/to/file> <new/path> // copies the specified file to the new path",
    "    cmd len <path/to/file> // returns the length of the specified file",
    "    cmd log // prints a list of all changes made to the file",
};

}  // namespace

void help() {
    for (const char* line : USAGE_LINES) {
        std::puts(line);
    }
}
