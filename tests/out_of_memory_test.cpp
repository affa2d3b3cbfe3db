// Running out of memory at each allocation of an operation, one at a time.
// This executable is linked with malloc, calloc, realloc and free wrapped:
// the statically linked code (the modules, this file and the test framework)
// reaches the allocator below, the shared libraries (curses, the C and C++
// runtimes) keep the real one. The wrapper only fails a call while a row of
// the table has armed it, around the operation itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dynstr.hpp"
#include "editor.hpp"
#include "row_name.hpp"
#include "sample_text.hpp"
#include "split_pieces.hpp"
#include "test_support.hpp"

namespace {

struct AllocatorLog {
    std::uint32_t calls;         // calls that allocate, since the last arming
    std::uint32_t failing_call;  // counted from 1; 0 fails none
    bool failed;                 // the failing call came
    std::int64_t live_blocks;    // handed out through the wrapper and not yet freed
};

// The wrappers take no context of their own, so what they count lives here.
constinit AllocatorLog allocator_log{};

[[nodiscard]] bool fail_this_call() {
    ++allocator_log.calls;
    if (allocator_log.calls != allocator_log.failing_call) {
        return false;
    }
    allocator_log.failed = true;
    return true;
}

void count_new_block(const void* block) {
    if (block != nullptr) {
        ++allocator_log.live_blocks;
    }
}

}  // namespace

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);

void* __wrap_malloc(std::size_t size) {
    if (fail_this_call()) {
        return nullptr;
    }
    void* block = __real_malloc(size);
    count_new_block(block);
    return block;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (fail_this_call()) {
        return nullptr;
    }
    void* block = __real_calloc(count, size);
    count_new_block(block);
    return block;
}

// A failed resize leaves the old block where it was, as the real one does.
void* __wrap_realloc(void* block, std::size_t size) {
    if (fail_this_call()) {
        return nullptr;
    }
    void* resized = __real_realloc(block, size);
    if (block == nullptr) {
        count_new_block(resized);
    } else if (resized == nullptr && size == 0) {
        --allocator_log.live_blocks;
    }
    return resized;
}

void __wrap_free(void* block) {
    if (block != nullptr) {
        --allocator_log.live_blocks;
    }
    __real_free(block);
}
}

