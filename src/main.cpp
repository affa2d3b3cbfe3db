#include "main.hpp"

#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

namespace {

// The number of a signal that came for the key loop to act on, 0 while none
// came: one that is to end the editor once the terminal is back, or the
// terminal's stop. Set by their handlers, read and cleared by the key loop.
volatile std::sig_atomic_t caught_signal = 0;

void record_ending_signal(int signal) { caught_signal = signal; }

// A stop waits behind an ending signal that came first.
void record_stop(int signal) {
    if (caught_signal == 0) {
        caught_signal = signal;
    }
}

[[nodiscard]] bool ending_signal_caught() { return caught_signal != 0 && caught_signal != SIGTSTP; }

// Signals whose default action ends the process and that a user or the
// system may send to an editor. Those that a crash or a sanitizer raises are
// left alone, and SIGPIPE is ignored.
constexpr std::array ENDING_SIGNALS = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                       SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};

// The signals that the editor catches, and the mask it started with. They
// stay blocked except while the editor waits for input, so that one that
// comes between a look at caught_signal and the wait still ends the wait.
struct HeldSignals {
    sigset_t ending;   // caught: each ends the editor
    sigset_t held;     // the ending ones and the terminal's stop, if caught
    sigset_t waiting;  // the mask while waiting: the one the editor started with
};

// Before curses starts, which then keeps its own handlers off these signals.
// The editor stops by itself too: curses' own stop handler would have it
// switch that signal off and on again around every refresh.
[[nodiscard]] HeldSignals hold_signals() {
    struct sigaction record = {};
    sigemptyset(&record.sa_mask);
    for (const int signal : ENDING_SIGNALS) {
        sigaddset(&record.sa_mask, signal);
    }
    sigaddset(&record.sa_mask, SIGTSTP);
    record.sa_flags = 0;  // no restart: the wait is to end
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

    HeldSignals signals{};
    sigemptyset(&signals.ending);
    for (const int signal : ENDING_SIGNALS) {
        if (catch_signal(signal, record_ending_signal)) {
            sigaddset(&signals.ending, signal);
        }
    }
    signals.held = signals.ending;
    if (catch_signal(SIGTSTP, record_stop)) {
        sigaddset(&signals.held, SIGTSTP);
    }
    // A trace written to a pipe that nobody reads is lost, and editing goes on.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);

    sigprocmask(SIG_BLOCK, &signals.held, &signals.waiting);
    return signals;
}

// Once the terminal is given back: an ending signal that came, or comes now,
// ends the process by itself, so its parent sees why. The stop stays held.
void end_by_ending_signal(const HeldSignals* signals) {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    for (const int signal : ENDING_SIGNALS) {
        if (sigismember(&signals->ending, signal) == 1) {
            sigaction(signal, &default_action, nullptr);
        }
    }
    sigprocmask(SIG_UNBLOCK, &signals->ending, nullptr);  // a pending one ends the process here
    if (ending_signal_caught()) {
        std::raise(caught_signal);
    }
}

// Gives the terminal back and stops, as the terminal's stop asks. On continue
// it takes the terminal again as curses would: modes the user set meanwhile
// are kept for the end, keys typed before are dropped, and the keypad mode is
// sent at once, so that a key pressed right after the continue reads right;
// the next refresh redraws the screen.
void stop_editor(WINDOW* keys) {
    // Giving the terminal back must not stop the editor a second time when
    // the shell has already taken it.
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &quiet, &before);
    endwin();
    sigprocmask(SIG_SETMASK, &before, nullptr);

    struct sigaction stop = {};
    stop.sa_handler = SIG_DFL;
    struct sigaction own = {};
    sigaction(SIGTSTP, &stop, &own);
    std::raise(SIGTSTP);  // held until the unblock, which stops here
    sigset_t just_stop;
    sigemptyset(&just_stop);
    sigaddset(&just_stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &just_stop, nullptr);
    sigprocmask(SIG_BLOCK, &just_stop, nullptr);
    sigaction(SIGTSTP, &own, nullptr);

    def_shell_mode();
    flushinp();
    keypad(keys, TRUE);
}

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
        case KEY_ESCAPE:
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

// After each refresh curses looks for blank rows at the bottom of the screen
// that it could clear at once, comparing every cell of each in both of its
// copies of the screen: on an editor's mostly empty screen, most of the work
// of a key. Its scan stops at the first row that is not all like the
// bottom-right cell, so a blank there that differs only by an attribute no
// terminal shows on a blank (bold) stops it at once. The first cell of the
// bottom row is a gutter cell that editing never touches; it is marked only
// while it is a plain blank, so no text is ever covered. The first frame goes
// out as curses draws it; the mark goes with the update after it.
void mark_bottom_row() {
    int row = 0;
    int col = 0;
    getyx(stdscr, row, col);
    const int bottom = getmaxy(stdscr) - 1;
    if (bottom >= 0 && mvwinch(stdscr, bottom, 0) == chtype{' '}) {
        waddch(stdscr, chtype{' '} | A_BOLD);
    }
    wmove(stdscr, row, col);
}

