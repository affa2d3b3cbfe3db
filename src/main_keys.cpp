#include "main_keys.hpp"

#include <curses.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "main_signals.hpp"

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
    const bool ours = key > KEYPAD_CODE_BASE && key <= KEYPAD_CODE_BASE + LAST_BYTE;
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

// Hands a key back to curses, to be read again as the next key. Its result
// is dropped on purpose: curses' queue of keys handed back holds far more
// than the few of one sequence. (Written out, since clang-tidy 19 counts
// ungetch among the calls whose result must be looked at.)
void hand_back(std::int32_t key) { static_cast<void>(ungetch(key)); }

// After ESC [: parameter bytes, then intermediate bytes, then a final byte.
// A sequence cut short, by the delay or by a byte that cannot come next,
// is the key as far as it came; a byte that broke it is the next key.
[[nodiscard]] std::int32_t rest_of_csi(SequenceRest* rest) {
    bool intermediates = false;
    for (bool first = true;; first = false) {
        const std::int32_t key = next_key_by(rest);
        if (key == ERR) {
            if (first) {
                hand_back(CONTROL_SEQUENCE_INTRODUCER);  // Alt+[ alone
                return ESCAPE_KEY;
            }
            return UNNAMED_KEY;
        }
        if (first && key == CONTROL_SEQUENCE_INTRODUCER) {
            // The Linux console's function keys: ESC [ [ and a letter.
            const std::int32_t letter = next_key_by(rest);
            if (letter != ERR && !is_letter(letter)) {
                hand_back(letter);
            }
            return UNNAMED_KEY;
        }
        if (in_range(key, FIRST_FINAL, LAST_FINAL)) {
            return UNNAMED_KEY;
        }
        if (in_range(key, FIRST_INTERMEDIATE, LAST_INTERMEDIATE)) {
            intermediates = true;
        } else if (!in_range(key, FIRST_PARAMETER, LAST_PARAMETER) || intermediates) {
            hand_back(key);
            if (first) {
                hand_back(CONTROL_SEQUENCE_INTRODUCER);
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
        hand_back(key);
    }
    hand_back(SINGLE_SHIFT_THREE);  // Alt+O, and what came after it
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
        hand_back(introducer);
    }
    wtimeout(keys, -1);
    return key;
}

namespace {

// The curses half of a stop: gives the terminal back, then stops by the
// signal layer's core. On SIGCONT it takes the terminal again as curses
// would: modes the user set meanwhile are kept for the end, keys typed before
// are dropped, and the keypad mode is sent at once, so that a key pressed
// right after the continue reads right; the screen is redrawn at once too,
// even while input pours in, which would otherwise keep the key reader from
// refreshing. False when the window became too large for curses meanwhile.
[[nodiscard]] bool stop_editor(WINDOW* keys) {
    // endwin must not stop the editor by SIGTTOU when the shell has already
    // taken the terminal.
    const sigset_t quiet = signal_set_of(SIGTTOU);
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
    note_terminal_released();

    if (!stop_until_continued()) {
        return false;
    }

    def_shell_mode();
    note_terminal_held(curses_terminal_fd());
    flushinp();
    keypad(keys, TRUE);
    wrefresh(stdscr);
    return true;
}

// At most this many bytes are taken between looks for a deferred signal, so a
// stop waits for no more than this, even while a pipe is kept full.
constexpr std::int32_t BURST_MAX = 4096;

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
[[nodiscard]] std::int32_t key_kept_by_curses(WINDOW* window) {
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
        reader->curses_may_keep_keys = true;
        reader->bytes_waiting = 0;
        return key_after_escape(reader->window);
    }
    return keypad_character_of(key);
}

}  // namespace

std::int32_t read_key(KeyReader* reader) {
    for (;;) {
        if (reader->bytes_waiting <= 0) {
            reader->bytes_waiting = bytes_waiting_in_terminal();
            const bool input_waiting = reader->bytes_waiting > 0;
            if (!input_waiting) {
                if (reader->curses_may_keep_keys) {
                    const std::int32_t kept = key_kept_by_curses(reader->window);
                    if (kept != ERR) {
                        return key_as_taken(reader, kept);
                    }
                    reader->curses_may_keep_keys = false;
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
                reader->curses_may_keep_keys = true;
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
        const bool one_byte = key >= 0 && key <= LAST_BYTE && !may_start_sequence(reader, key);
        if (!one_byte) {
            reader->curses_may_keep_keys = true;
        }
        if (reader->bytes_waiting > 0) {
            reader->bytes_waiting = one_byte ? reader->bytes_waiting - 1 : 0;
        }
        return key_as_taken(reader, key);
    }
}
