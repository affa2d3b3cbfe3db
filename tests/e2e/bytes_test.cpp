// What a terminal shows of bytes outside ASCII and of lines at the window's
// right edge: the captured screen and the cursor must agree with the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../row_name.hpp"
#include "../window_widths.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

using Keys = std::vector<std::string>;

constexpr std::int32_t GUTTER = 5;

// Bytes typed at the start of line 1, then keys that move and delete over
// them. Each byte outside ASCII is one highlighted '?' in the capture.
struct TypedBytes {
    const char* name;
    std::string bytes;
    std::string shown;  // what line 1 shows of the bytes
    Keys keys;
    std::string shown_after;
    std::int32_t col_after;  // the cursor's byte column once the keys are taken
};

struct BytesCase {
    const char* term;
    TypedBytes typed;
};

void PrintTo(const BytesCase& param, std::ostream* out) { *out << param.term << " " << param.typed.name; }

constexpr std::string_view SAMPLE_LINE_1 = "this is some text to edit";

[[nodiscard]] Screen with_line_1(const std::string& start, std::int32_t col) {
    Screen screen = startup_screen();
    screen.rows[0] = "1    " + start + std::string(SAMPLE_LINE_1);
    screen.cursor_col = GUTTER + col;
    return screen;
}

// A row as capture-pane -e gives it, cell by cell: the characters, and under
// each the attribute it shows in: ' ' none, 'u' underline, 'r' reverse video,
// 'i' italics, 'b' bold, '+' more than one, up to the last cell that has one.
// Colours play no part.
struct StyledRow {
    std::string text;
    std::string attributes;

    [[nodiscard]] bool operator==(const StyledRow&) const = default;
};

void PrintTo(const StyledRow& row, std::ostream* out) {
    *out << "\n  |" << row.text << "|\n  |" << row.attributes << "|";
}

// Follows the SGR sequences (ESC [ parameters m) between the cells.
[[nodiscard]] StyledRow styled_row(const std::string& captured) {
    struct Attributes {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool reverse = false;
    };
    Attributes now;
    StyledRow row;
    for (std::size_t at = 0; at < captured.size();) {
        if (captured.compare(at, 2, "\033[") != 0) {
            const int set = int{now.bold} + int{now.italic} + int{now.underline} + int{now.reverse};
            row.text.push_back(captured[at]);
            row.attributes.push_back(set > 1         ? '+'
                                     : now.bold      ? 'b'
                                     : now.italic    ? 'i'
                                     : now.underline ? 'u'
                                     : now.reverse   ? 'r'
                                                     : ' ');
            ++at;
            continue;
        }
        const std::size_t end = captured.find_first_not_of("0123456789;:", at + 2);
        if (end == std::string::npos) break;
        if (captured[end] == 'm') {
            std::istringstream parameters(captured.substr(at + 2, end - at - 2));
            for (std::string parameter; std::getline(parameters, parameter, ';');) {
                const int code = parameter.empty() ? 0 : std::stoi(parameter);
                if (code == 0) now = Attributes{};
                if (code == 1 || code == 22) now.bold = code == 1;
                if (code == 3 || code == 23) now.italic = code == 3;
                if (code == 4 || code == 24) now.underline = code == 4;
                if (code == 7 || code == 27) now.reverse = code == 7;
                if (code == 38 || code == 48) break;  // a colour, with its own parameters
            }
        }
        at = end + 1;
    }
    while (!row.text.empty() && row.text.back() == ' ' && row.attributes.back() == ' ') {
        row.text.pop_back();
        row.attributes.pop_back();
    }
    row.attributes.erase(row.attributes.find_last_not_of(' ') + 1);  // plain cells at the end
    return row;
}

class TypedBytesTest : public testing::TestWithParam<BytesCase> {};

