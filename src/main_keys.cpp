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
#include <cstdlib>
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

// The keys that act in insert mode, by their capability, and Enter, whose
// name must win over the keypad's characters. Every other key that a
// description names does nothing, whatever its code.
struct ActingKey {
    const char* text;  // the capability's, as term.h gives it
    std::int32_t code;
};

constexpr std::size_t ACTING_KEY_COUNT = 7;

// term.h reads each standard capability at its fixed place among the
// description's strings, where tigetstr would look its name up in a list.
[[nodiscard]] std::array<ActingKey, ACTING_KEY_COUNT> acting_keys() {
    return {{{key_down, KEY_DOWN},
             {key_up, KEY_UP},
             {key_left, KEY_LEFT},
             {key_right, KEY_RIGHT},
             {key_backspace, KEY_BACKSPACE},
             {key_dc, KEY_DC},
             {key_enter, KEY_ENTER}}};
}

// terminfo cannot hold a NUL in a string, so it writes one as \200; curses
// reads that byte as the NUL that the terminal sends.
constexpr char TERMINFO_NUL = '\200';

// What a description can name: the acting keys, the keypad's, and a key of
// each key capability, standard and extended.
constexpr std::size_t NAMEABLE_KEYS_MAX = ACTING_KEY_COUNT + KEYPAD_KEYS.size() + NAMED_KEYS_MAX;

// Room for the bytes of the keys that hold a NUL, which no C string can:
// the PC consoles' descriptions name some sixty keys of two bytes each.
constexpr std::size_t NUL_KEY_BYTES_MAX = 1024;

struct NamedKeys {
    std::array<NamedKey, NAMEABLE_KEYS_MAX> keys;
    std::size_t count;
    std::array<char, NUL_KEY_BYTES_MAX> nul_key_bytes;
    std::size_t nul_key_bytes_used;
    // How many keys have no code yet because key_defined cannot look them up.
    std::size_t unresolved;
};

// A string capability that the description has: neither absent (null)
// nor cancelled (-1, as tigetstr also gives for a name it does not know).
[[nodiscard]] bool is_present(const char* text) {
    return text != nullptr && reinterpret_cast<std::intptr_t>(text) != -1;
}

// In NamedKeys while the key's code is still to be asked of curses' bindings.
constexpr std::int32_t CODE_UNKNOWN = -1;

// The key as a terminal sends it: text as terminfo writes it, each \200 a
// NUL; empty when there is no room left for its bytes.
[[nodiscard]] std::string_view sent_bytes(NamedKeys* named, std::string_view text) {
    if (text.find(TERMINFO_NUL) == std::string_view::npos) {
        return text;
    }
    if (text.size() > named->nul_key_bytes.size() - named->nul_key_bytes_used) {
        return {};
    }
    const auto first = named->nul_key_bytes.begin() + static_cast<std::ptrdiff_t>(named->nul_key_bytes_used);
    std::replace_copy(text.begin(), text.end(), first, TERMINFO_NUL, '\0');
    named->nul_key_bytes_used += text.size();
    return {first, first + static_cast<std::ptrdiff_t>(text.size())};
}

// Names a key, unless its text is absent or there is no room; false then.
bool add_key(NamedKeys* named, const char* text, std::int32_t code) {
    if (text == nullptr || named->count == named->keys.size()) {
        return false;
    }
    const std::string_view bytes = sent_bytes(named, text);
    if (bytes.empty()) {
        return false;
    }
    named->keys[named->count] = {bytes, code};
    ++named->count;
    return true;
}

// The code that curses reads a key capability's text as, or CODE_UNKNOWN
// when key_defined cannot tell: its look-up knows no \200, and a key that
// begins a longer one reads as no key to it.
[[nodiscard]] std::int32_t curses_code_of(const char* text) {
    const int code = key_defined(text);
    return code > 0 ? code : CODE_UNKNOWN;
}

// The codes that key_defined could not tell, from the bindings that curses
// made (keybound writes a NUL as \200, as terminfo does). A capability
// that curses bound to no code is a sequence of our own, read whole.
void resolve_codes(NamedKeys* named, const char* const* texts, std::int32_t last_code) {
    for (std::int32_t code = KEY_MIN; code <= last_code && named->unresolved > 0; ++code) {
        for (int count = 0;; ++count) {
            char* bound = keybound(code, count);
            if (bound == nullptr) {
                break;
            }
            for (std::size_t i = 0; i < named->count; ++i) {
                if (named->keys[i].code == CODE_UNKNOWN && std::strcmp(texts[i], bound) == 0) {
                    named->keys[i].code = code;
                    --named->unresolved;
                }
            }
            std::free(bound);  // keybound allocates what it gives
        }
    }
    for (std::size_t i = 0; i < named->count; ++i) {
        if (named->keys[i].code == CODE_UNKNOWN) {
            named->keys[i].code = UNNAMED_KEY;
        }
    }
}