namespace {

enum class Operation : std::uint8_t { split, split_empty_text, editor_from, append, insert_into_full_line };

enum class Outcome : std::uint8_t {
    bad_alloc,     // the failing call comes and the operation throws
    completes,     // the operation makes fewer calls than that and succeeds
    null_is_fine,  // the failing call comes, but a null result is a valid one
};

struct OutOfMemoryCase {
    const char* name;
    Operation operation;
    std::uint32_t failing_call;
    Outcome outcome;
};

using row_name::PrintTo;

struct ArmedRun {
    bool threw;
    bool failing_call_came;
    std::int64_t blocks_kept;
};

template <typename Call>
[[nodiscard]] ArmedRun run_armed(std::uint32_t failing_call, const Call& call) {
    const std::int64_t live_before = allocator_log.live_blocks;
    allocator_log.calls = 0;
    allocator_log.failed = false;
    allocator_log.failing_call = failing_call;
    bool threw = false;
    try {
        call();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    allocator_log.failing_call = 0;
    return {threw, allocator_log.failed, allocator_log.live_blocks - live_before};
}

struct LineState {
    std::string text;
    std::uint32_t len;
    std::int32_t cap;
    const char* data;
    bool operator==(const LineState&) const = default;
};

// All of an editor that an operation may change, its screen included.
struct EditorState {
    std::uint32_t line_count;
    std::uint32_t row;
    std::uint32_t col;
    bool insert_mode;
    const DynStr* lines;
    std::vector<LineState> line_states;
    std::vector<std::string> screen;
    std::pair<int, int> cursor;
    bool operator==(const EditorState&) const = default;
};

class OutOfMemory : public CursesScreen, public ::testing::WithParamInterface<OutOfMemoryCase> {
  protected:
    void TearDown() override {
        EXPECT_EQ(allocator_log.live_blocks, live_at_start_) << "blocks leaked";
        CursesScreen::TearDown();
    }

    [[nodiscard]] static std::vector<std::string> screen_rows() {
        std::vector<std::string> rows;
        for (int row = 0; row < 6; ++row) rows.push_back(screen_row(row));
        return rows;
    }

    [[nodiscard]] static EditorState state_of(const Editor& editor) {
        EditorState state{editor.line_count, editor.row, editor.col,    editor.insert_mode,
                          editor.lines,      {},         screen_rows(), screen_cursor()};
        for (std::uint32_t i = 0; i < editor.line_count; ++i) {
            const DynStr& line = editor.lines[i];
            state.line_states.push_back({line_text(editor, i), line.len, line.cap, line.data});
        }
        return state;
    }

    void expect_outcome(const ArmedRun& run) const {
        const OutOfMemoryCase& c = GetParam();
        EXPECT_EQ(run.threw, c.outcome == Outcome::bad_alloc);
        EXPECT_EQ(run.failing_call_came, c.outcome != Outcome::completes)
            << "the operation makes a different number of allocation calls than the table knows";
        if (run.threw) {
            EXPECT_EQ(run.blocks_kept, 0) << "a failed operation kept blocks";
        }
    }

    void split_at_line_feeds(bool empty_text) const {
        DynStr text = str_from_chars(empty_text ? "" : "one\ntwo\n\nthree\n");
        const DynStr before = text;
        const std::string bytes_before = to_chars(&text);
        std::int32_t count = -1;
        DynStr* pieces = nullptr;
        const ArmedRun run = run_armed(GetParam().failing_call, [&] { pieces = str_lines(&text, &count); });
        expect_outcome(run);
        EXPECT_EQ(text.len, before.len);
        EXPECT_EQ(text.cap, before.cap);
        EXPECT_EQ(text.data, before.data);
        EXPECT_EQ(to_chars(&text), bytes_before);
        if (run.threw) {
            EXPECT_EQ(count, -1) << "the count was filled in by a split that failed";
        } else {
            EXPECT_EQ(count, empty_text ? 0 : 3);
        }
        release_pieces(pieces, count);
        static_cast<void>(str_dealloc(&text));
    }

    void build_editor() const {
        const std::vector<std::string> screen_before = screen_rows();
        const std::pair<int, int> cursor_before = screen_cursor();
        Editor editor{};
        const ArmedRun run = run_armed(GetParam().failing_call, [&] { editor = editor_from(SAMPLE_TEXT); });
        expect_outcome(run);
        if (run.threw) {
            EXPECT_EQ(screen_rows(), screen_before) << "a failed build drew";
            EXPECT_EQ(screen_cursor(), cursor_before);
        } else {
            EXPECT_EQ(editor.line_count, 3U);
            EXPECT_EQ(screen_row(2), "3    and this is the third lol");
            editor_dealloc(&editor);
        }
    }

    // Types one byte where the row puts the cursor: on the append row of the
    // sample text, or at the end of a line whose buffer is full.
    void type_byte(Operation operation) const {
        Editor editor = editor_from(operation == Operation::append ? SAMPLE_TEXT : "abc");
        editor.insert_mode = true;
        editor.row = operation == Operation::append ? 3U : 0U;
        editor.col = operation == Operation::append ? 0U : 3U;
        move_cursor(&editor, 0, 0);
        const EditorState before = state_of(editor);
        std::string trace;
        const ArmedRun run = run_armed(GetParam().failing_call,
                                       [&] { trace = captured(stderr, [&] { addchar(&editor, 'x'); }); });
        expect_outcome(run);
        if (run.threw) {
            EXPECT_EQ(state_of(editor), before) << "a failed insert changed the editor or the screen";
            EXPECT_EQ(trace, "") << "a failed append wrote its trace";
        } else if (operation == Operation::append) {
            EXPECT_EQ(trace, "buffer full\nsize: 25\nsize: 23\nsize: 25\nsize: 0\nok!");
            EXPECT_EQ(editor.line_count, 4U);
            EXPECT_EQ(screen_row(3), "     x");
        } else {
            EXPECT_EQ(line_text(editor, 0), "abcx");
            EXPECT_EQ(screen_row(0), "1    abcx");
        }
        editor_dealloc(&editor);
    }

  private:
    std::int64_t live_at_start_ = allocator_log.live_blocks;
};

TEST_P(OutOfMemory, LeavesArgumentsEditorAndScreenAsTheyWereAndLeaksNothing) {
    switch (GetParam().operation) {
        case Operation::split:
        case Operation::split_empty_text:
            split_at_line_feeds(GetParam().operation == Operation::split_empty_text);
            break;
        case Operation::editor_from:
            build_editor();
            break;
        case Operation::append:
        case Operation::insert_into_full_line:
            type_byte(GetParam().operation);
            break;
    }
}

// Each operation's allocation calls in order, then one past the last.
INSTANTIATE_TEST_SUITE_P(
    EachAllocation, OutOfMemory,
    ::testing::Values(
        OutOfMemoryCase{"SplitArray", Operation::split, 1, Outcome::bad_alloc},
        OutOfMemoryCase{"SplitFirstPiece", Operation::split, 2, Outcome::bad_alloc},
        OutOfMemoryCase{"SplitSecondPiece", Operation::split, 3, Outcome::bad_alloc},
        OutOfMemoryCase{"SplitLastPiece", Operation::split, 4, Outcome::bad_alloc},
        OutOfMemoryCase{"SplitPastItsAllocations", Operation::split, 5, Outcome::completes},
        OutOfMemoryCase{"SplitOfEmptyTextTakesANullArray", Operation::split_empty_text, 1,
                        Outcome::null_is_fine},
        OutOfMemoryCase{"BuildTextCopy", Operation::editor_from, 1, Outcome::bad_alloc},
        OutOfMemoryCase{"BuildLineArray", Operation::editor_from, 2, Outcome::bad_alloc},
        OutOfMemoryCase{"BuildFirstLine", Operation::editor_from, 3, Outcome::bad_alloc},
        OutOfMemoryCase{"BuildSecondLine", Operation::editor_from, 4, Outcome::bad_alloc},
        OutOfMemoryCase{"BuildLastLine", Operation::editor_from, 5, Outcome::bad_alloc},
        OutOfMemoryCase{"BuildPastItsAllocations", Operation::editor_from, 6, Outcome::completes},
        OutOfMemoryCase{"AppendTrace", Operation::append, 1, Outcome::bad_alloc},
        OutOfMemoryCase{"AppendNewLine", Operation::append, 2, Outcome::bad_alloc},
        OutOfMemoryCase{"AppendGrownArray", Operation::append, 3, Outcome::bad_alloc},
        OutOfMemoryCase{"AppendPastItsAllocations", Operation::append, 4, Outcome::completes},
        OutOfMemoryCase{"FullLineGrowth", Operation::insert_into_full_line, 1, Outcome::bad_alloc},
        OutOfMemoryCase{"FullLinePastItsAllocations", Operation::insert_into_full_line, 2,
                        Outcome::completes}),
    RowName{});

}  // namespace