TEST_P(TypedBytesTest, OneCellEachAndTheCursorOnItsByte) {
    const BytesCase& param = GetParam();
    const TmuxSession session(options_for_term(param.term));
    ASSERT_TRUE(at_startup_screen(session));

    session.send_keys({"i"});
    session.send_bytes(param.typed.bytes);
    const Screen typed = with_line_1(param.typed.shown, static_cast<std::int32_t>(param.typed.bytes.size()));
    EXPECT_EQ(session.wait_for_screen(typed), typed);
    // Each stand-in in the terminal's standout: reverse video, but italics
    // under screen's descriptions, whose standout sequence tmux reads so.
    const char standout = std::string_view(param.term).starts_with("screen") ? 'i' : 'r';
    std::string marks(GUTTER, ' ');
    for (const char shown : param.typed.shown) marks.push_back(shown == '?' ? standout : ' ');
    marks.erase(marks.find_last_not_of(' ') + 1);
    EXPECT_EQ(styled_row(session.styled_rows().at(0)), (StyledRow{typed.rows[0], marks}));

    session.send_keys(param.typed.keys);
    const Screen edited = with_line_1(param.typed.shown_after, param.typed.col_after);
    EXPECT_EQ(session.wait_for_screen(edited), edited);

    // The text itself holds every byte that is left: its length shows in an append's trace.
    session.send_keys({"Down", "Down", "Down", "z"});
    const auto length = static_cast<std::int32_t>(SAMPLE_LINE_1.size() + param.typed.shown_after.size());
    const std::string trace = append_trace({length, 23, 25, 0});
    EXPECT_EQ(session.wait_for_error_output(trace), trace);
}

// Terminals whose descriptions name the keys that tmux sends for Backspace and Delete.
const std::vector<const char*> TERMINALS = {"tmux-256color", "xterm-256color", "screen-256color", "screen",
                                            "linux"};

const std::vector<TypedBytes> TYPED_BYTES = {
    {"TwoByteCharacter", "caf\xc3\xa9 x", "caf?? x", {"Left", "Left", "Left", "BSpace"}, "caf? x", 3},
    {"ThreeByteCharacter", "\xe2\x82\xac", "???", {"Left", "DC"}, "??", 2},
    {"Lone80", "\x80", "?", {"Left", "DC"}, "", 0},
    {"LoneA0", "a\240b", "a?b", {"Left", "BSpace"}, "ab", 1},
    {"LoneFF", "\xff\xff", "??", {"Left", "Left", "Right", "DC"}, "?", 1},
    {"MixedWithAscii",
     "x\xc3\xa9y\xe2\x82\xacz\x80",
     "x??y???z?",
     {"Down", "Up", "Left", "Left", "Left", "Left", "BSpace"},
     "x??y??z?",
     4},
};

[[nodiscard]] std::vector<BytesCase> bytes_cases() {
    std::vector<BytesCase> cases;
    for (const char* term : TERMINALS) {
        for (const TypedBytes& typed : TYPED_BYTES) {
            cases.push_back({term, typed});
        }
    }
    return cases;
}

[[nodiscard]] std::string test_name(const BytesCase& param) {
    return test_name_of(std::string(param.term) + "_" + param.typed.name);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TypedBytesTest, testing::ValuesIn(bytes_cases()),
                         [](const testing::TestParamInfo<BytesCase>& case_info) {
                             return test_name(case_info.param);
                         });

// A key that the terminal sends as a control byte, typed between "a" and
// "b": one cell, its caret letter underlined, with the cursor and the rest of
// the line where their bytes are; deleted, it leaves no cell.
struct ControlKey {
    const char* name;
    Keys key;
    char letter;
};

struct ControlKeyCase {
    const char* term;
    ControlKey control;
};

void PrintTo(const ControlKeyCase& param, std::ostream* out) {
    *out << param.term << " " << param.control.name;
}

class ControlKeyTest : public testing::TestWithParam<ControlKeyCase> {};

TEST_P(ControlKeyTest, TakesOneUnderlinedCell) {
    const ControlKeyCase& param = GetParam();
    const TmuxSession session(options_for_term(param.term));
    ASSERT_TRUE(at_startup_screen(session));

    session.send_keys(Keys{"i", "a"});
    session.send_keys(param.control.key);
    session.send_keys(Keys{"b"});
    const Screen typed = with_line_1(std::string("a") + param.control.letter + "b", 3);
    EXPECT_EQ(session.wait_for_screen(typed), typed);
    const StyledRow shown{typed.rows[0], std::string(6, ' ') + "u"};
    EXPECT_EQ(styled_row(session.styled_rows().at(0)), shown);

    session.send_keys({"Left", "Left", "DC"});
    const Screen deleted = with_line_1("ab", 1);
    EXPECT_EQ(session.wait_for_screen(deleted), deleted);
    EXPECT_EQ(styled_row(session.styled_rows().at(0)), (StyledRow{deleted.rows[0], ""}));
}

