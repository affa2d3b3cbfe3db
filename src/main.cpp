#include "main.hpp"

#include <curses.h>
#include <term.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <string_view>
#include <variant>

#include "main_keys.hpp"
#include "main_signals.hpp"

// ===========================================================================
// Key tables
// ===========================================================================

namespace {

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
            if (key >= 0 && key <= LAST_BYTE) {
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
// Terminal reset
// ===========================================================================

namespace {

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

// The bytes that undo the screen, as they are being put together.
struct ResetBytes {
    std::span<char> bytes;
    std::size_t size;
};

// Appends a capability without its padding marks, whole or not at all.
void append_capability(ResetBytes* reset, const char* text) {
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

// What endwin sends, from the terminal's description, handed to the signal
// layer for the ending signals' handlers: before curses sends its first byte,
// and after a resize, which moves the bottom-left corner.
void remember_reset_bytes() {
    std::array<char, TERMINAL_RESET_MAX> bytes{};
    const std::size_t size = terminal_reset_bytes(bytes);
    record_terminal_reset(std::span<const char>(bytes.data(), size));
}

}  // namespace

std::size_t terminal_reset_bytes(std::span<char> bytes) {
    ResetBytes reset{bytes, 0};
    append_capability(&reset, string_capability("sgr0"));
    const char* move = string_capability("cup");
    if (move != nullptr) {
        append_capability(&reset, tiparm(move, LINES - 1, 0));
    }
    append_capability(&reset, string_capability("cnorm"));
    append_capability(&reset, string_capability("rmkx"));
    append_capability(&reset, string_capability("rmcup"));
    return reset.size;
}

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
// bottom-right one, so one marked cell in the bottom row stops it at once
// instead of after every cell of a mostly blank screen, on each typed key.
// The first cell of the bottom row is a gutter cell that editing never
// touches; it is marked only while it is a plain blank, so no text is ever
// covered.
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

[[nodiscard]] EditEnd run_key_loop(Editor* editor, KeyReader* reader) {
    bool bottom_row_marked = false;
    for (;;) {
        const std::variant<std::int32_t, EditEnd> read = read_key(reader);
        const std::int32_t* read_one = std::get_if<std::int32_t>(&read);
        if (read_one == nullptr) {
            return *std::get_if<EditEnd>(&read);
        }
        const std::int32_t key = *read_one;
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
        KeyReader reader = key_reader(keys);
        end = run_key_loop(&editor, &reader);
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

// Refuses a terminal whose description has no cursor addressing (cup): curses
// would start on it and run every line into one row. Read before curses
// starts, so that nothing is sent and no mode changes; the one line on
// standard error says why. A terminal that has no description passes, for
// initscr to refuse in curses' own words.
[[nodiscard]] bool refuse_terminal_without_cursor_addressing() {
    int found = 0;
    if (setupterm(nullptr, curses_terminal_fd(), &found) != OK) {
        return false;
    }
    const bool refused = string_capability("cup") == nullptr;
    if (refused) {
        static_cast<void>(std::fprintf(stderr, "tme: terminal '%s' cannot move the cursor\n", termname()));
    }
    del_curterm(cur_term);
    return refused;
}

}  // namespace

int open_editor() {
    catch_signals();
    if (refuse_terminal_without_cursor_addressing()) {
        return 1;
    }
    note_terminal_held(curses_terminal_fd());  // the modes that curses reads too, and restores at the end
    if (!starting_window_fits()) {
        note_terminal_released();  // nothing was sent: there is nothing to give back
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
    // none, in poll calls of its own at every refresh: with it off, a paced
    // key is the key wait's ppoll, one read and one write (strace -f shows it).
    typeahead(-1);
    const EditEnd end = edit_sample_text();
    endwin();
    note_terminal_released();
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
