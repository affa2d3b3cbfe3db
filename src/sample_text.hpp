// The text the editor opens with, in the editor's module so that its tests
// reach it without the front end.
#pragma once

// Three lines of 25, 23 and 25 bytes.
inline constexpr char SAMPLE_TEXT[] =
    "this is some text to edit\nthis is the second line\nand this is the third lol";
