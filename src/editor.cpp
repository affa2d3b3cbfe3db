#include "editor.hpp"

#include <curses.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string_view>

namespace {

std::uint32_t row_length(const Editor* editor, std::uint32_t row) {
    return row < editor->line_count ? str_len(&editor->lines[row]) : 0U;
}

// Every byte takes exactly one cell, so that the screen column of each byte
// is its column in the line, and the cursor stands on its own byte.
//
// A byte outside ASCII shows as this stand-in, one cell whatever the terminal
// makes of the bytes around it: sent raw, a terminal decoding UTF-8 would join
// bytes into one glyph while curses counts a cell for each, and every later
// update of that row would land in the wrong cells. Standout is the terminal's
// own best highlight, so the stand-in is not taken for a question mark of the text.
constexpr chtype BYTE_OUTSIDE_ASCII = chtype{'?'} | A_STANDOUT;
constexpr unsigned char FIRST_BYTE_OUTSIDE_ASCII = 0x80;

// A control byte (0 to 31, and 127) shows as its caret letter, '@' + byte and
// '?' for 127, underlined. Curses would insert a line feed as a clear to the
// end of the row, a tab as a move to the next tab stop, a backspace as a step
// left, and the others as two cells ("^A"); a printable stand-in is one cell
// that no terminal acts on. The underline tells it from the letter of the
// text and from the standout stand-in above.
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_BYTE = 0x7F;
constexpr unsigned char CARET_FLIP = 0x40;  // 0x01 ^ 0x40 == 'A', 0x7F ^ 0x40 == '?'
constexpr chtype CONTROL_BYTE_ATTRIBUTE = A_UNDERLINE;

// The cell a byte takes on screen, drawn or typed: the one place where a byte
// becomes what curses shows.
[[nodiscard]] constexpr chtype cell_of(char byte) {
    const auto code = static_cast<unsigned char>(byte);
    if (code >= FIRST_BYTE_OUTSIDE_ASCII) {
        return BYTE_OUTSIDE_ASCII;
    }
    if (code < FIRST_PRINTABLE || code == DELETE_BYTE) {
        return chtype{static_cast<unsigned char>(code ^ CARET_FLIP)} | CONTROL_BYTE_ATTRIBUTE;
    }
    return chtype{code};
}

// Printable ASCII, which shows as itself and can go out in runs.
[[nodiscard]] constexpr bool shows_as_itself(char byte) {
    return cell_of(byte) == chtype{static_cast<unsigned char>(byte)};
}

// Where the editor cursor shows: row `row`, column col + GUTTER_WIDTH, when
// that cell lies in the window.
struct ScreenCell {
    int row;
    int col;
    bool in_window;
};

[[nodiscard]] ScreenCell cursor_cell(const Editor* editor) {
    const std::int64_t row = editor->row;
    const std::int64_t col = std::int64_t{editor->col} + GUTTER_WIDTH;
    const std::int64_t last_row = std::max(getmaxy(stdscr) - 1, 0);
    const std::int64_t last_col = std::max(getmaxx(stdscr) - 1, 0);
    // Past the window's edge the cursor waits in the nearest cell, on the last column or row.
    return {static_cast<int>(std::min(row, last_row)), static_cast<int>(std::min(col, last_col)),
            row <= last_row && col <= last_col};
}

void place_curses_cursor(const Editor* editor) {
    const ScreenCell cell = cursor_cell(editor);
    wmove(stdscr, cell.row, cell.col);
}

// Mirrored edits act on the cursor's own cell only: moves curses' cursor there,
// or gives false when that cell lies outside the window and nothing on screen shows it.
[[nodiscard]] bool move_to_cursor_cell(const Editor* editor) {
    const ScreenCell cell = cursor_cell(editor);
    return cell.in_window && wmove(stdscr, cell.row, cell.col) == OK;
}

// A run of printable ASCII goes out in one call; every other byte as its own cell.
void draw_text(std::span<const char> text) {
    while (!text.empty()) {
        const auto other = std::find_if_not(text.begin(), text.end(), shows_as_itself);
        const auto run_length = static_cast<std::size_t>(other - text.begin());
        if (run_length > 0) {
            waddnstr(stdscr, text.data(), static_cast<int>(run_length));
        }
        text = text.subspan(run_length);
        for (; !text.empty() && !shows_as_itself(text.front()); text = text.subspan(1)) {
            waddch(stdscr, cell_of(text.front()));
        }
    }
}

void draw_line(std::uint32_t index, const DynStr* line) {
    // The number fills four columns; a longer one shows its first four digits.
    constexpr int NUMBER_WIDTH = GUTTER_WIDTH - 1;
    char number[16] = {};
    static_cast<void>(std::snprintf(number, sizeof number, "%-4u", index + 1));
    const int first_row = getcury(stdscr);
    waddnstr(stdscr, number, NUMBER_WIDTH);
    waddch(stdscr, ' ');
    draw_text({to_chars(line), str_len(line)});
    // A line that ends on the last column has already taken curses to the
    // start of the next row; a newline there would leave that row empty.
    if (getcurx(stdscr) != 0 || getcury(stdscr) == first_row) {
        waddnstr(stdscr, "\n", -1);
    }
}

// The append trace: its first line, one size line per line of the text, its end.
constexpr std::string_view TRACE_HEAD = "buffer full\n";
constexpr std::string_view TRACE_SIZE = "size: ";
constexpr std::string_view TRACE_TAIL = "ok!";

// Releases a block of the C heap, where the rest of the module's memory lives too.
struct FreeBlock {
    void operator()(char* block) const noexcept { std::free(block); }
};

struct Trace {
    std::unique_ptr<char[], FreeBlock> bytes;
    std::size_t size;
};

// A signed 32-bit number: its ten digits and a sign.
constexpr std::size_t SIZE_DIGITS_MAX = std::numeric_limits<std::int32_t>::digits10 + 1 + 1;
// The longest size line: its text, the number, a newline.
constexpr std::size_t SIZE_LINE_MAX = TRACE_SIZE.size() + SIZE_DIGITS_MAX + 1;

[[nodiscard]] char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Lengths show as the signed decimal numbers they always have.
[[nodiscard]] char* put_size_line(char* out, std::uint32_t length) {
    out = put(out, TRACE_SIZE);
    out = std::to_chars(out, out + SIZE_DIGITS_MAX, static_cast<std::int32_t>(length)).ptr;
    return put(out, "\n");
}

// The whole trace of appending one empty line, made before anything changes
// so that it goes out in one write; a stderr without a buffer would take one
// write per piece.
[[nodiscard]] Trace format_trace(const Editor* editor) {
    const std::size_t room =
        TRACE_HEAD.size() + (std::size_t{editor->line_count} + 1) * SIZE_LINE_MAX + TRACE_TAIL.size();
    std::unique_ptr<char[], FreeBlock> bytes(static_cast<char*>(std::malloc(room)));
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    char* out = put(bytes.get(), TRACE_HEAD);
    for (std::uint32_t i = 0; i < editor->line_count; ++i) {
        out = put_size_line(out, str_len(&editor->lines[i]));
    }
    out = put_size_line(out, 0);  // the line being appended
    out = put(out, TRACE_TAIL);
    const auto size = static_cast<std::size_t>(out - bytes.get());
    return Trace{std::move(bytes), size};
}

// A handled signal may cut the write short or fail it with EINTR; the rest
// then goes out after it. Only a reader that is gone, or another failure,
// loses the rest of the trace.
void write_to_stderr(std::string_view text) {
    while (!text.empty()) {
        errno = 0;
        text.remove_prefix(std::fwrite(text.data(), 1, text.size(), stderr));
        if (!text.empty() && errno != EINTR) {
            return;
        }
        std::clearerr(stderr);
    }
}

// Adds one empty line at the end, growing the array by exactly one entry.
// Everything is allocated before the editor changes, so running out of
// memory leaves it as it was.
void append_line(Editor* editor) {
    const Trace trace = format_trace(editor);
    DynStr line = str_new();
    auto* lines = static_cast<DynStr*>(
        std::realloc(editor->lines, (std::size_t{editor->line_count} + 1) * sizeof(DynStr)));
    if (lines == nullptr) {
        static_cast<void>(str_dealloc(&line));
        throw std::bad_alloc();
    }
    lines[editor->line_count] = line;
    editor->lines = lines;
    ++editor->line_count;
    write_to_stderr({trace.bytes.get(), trace.size});
}

// How curses updates the terminal's row after a change in it. A deletion is
// cheapest as the terminal's delete-character. An insertion is not: curses
// uses insert-character only at a row's end. Where it may use it, it still
// moves back over a run of equal bytes before the insertion and forward
// again, two cursor motions. Without it, only the row's rest from the
// insertion on goes out.
void mirror_insertion(const Editor* editor, char byte) {
    if (move_to_cursor_cell(editor)) {
        idcok(stdscr, FALSE);
        winsch(stdscr, cell_of(byte));
    }
}

void mirror_deletion(const Editor* editor) {
    if (move_to_cursor_cell(editor)) {
        idcok(stdscr, TRUE);
        wdelch(stdscr);
    }
}

}  // namespace

