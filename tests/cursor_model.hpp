// The cursor rules as a model apart from the code under test, for the
// editor's fuzzer and the end-to-end burst alike: a cursor over lines whose
// lengths a function tells, the row one past the last line being the append
// row, where the column is 0.
#pragma once

#include <algorithm>
#include <cstddef>

struct CursorModel {
    std::size_t row = 0;
    std::size_t col = 0;

    // One step of an arrow key. A vertical step keeps the column where the
    // line is long enough, else goes to its end; one that cannot be taken
    // falls to the horizontal step. Past a line's end the cursor goes on to
    // the next line, before its start to the end of the line above.
    template <typename Length>
    void step(int dx, int dy, std::size_t line_count, const Length& length) {
        if (dy < 0 && row > 0) {
            --row;
            col = std::min(col, length(row));
        } else if (dy > 0 && row < line_count) {
            ++row;
            col = std::min(col, length(row));
        } else if (dx < 0 && col == 0) {
            if (row > 0) {
                --row;
                col = length(row);
            }
        } else if (dx < 0) {
            --col;
        } else if (dx > 0 && col == length(row)) {
            if (row < line_count) {
                ++row;
                col = 0;
            }
        } else if (dx > 0) {
            ++col;
        }
    }
};