enum class LoopEnd : std::uint8_t { quit, input_ended, signalled };

enum class ByteKind : std::uint8_t { not_looked_up, plain, sequence_start };

// Keys come through a window of their own that is never drawn in, so taking
// a key never refreshes the screen. While bytes are known to wait in the
// terminal (a paste, a fast typist) keys are taken without redrawing; only
// when input has run dry is the screen brought up to date before waiting.
struct KeyReader {
    WINDOW* window;
    const sigset_t* waiting_mask;
    std::int32_t bytes_waiting;  // never more than really wait in the terminal
    bool curses_may_hold_keys;   // keys that the terminal no longer counts
    // Whether a byte can begin a special key's sequence, looked up once per byte.
    std::array<ByteKind, KEY_CODE_MAX + 1> byte_kinds;
};

// Lets the held signals in while it waits until input can be read, or only
// looks for held ones when input is already known to wait. False when a
// signal's handler ran.
[[nodiscard]] bool wait_for_input(const KeyReader* reader, bool input_waiting) {
    if (caught_signal != 0) {
        return false;  // it came before the signals were held
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const timespec no_time{0, 0};
    return ppoll(&input, 1, input_waiting ? &no_time : nullptr, reader->waiting_mask) >= 0 || errno != EINTR;
}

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
    return ioctl(STDIN_FILENO, FIONREAD, &count) == 0 ? count : 0;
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

// ERR once input has ended or an ending signal came.
[[nodiscard]] std::int32_t read_key(KeyReader* reader) {
    for (;;) {
        if (reader->bytes_waiting <= 0) {
            reader->bytes_waiting = bytes_waiting_in_terminal();
            const bool input_waiting = reader->bytes_waiting > 0;
            if (!input_waiting) {
                if (reader->curses_may_hold_keys) {
                    const std::int32_t held = key_held_by_curses(reader->window);
                    if (held != ERR) {
                        return held;
                    }
                    reader->curses_may_hold_keys = false;
                }
                wrefresh(stdscr);
            }
            if (!wait_for_input(reader, input_waiting)) {
                if (ending_signal_caught()) {
                    return ERR;
                }
                if (caught_signal == SIGTSTP) {
                    caught_signal = 0;
                    stop_editor(reader->window);
                } else {
                    reader->curses_may_hold_keys = true;  // a resize gives a key of its own
                }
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
        return key;
    }
}

[[nodiscard]] LoopEnd run_key_loop(Editor* editor, WINDOW* keys, const sigset_t* waiting_mask) {
    KeyReader reader{keys, waiting_mask, 0, false, {}};
    bool bottom_row_marked = false;
    for (;;) {
        const std::int32_t key = read_key(&reader);
        if (key == ERR) {
            // End of file, hang-up, read error, or a signal that ends the editor.
            return ending_signal_caught() ? LoopEnd::signalled : LoopEnd::input_ended;
        }
        if (!bottom_row_marked || key == KEY_RESIZE) {  // a resize may make a new bottom row
            mark_bottom_row();
            bottom_row_marked = true;
        }
        if (apply_key(editor, key) == KeyAction::quit) {
            return LoopEnd::quit;
        }
    }
}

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

// Edits the sample text on the terminal that curses has set up: null when the
// user quits, otherwise why editing stopped.
[[nodiscard]] const char* edit_sample_text(const sigset_t* waiting_mask) {
    WINDOW* keys = newwin(1, 1, 0, 0);
    if (keys == nullptr) {
        return "out of memory";
    }
    keypad(keys, TRUE);
    untouchwin(keys);  // a new window counts as changed: reading would draw it
    const char* failure = nullptr;
    Editor editor{};
    try {
        editor = editor_from(SAMPLE_TEXT);
        wmove(stdscr, 0, GUTTER_WIDTH);
        if (run_key_loop(&editor, keys, waiting_mask) == LoopEnd::input_ended) {
            failure = "input ended";
        }
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    }
    editor_dealloc(&editor);
    delwin(keys);
    return failure;
}

}  // namespace

KeyAction apply_key(Editor* editor, std::int32_t key) {
    if (!editor->insert_mode) {
        return apply_normal_key(editor, key);
    }
    apply_insert_key(editor, key);
    return KeyAction::keep_editing;
}

int open_editor() {
    const HeldSignals signals = hold_signals();
    initscr();  // on an unusable terminal curses reports it and ends the process
    raw();
    noecho();
    keypad(stdscr, TRUE);
    // The key loop refreshes only once no key waits, so curses' own look for
    // waiting keys, two polls of the terminal per refresh, could only find none.
    typeahead(-1);
    const char* failure = edit_sample_text(&signals.waiting);
    endwin();
    end_by_ending_signal(&signals);
    if (failure != nullptr) {
        std::fprintf(stderr, "tme: %s\n", failure);
        return 1;
    }
    return 0;
}

void help() {
    for (const char* line : USAGE_LINES) {
        std::puts(line);
    }
}
