#include "main.hpp"

#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <new>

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
// while it is a plain blank, so no text is ever covered.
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

enum class LoopEnd : std::uint8_t { quit, input_ended };

// Keys come through a window of their own that is never drawn in, so taking
// a key never refreshes the screen. While bytes are known to wait in the
// terminal (a paste, a fast typist) keys are taken without redrawing; only
// when input has run dry is the screen brought up to date before waiting.
struct KeyReader {
    WINDOW* window;
    std::int32_t bytes_waiting;  // never more than really wait in the terminal
};

// Curses may read on past a byte that begins a special key's sequence, so
// after one the count of waiting bytes is no longer known.
[[nodiscard]] bool may_start_sequence(std::int32_t key) {
    if (key == 0) {
        return false;  // no sequence begins with the zero byte
    }
    const std::array<char, 2> text = {static_cast<char>(key), '\0'};
    return key_defined(text.data()) != 0;
}

[[nodiscard]] std::int32_t bytes_waiting_in_terminal() {
    int count = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &count) == 0 ? count : 0;
}

[[nodiscard]] std::int32_t read_key(KeyReader* reader) {
    if (reader->bytes_waiting <= 0) {
        reader->bytes_waiting = bytes_waiting_in_terminal();
        if (reader->bytes_waiting == 0) {
            wrefresh(stdscr);
        }
    }
    std::int32_t key = ERR;
    do {
        errno = 0;
        key = wgetch(reader->window);
    } while (key == ERR && errno == EINTR);
    if (reader->bytes_waiting > 0) {
        const bool one_byte = key >= 0 && key <= KEY_CODE_MAX && !may_start_sequence(key);
        reader->bytes_waiting = one_byte ? reader->bytes_waiting - 1 : 0;
    }
    return key;
}

[[nodiscard]] LoopEnd run_key_loop(Editor* editor, WINDOW* keys) {
    KeyReader reader{keys, 0};
    for (;;) {
        const std::int32_t key = read_key(&reader);
        if (key == ERR) {
            return LoopEnd::input_ended;  // end of file, hang-up or read error
        }
        if (key == KEY_RESIZE) {
            mark_bottom_row();  // the bottom row may be a new one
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
[[nodiscard]] const char* edit_sample_text() {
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
        mark_bottom_row();
        wmove(stdscr, 0, GUTTER_WIDTH);
        if (run_key_loop(&editor, keys) == LoopEnd::input_ended) {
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
    initscr();  // on an unusable terminal curses reports it and ends the process
    raw();
    noecho();
    keypad(stdscr, TRUE);
    // The key loop refreshes only once no key waits, so curses' own look for
    // waiting keys, two polls of the terminal per refresh, could only find none.
    typeahead(-1);
    const char* failure = edit_sample_text();
    endwin();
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