Editor editor_from(const char* text) {
    DynStr whole = str_from_chars(text);
    std::int32_t count = 0;
    DynStr* lines = nullptr;
    try {
        lines = str_lines(&whole, &count);
    } catch (const std::bad_alloc&) {
        static_cast<void>(str_dealloc(&whole));
        throw;
    }
    static_cast<void>(str_dealloc(&whole));
    const Editor editor{static_cast<std::uint32_t>(count), 0, 0, false, lines};
    for (std::uint32_t i = 0; i < editor.line_count; ++i) {
        draw_line(i, &editor.lines[i]);
    }
    return editor;
}

Editor new_editor() { return editor_from(""); }

void editor_dealloc(Editor* editor) {
    for (std::uint32_t i = 0; i < editor->line_count; ++i) {
        static_cast<void>(str_dealloc(&editor->lines[i]));
    }
    std::free(editor->lines);
}

void move_cursor(Editor* editor, std::int32_t dx, std::int32_t dy) {
    // Sums wrap as 32-bit numbers and are then read as signed.
    const auto target_row = static_cast<std::int32_t>(editor->row + static_cast<std::uint32_t>(dy));
    if (dy != 0 && target_row >= 0 && static_cast<std::uint32_t>(target_row) <= editor->line_count) {
        editor->row = static_cast<std::uint32_t>(target_row);
        const std::uint32_t length = row_length(editor, editor->row);
        if (length < editor->col) {
            editor->col = length;
        }
    } else {
        const auto target_col = static_cast<std::int32_t>(editor->col + static_cast<std::uint32_t>(dx));
        if (target_col < 0) {
            if (editor->row > 0) {
                --editor->row;
                editor->col = row_length(editor, editor->row);
            }
        } else if (row_length(editor, editor->row) < static_cast<std::uint32_t>(target_col)) {
            if (editor->row + 1 <= editor->line_count) {
                editor->col = 0;
                ++editor->row;
            }
        } else if (dx != 0) {
            editor->col = static_cast<std::uint32_t>(target_col);
        }
    }
    place_curses_cursor(editor);
}

void delchar(Editor* editor) {
    if (editor->row < editor->line_count) {
        // Past the end of the line this is refused and the text stays as it is.
        static_cast<void>(str_remove(&editor->lines[editor->row], editor->col));
    }
    mirror_deletion(editor);
}

void addchar(Editor* editor, char byte) {
    if (row_length(editor, editor->row) >= STR_MAX_LEN) {
        return;  // the line is at its longest: neither text nor screen changes
    }
    if (editor->row == editor->line_count) {
        append_line(editor);
    }
    // Always accepted: col is at most the line's length, which is below the
    // limit. It goes before the screen changes, since growing a full line
    // may run out of memory.
    static_cast<void>(str_insert(&editor->lines[editor->row], static_cast<std::int32_t>(editor->col), byte));
    mirror_insertion(editor, byte);
    move_cursor(editor, 1, 0);
}
