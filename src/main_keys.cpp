#include "main_keys.hpp"

#include <curses.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "main_signals.hpp"

// term.h's capability macros (lines, columns, ...) would clash with names
// of our own, so it comes last and only here.
#include <term.h>

namespace {

// Codes of our own for the keypad's keys that read as a character; curses'
// own codes end at KEY_MAX, its codes for extended keys just above it.
constexpr std::int32_t KEYPAD_CODE_BASE = 0x1000;

struct KeypadKey {
    const char* sequence;
    std::int32_t code;
};

[[nodiscard]] constexpr KeypadKey keypad_character(const char* sequence, char character) {
    return {sequence, KEYPAD_CODE_BASE + character};
}

// What the keypad sends in keypad-transmit mode on the terminals that tme
// meets (VT100 application keypad). tmux's and screen's descriptions name
// none of them, so they would read as unnamed sequences; xterm's names them
// as keypad keys (ka1, kpADD...), which would type nothing.
constexpr std::array KEYPAD_KEYS = {
    KeypadKey{"\033OM", KEY_ENTER},  keypad_character("\033Op", '0'), keypad_character("\033Oq", '1'),
    keypad_character("\033Or", '2'), keypad_character("\033Os", '3'), keypad_character("\033Ot", '4'),
    keypad_character("\033Ou", '5'), keypad_character("\033Ov", '6'), keypad_character("\033Ow", '7'),
    keypad_character("\033Ox", '8'), keypad_character("\033Oy", '9'), keypad_character("\033Oj", '*'),
    keypad_character("\033Ok", '+'), keypad_character("\033Ol", ','), keypad_character("\033Om", '-'),
    keypad_character("\033On", '.'), keypad_character("\033Oo", '/'), keypad_character("\033OX", '='),
};

// The keys that act in insert mode, by their capability. Every other key
// that a description names does nothing, whatever its code.
struct ActingKey {
    const char* capability;
    std::int32_t code;
};

constexpr std::array ACTING_KEYS = {
    ActingKey{"kcud1", KEY_DOWN},  ActingKey{"kcuu1", KEY_UP},      ActingKey{"kcub1", KEY_LEFT},
    ActingKey{"kcuf1", KEY_RIGHT}, ActingKey{"kbs", KEY_BACKSPACE}, ActingKey{"kdch1", KEY_DC},
    ActingKey{"kent", KEY_ENTER},
};

[[nodiscard]] bool acts_in_insert_mode(std::int32_t code) {
    return std::any_of(ACTING_KEYS.begin(), ACTING_KEYS.end(),
                       [code](const ActingKey& key) { return key.code == code && code != KEY_ENTER; });
}

// A string capability of the terminal's description, or null: tigetstr gives
// null for an absent one and (char*)-1 for a name that is no string capability.
[[nodiscard]] const char* key_capability(const char* name) {
    const char* text = tigetstr(name);
    return reinterpret_cast<std::intptr_t>(text) == -1 ? nullptr : text;
}

// The code that curses gives the sequence, or UNNAMED_KEY.
[[nodiscard]] std::int32_t curses_code_of(const char* sequence) {
    const int code = key_defined(sequence);
    return code > 0 ? code : UNNAMED_KEY;
}

// What a description can name: a key of each capability, and the keypad's.
constexpr std::size_t NAMEABLE_KEYS_MAX = NAMED_KEYS_MAX + KEYPAD_KEYS.size();

struct NamedKeys {
    std::array<NamedKey, NAMEABLE_KEYS_MAX> keys;
    std::size_t count;
};

void add_key(NamedKeys* named, const char* sequence, std::int32_t code) {
    if (sequence != nullptr && named->count < named->keys.size()) {
        named->keys[named->count] = {sequence, code};
        ++named->count;
    }
}

// The keys that act first, so that theirs is the name that stays; then the
// keypad's sequences, each unless the description names it as a key that
// acts, which keeps its meaning; then every other key capability.
[[nodiscard]] NamedKeys named_keys() {
    NamedKeys named{};
    for (const ActingKey& key : ACTING_KEYS) {
        add_key(&named, key_capability(key.capability), key.code);
    }
    const std::size_t acting = named.count;
    for (const KeypadKey& key : KEYPAD_KEYS) {
        const auto first = named.keys.begin();
        const auto same = [&key](const NamedKey& other) { return other.sequence == key.sequence; };
        const auto found = std::find_if(first, first + static_cast<std::ptrdiff_t>(acting), same);
        if (found == first + static_cast<std::ptrdiff_t>(acting) || !acts_in_insert_mode(found->code)) {
            add_key(&named, key.sequence, key.code);
        }
    }
    for (std::size_t i = 0; strnames[i] != nullptr; ++i) {
        if (strnames[i][0] == 'k') {
            const char* sequence = key_capability(strnames[i]);
            add_key(&named, sequence, sequence == nullptr ? UNNAMED_KEY : curses_code_of(sequence));
        }
    }
    return named;
}

}  // namespace

