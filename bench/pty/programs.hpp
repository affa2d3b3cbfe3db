// The programs compared and the keys each takes for the same job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"

namespace pty_bench {

// The last sample line; once it has shown, the first frame is complete when
// the program next waits for a key.
constexpr std::string_view FRAME_MARKER = "and this is the third lol";
// A letter that no program shows in its own chrome or in the sample text.
constexpr char PACED_KEY = 'z';
// A burst is the same letters for every program, without line breaks (Enter
// splits no line in tme): one long line, which each shows its own way.
constexpr std::string_view BURST_LETTERS = "abcdefghijklmnopqrstuvwxy";
// Paced keys extend the first sample line; this many keep it within its row
// in every program, so that each key's echo is a change on the screen.
constexpr std::uint32_t PACED_KEYS_MAX = 50;
constexpr std::uint32_t SAMPLE_LINE_COUNT = 3;
// Each append adds a row below the sample lines; this many keep the last
// append row on the screen of 24 rows.
constexpr std::uint32_t APPENDS_MAX = 20;
// The terminal's cursor-down key once a program has turned its keypad on.
constexpr std::string_view CURSOR_DOWN = "\x1bOB";

// In a program's keys, a pause: what comes before it is taken before the
// rest is sent, so that an Escape is not read with the key after it.
constexpr char PAUSE = '\xff';

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::string enter_keys;  // from the first frame into typing text
    std::string quit_keys;   // from typing text to the end of the process
    // For a program with the append trace: from typing on the first line to
    // the row below the last line, where a typed key appends a line, and from
    // the line so made to the next such row. Empty for the others.
    std::string append_row_keys;
    std::string next_append_row_keys;
    // A peer is another editor, run only when it passes its check; the
    // floor, tme and its variants must pass theirs.
    bool peer = false;
};

// The floor, tme and its variants, then each peer that is installed.
[[nodiscard]] std::vector<Program> programs(const Options& options);

// The full path of a program found on PATH, or nothing.
[[nodiscard]] std::optional<std::string> find_on_path(std::string_view name);

}  // namespace pty_bench