// tmux sends Enter as a carriage return, which the terminal turns into a line feed.
const std::vector<ControlKey> CONTROL_KEYS = {
    {"Enter", {"Enter"}, 'J'}, {"Tab", {"Tab"}, 'I'},   {"CtrlA", {"C-a"}, 'A'},
    {"CtrlH", {"C-h"}, 'H'},   {"CtrlJ", {"C-j"}, 'J'}, {"CtrlSpace", {"C-Space"}, '@'},
};

[[nodiscard]] std::vector<ControlKeyCase> control_key_cases() {
    std::vector<ControlKeyCase> cases;
    for (const char* term : TERMINALS) {
        for (const ControlKey& control : CONTROL_KEYS) {
            cases.push_back({term, control});
        }
    }
    // Where Backspace is byte 8, byte 127 is not Backspace but a byte like any other.
    cases.push_back({"vt220", {"Delete", {"BSpace"}, '?'}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Terminals, ControlKeyTest, testing::ValuesIn(control_key_cases()),
                         [](const testing::TestParamInfo<ControlKeyCase>& case_info) {
                             return test_name_of(std::string(case_info.param.term) + "_" +
                                                 case_info.param.control.name);
                         });

class WindowWidthTest : public testing::TestWithParam<WindowWidth> {};

TEST_P(WindowWidthTest, EachLineOnItsOwnRowsAndEditsOnlyAtTheCursor) {
    const WindowWidth& param = GetParam();
    SessionOptions options;
    options.width = param.width;
    const TmuxSession session(options);
    const Screen startup{param.rows, 0, GUTTER};
    ASSERT_EQ(session.wait_for_screen(startup), startup);

    Keys to_end_and_delete = {"i"};
    to_end_and_delete.insert(to_end_and_delete.end(), 25, "Right");
    to_end_and_delete.emplace_back("DC");
    session.send_keys(to_end_and_delete);
    const Screen at_end{param.rows, 0, param.end_of_line_1_col};
    EXPECT_EQ(session.wait_for_screen(at_end), at_end);

    session.send_keys({"Right"});
    const Screen on_line_2{param.rows, 1, GUTTER};
    EXPECT_EQ(session.wait_for_screen(on_line_2), on_line_2);
    session.send_keys({"BSpace"});
    EXPECT_EQ(session.wait_for_screen(at_end), at_end);

    // Nothing of the text changed: the append's trace lists the sample's lengths.
    session.send_keys({"Down", "Down", "Down", "z"});
    const std::string trace = append_trace({25, 23, 25, 0});
    EXPECT_EQ(session.wait_for_error_output(trace), trace);
}

INSTANTIATE_TEST_SUITE_P(Widths, WindowWidthTest, testing::ValuesIn(window_widths()), RowName{});

// A line whose last byte lies on the last column: its end is past the window.
TEST(WindowEdge, EditsPastTheLastColumnChangeTheTextButNoCell) {
    SessionOptions options;
    options.width = 31;
    const TmuxSession session(options);
    ASSERT_TRUE(at_startup_screen(session));

    Keys to_end = {"i"};
    to_end.insert(to_end.end(), 25, "Right");
    to_end.emplace_back("!");
    session.send_keys(to_end);
    Screen filled = startup_screen();
    filled.rows[0] += "!";
    filled.cursor_col = 30;  // the cursor waits on the last column
    EXPECT_EQ(session.wait_for_screen(filled), filled);

    session.send_keys({"DC", "Right"});
    Screen on_line_2 = filled;
    on_line_2.cursor_row = 1;
    on_line_2.cursor_col = GUTTER;
    EXPECT_EQ(session.wait_for_screen(on_line_2), on_line_2);
    session.send_keys({"BSpace"});
    EXPECT_EQ(session.wait_for_screen(filled), filled);

    // Typed past the edge, a byte goes into the text and onto no cell.
    session.send_keys({"?"});
    EXPECT_EQ(session.wait_for_screen(filled), filled);
    session.send_keys({"Down", "Down", "Down", "z"});
    const std::string trace = append_trace({27, 23, 25, 0});
    EXPECT_EQ(session.wait_for_error_output(trace), trace);
}

}  // namespace
}  // namespace e2e
