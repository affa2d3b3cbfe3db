// The sample text in a window of each width, one table for the unit test on
// a virtual screen and the end-to-end test in a terminal: lines of 30, 28
// and 30 cells, gutters included. A line that fills its row exactly takes
// that row alone; a longer one goes on to the next row as curses wraps it.
// At the end of line 1 the cursor waits on the last column when its cell
// lies past the edge, and no edit there changes a cell.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "row_name.hpp"

struct WindowWidth {
    const char* name;
    std::int32_t width;
    std::vector<std::string> rows;
    std::int32_t end_of_line_1_col;  // where the cursor shows at the end of line 1
};

using row_name::PrintTo;

[[nodiscard]] inline std::vector<WindowWidth> window_widths() {
    const std::vector<std::string> unwrapped = {
        "1    this is some text to edit", "2    this is the second line", "3    and this is the third lol"};
    return {WindowWidth{"Width28",
                        28,
                        {"1    this is some text to ed", "it", "2    this is the second line",
                         "3    and this is the third l", "ol"},
                        27},
            WindowWidth{"Width29",
                        29,
                        {"1    this is some text to edi", "t", "2    this is the second line",
                         "3    and this is the third lo", "l"},
                        28},
            WindowWidth{"Width30", 30, unwrapped, 29}, WindowWidth{"Width31", 31, unwrapped, 30},
            WindowWidth{"Width80", 80, unwrapped, 30}};
}