KeyNames key_names_of_terminal() {
    const NamedKeys named = named_keys();
    return key_names_from(std::span(named.keys.data(), named.count), KEY_BACKSPACE, KEY_MOUSE);
}

std::int32_t keypad_character_of(std::int32_t key) {
    const bool ours = key > KEYPAD_CODE_BASE && key <= KEYPAD_CODE_BASE + LAST_BYTE;
    return ours ? key - KEYPAD_CODE_BASE : key;
}

KeyReader key_reader(WINDOW* window) {
    return {window, key_decoder(key_names_of_terminal()), get_escdelay(), {}, 0, 0, false};
}

namespace {

// The curses half of a stop: gives the terminal back, then stops by the
// signal layer's core. On SIGCONT it takes the terminal again as curses
// would: modes the user set meanwhile are kept for the end, keys typed before
// are dropped, and the keypad mode is sent at once, so that a key pressed
// right after the continue reads right. The screen is redrawn at once too.
// False when the window became too large for curses meanwhile.
[[nodiscard]] bool stop_editor(KeyReader* reader) {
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
    reset_decoder(&reader->decoder);
    reader->input_size = 0;
    reader->input_taken = 0;
    endwin();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    note_terminal_released();

    if (!stop_until_continued()) {
        return false;
    }

    def_shell_mode();
    note_terminal_held(curses_terminal_fd());
    flushinp();
    keypad(reader->window, TRUE);
    wrefresh(stdscr);
    return true;
}

// The key that curses hands over after a resize, which it keeps as a key of
// its own: curses' SIGWINCH handler ran, or the redraw after a stop found
// the size changed. Asked for then only, as curses would read input else.
[[nodiscard]] std::int32_t resize_key(WINDOW* window) {
    nodelay(window, TRUE);
    const std::int32_t key = wgetch(window);
    nodelay(window, FALSE);
    return key;
}

[[nodiscard]] bool more_input_waits(const KeyReader* reader) {
    if (reader->input_size < reader->input.size()) {
        return false;  // the last read took all there was
    }
    int count = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &count) == 0 && count > 0;
}

// Reads the next batch of input. None comes after a signal or on a terminal
// left non-blocking; none ever comes after the end of the input, a hang-up
// or a read error (a directory, say).
void read_input(KeyReader* reader) {
    const ssize_t count = read(STDIN_FILENO, reader->input.data(), reader->input.size());
    reader->input_size = count > 0 ? static_cast<std::size_t>(count) : 0;
    reader->input_taken = 0;
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
        reader->input_ended = true;
    }
}

// Hands the decoder as much of the batch as it has room for.
void hold_batch(KeyReader* reader) {
    const std::size_t count =
        std::min(decoder_room(reader->decoder), reader->input_size - reader->input_taken);
    hold_input(&reader->decoder, std::span(reader->input).subspan(reader->input_taken, count));
    reader->input_taken += count;
}

// How long the wait may take: as long as it takes between keys; while a
// key's bytes are still coming, the escape delay from now, when nothing
// more was found waiting.
[[nodiscard]] std::optional<std::int64_t> wait_limit(const KeyReader* reader) {
    if (!key_pending(reader->decoder)) {
        return std::nullopt;
    }
    return reader->escape_delay_ms;
}

// The key as the tables take it. A carriage return reads as curses reads it
// in its newline mode, the default.
[[nodiscard]] std::int32_t table_key(std::int32_t key) {
    return key == '\r' ? '\n' : keypad_character_of(key);
}

}  // namespace

std::variant<std::int32_t, EditEnd> read_key(KeyReader* reader) {
    for (;;) {
        // Once the input has ended nothing more comes: a key begun is decided.
        const std::int32_t key = next_key(&reader->decoder, !reader->input_ended);
        if (key != NO_KEY) {
            return table_key(key);
        }
        if (reader->input_taken < reader->input_size) {
            hold_batch(reader);
            continue;
        }
        if (reader->input_ended) {
            return EditEnd::input_ended;
        }
        const bool input_waiting = more_input_waits(reader);
        if (!input_waiting) {
            wrefresh(stdscr);
        }
        const int rows_before = LINES;
        const int columns_before = COLS;
        switch (await_input(input_waiting, wait_limit(reader))) {
            case Arrival::input:
                read_input(reader);
                break;
            case Arrival::timeout:
                // A pause longer than the delay: the key is as far as it came.
                if (const std::int32_t cut = next_key(&reader->decoder, false); cut != NO_KEY) {
                    return table_key(cut);
                }
                break;
            case Arrival::stop:
                if (!stop_editor(reader)) {
                    return EditEnd::window_too_large;
                }
                if (LINES != rows_before || COLS != columns_before) {
                    if (const std::int32_t resized = resize_key(reader->window); resized != ERR) {
                        return resized;
                    }
                }
                break;
            case Arrival::resize:
                if (!window_fits()) {
                    return EditEnd::window_too_large;
                }
                if (const std::int32_t resized = resize_key(reader->window); resized != ERR) {
                    return resized;
                }
                break;
        }
    }
}
