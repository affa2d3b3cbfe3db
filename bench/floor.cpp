// The least a curses program can do for the editor's job, as a yardstick:
// start curses, draw the three sample lines with their gutters, then for each
// key insert its byte on the screen, step the cursor right and refresh. It
// keeps no text and quits on Escape.
#include <curses.h>

namespace {

constexpr int ESCAPE_KEY = 27;
constexpr int TEXT_COLUMN = 5;

constexpr const char* SAMPLE_ROWS[] = {
    "1    this is some text to edit",
    "2    this is the second line",
    "3    and this is the third lol",
};

}  // namespace

int main() {
    initscr();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    int row = 0;
    for (const char* text : SAMPLE_ROWS) {
        mvwaddstr(stdscr, row, 0, text);
        ++row;
    }
    int column = TEXT_COLUMN;
    wmove(stdscr, 0, column);
    wrefresh(stdscr);
    for (;;) {
        const int key = wgetch(stdscr);
        if (key == ERR || key == ESCAPE_KEY) {
            break;
        }
        winsch(stdscr, static_cast<chtype>(key & 0xff));
        ++column;
        wmove(stdscr, 0, column);
        wrefresh(stdscr);
    }
    endwin();
    return 0;
}