// The keys that act first, so that theirs is the name that stays; then the
// keypad's sequences; then every key capability, standard and extended, as
// curses reads it. The description's strings are read by their index:
// tigetstr would look each name up in a list of all of them.
[[nodiscard]] NamedKeys named_keys() {
    // Uncleared: only the keys up to count and the bytes used are read.
    NamedKeys named;
    named.count = 0;
    named.nul_key_bytes_used = 0;
    named.unresolved = 0;
    for (const ActingKey& key : acting_keys()) {
        add_key(&named, present_capability(key.text), key.code);
    }
    for (const KeypadKey& key : KEYPAD_KEYS) {
        add_key(&named, key.sequence, key.code);
    }
    // term.h's own view of the description, which it gives for reading only.
    const auto* description = reinterpret_cast<const TERMTYPE*>(cur_term);
    const std::size_t strings = description->num_Strings;
    const std::size_t standard = strings - description->ext_Strings;
    const std::size_t extended_names = std::size_t{description->ext_Booleans} + description->ext_Numbers;
    std::array<const char*, NAMEABLE_KEYS_MAX> texts{};
    for (std::size_t i = 0; i < strings; ++i) {
        const char* name = i < standard ? strnames[i] : description->ext_Names[extended_names + i - standard];
        const char* text = description->Strings[i];
        if (name[0] == 'k' && is_present(text)) {
            const std::size_t at = named.count;
            const std::int32_t code = curses_code_of(text);
            if (add_key(&named, text, code)) {
                texts[at] = text;
                named.unresolved += code == CODE_UNKNOWN ? 1 : 0;
            }
        }
    }
    if (named.unresolved > 0) {
        // curses numbers an extended key after KEY_MAX by its place among the strings.
        const auto last_code = static_cast<std::int32_t>(KEY_MAX + strings - standard);
        resolve_codes(&named, texts.data(), last_code);
    }
    return named;
}

}  // namespace

const char* present_capability(const char* text) { return is_present(text) ? text : nullptr; }

KeyNames key_names_of_terminal() {
    const NamedKeys named = named_keys();
    return key_names_from(std::span(named.keys.data(), named.count), KEY_BACKSPACE, KEY_MOUSE);
}

std::int32_t keypad_character_of(std::int32_t key) {
    const bool ours = key > KEYPAD_CODE_BASE && key <= KEYPAD_CODE_BASE + LAST_BYTE;
    return ours ? key - KEYPAD_CODE_BASE : key;
}

KeyReader key_reader(WINDOW* window) {
    // Set up where it lies, uncleared: its decoder's names and its input
    // are large, and only what the decoder and the counts say is read.
    KeyReader reader;
    reader.window = window;
    const NamedKeys named = named_keys();
    start_decoder(&reader.decoder, std::span(named.keys.data(), named.count), KEY_BACKSPACE, KEY_MOUSE);
    reader.escape_delay_ms = get_escdelay();
    reader.input_size = 0;
    reader.input_taken = 0;
    reader.input_ended = false;
    return reader;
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

// A read of this much filled the input buffer of a pty or of the Linux
// console: it ended where the kernel's buffer did, not where the terminal
// paused, and the kernel hands over the rest of the same write a moment
// later, longer on a busy machine. A key pending then waits at least
// FILLED_READ_WAIT_MS, so that ESCDELAY=0 does not cut it.
constexpr std::size_t TERMINAL_BUFFER_BYTES = 4095;
constexpr std::int64_t FILLED_READ_WAIT_MS = 1000;  // curses' default escape delay

// How long the wait may take: as long as it takes between keys; while a
// key's bytes are still coming, the escape delay from now, when nothing
// more was found waiting.
[[nodiscard]] std::optional<std::int64_t> wait_limit(const KeyReader* reader) {
    if (!key_pending(reader->decoder)) {
        return std::nullopt;
    }
    if (reader->input_size >= TERMINAL_BUFFER_BYTES) {
        return std::max(reader->escape_delay_ms, FILLED_READ_WAIT_MS);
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
