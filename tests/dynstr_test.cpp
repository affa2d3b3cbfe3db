/*
 * Tests a growable byte string that counts its bytes in len, its room in cap, and keeps a zero
 * byte after the text. Strings are made, pushed to, popped, inserted into, cut and split, and then
 * their fields are read directly. The check for zero bytes past the text runs after most of these
 * steps, so stale bytes show up even where the text itself is right. Small owning wrappers free
 * what a test made, also when an assertion ends it early. Tables of cases drive the insert, remove
 * and split tests, each row giving the input and the state expected afterwards.
 */
#include "dynstr.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "row_name.hpp"
#include "split_pieces.hpp"

namespace {

constexpr char SAMPLE[] = "this is some text to edit\nthis is the second line\nand this is the third lol";

// Takes len bytes rather than stopping at a zero byte, so a text with zero bytes inside compares
// in full.
std::string text_of(const DynStr& str) { return {str.data, str.len}; }

// Every byte from len up to and including cap is zero.
::testing::AssertionResult zero_past_text(const DynStr& str) {
    // Runs up to cap itself because the buffer holds cap + 1 bytes: with len 5 and cap 5 the one
    // byte looked at is data[5], the terminator.
    for (auto i = str.len; i <= static_cast<std::uint32_t>(str.cap); ++i) {
        if (str.data[i] != '\0') {
            return ::testing::AssertionFailure() << "byte " << i << " past the text is not zero";
        }
    }
    return ::testing::AssertionSuccess();
}

// Owns a string for the length of a test.
struct Owned {
    // Tests change this struct in place, so the destructor frees whatever buffer the last growth
    // left here, not the one first handed in. Copying is deleted since two owners would free the
    // same buffer.
    DynStr str;
    explicit Owned(DynStr made) : str(made) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { static_cast<void>(str_dealloc(&str)); }
};

// Owns the array that a split returns, together with its count, as both are needed to release it.
// The source string is only borrowed during construction.
struct Pieces {
    std::int32_t count = -1;  // declared first: the split fills it in
    DynStr* array = nullptr;
    Pieces(const DynStr& str, char separator) : array(str_split(&str, &count, separator)) {}
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    ~Pieces() { release_pieces(array, count); }
    [[nodiscard]] std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < count; ++i) out.push_back(text_of(array[i]));
        return out;
    }
};

TEST(DynStrConstruct, NewIsEmptyWithRoomForOneByte) {
    Owned s(str_new());
    EXPECT_EQ(s.str.len, 0U);
    EXPECT_EQ(s.str.cap, 1);
    EXPECT_STREQ(to_chars(&s.str), "");
    EXPECT_TRUE(zero_past_text(s.str));
}

TEST(DynStrConstruct, WithCapacityIsZeroFilledAndNegativeCountsAsZero) {
    Owned s(str_with_capacity(7));
    EXPECT_EQ(s.str.len, 0U);
    EXPECT_EQ(s.str.cap, 7);
    EXPECT_TRUE(zero_past_text(s.str));

    // A negative capacity gives the same string as 0, which still has one readable byte for the
    // terminator.
    Owned negative(str_with_capacity(-5));
    EXPECT_EQ(negative.str.len, 0U);
    EXPECT_EQ(negative.str.cap, 0);
    EXPECT_EQ(negative.str.data[0], '\0');
}

TEST(DynStrConstruct, FromCharsIsTight) {
    Owned s(str_from_chars("hello"));
    EXPECT_EQ(s.str.len, 5U);
    EXPECT_EQ(s.str.cap, 5);
    EXPECT_STREQ(to_chars(&s.str), "hello");
    EXPECT_EQ(str_len(&s.str), 5U);

    Owned empty(str_from_chars(""));
    EXPECT_EQ(empty.str.len, 0U);
    EXPECT_EQ(empty.str.cap, 0);
    EXPECT_STREQ(to_chars(&empty.str), "");
}

TEST(DynStrConstruct, FromSliceStopsAtZeroByteButKeepsCount) {
    Owned exact(str_from_slice("abcdef", 3));
    EXPECT_EQ(text_of(exact.str), "abc");
    EXPECT_EQ(exact.str.cap, 3);
    EXPECT_TRUE(zero_past_text(exact.str));

    // The source is only two bytes and its zero: nothing after it is read.
    const char source[] = "ab";
    // Asks for 6 bytes of a 2-byte text: len and cap become 6 all the same, and the four bytes
    // after "ab" are zeros that count as text.
    Owned longer(str_from_slice(source, 6));
    EXPECT_EQ(longer.str.len, 6U);
    EXPECT_EQ(longer.str.cap, 6);
    EXPECT_EQ(text_of(longer.str), std::string("ab\0\0\0\0", 6));
    EXPECT_TRUE(zero_past_text(longer.str));

    Owned negative(str_from_slice("abc", -1));
    EXPECT_EQ(negative.str.len, 0U);
    EXPECT_EQ(negative.str.cap, 0);
}

TEST(DynStrConstruct, DeallocReturnsZeroAndLeavesFields) {
    // Not wrapped in Owned, whose destructor would free the buffer a second time.
    DynStr s = str_from_chars("abc");
    const DynStr before = s;
    EXPECT_EQ(str_dealloc(&s), 0);
    EXPECT_EQ(s.len, before.len);
    EXPECT_EQ(s.cap, before.cap);
    EXPECT_EQ(s.data, before.data);
}

TEST(DynStrPush, GrowsCapacityByExactlyOneWhenFull) {
    Owned s(str_new());
    // A new string has room for one byte, so the first push fits and leaves cap at 1; the second
    // and third each find it full and add one.
    const std::int32_t expected_caps[] = {1, 2, 3};
    const char bytes[] = {'x', 'y', 'z'};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(str_push(&s.str, bytes[i]), 0);
        EXPECT_EQ(s.str.cap, expected_caps[i]) << "after push " << i;
        EXPECT_TRUE(zero_past_text(s.str));
    }
    EXPECT_EQ(s.str.len, 3U);
    EXPECT_STREQ(to_chars(&s.str), "xyz");

    Owned none(str_with_capacity(0));
    EXPECT_EQ(str_push(&none.str, 'a'), 0);
    EXPECT_EQ(none.str.cap, 1);
    EXPECT_STREQ(to_chars(&none.str), "a");
}

TEST(DynStrPop, RemovesLastByteAndZeroesItsPlace) {
    Owned s(str_from_chars("a"));
    EXPECT_EQ(str_pop(&s.str), 'a');
    EXPECT_EQ(s.str.len, 0U);
    EXPECT_EQ(s.str.cap, 1);
    EXPECT_STREQ(to_chars(&s.str), "");
    EXPECT_TRUE(zero_past_text(s.str));

    // Popping an empty string gives a zero byte and changes nothing; len is unsigned and must not
    // wrap below 0.
    EXPECT_EQ(str_pop(&s.str), '\0');
    EXPECT_EQ(s.str.len, 0U);
    EXPECT_EQ(s.str.cap, 1);
}

struct InsertCase {
    const char* name;
    const char* start;
    // Sets whether the insert finds the string full: "ab" with 2 is full and must grow to 3, with
    // 5 it keeps its cap. A capacity below the text's length would grow during the pushes.
    std::int32_t capacity;  // room made before the text is pushed in
    std::int32_t position;
    std::int32_t result;
    const char* text;
    std::int32_t cap;
};

using row_name::PrintTo;

class DynStrInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(DynStrInsert, KeepsInvariantsAndRejectsOutOfRange) {
    const InsertCase& c = GetParam();
    Owned s(str_with_capacity(c.capacity));
    for (const char* byte = c.start; *byte != '\0'; ++byte) ASSERT_EQ(str_push(&s.str, *byte), 0);
    const DynStr before = s.str;

    EXPECT_EQ(str_insert(&s.str, c.position, '#'), c.result);
    EXPECT_EQ(text_of(s.str), c.text);
    EXPECT_EQ(s.str.cap, c.cap);
    EXPECT_TRUE(zero_past_text(s.str));
    // A refusal has to come before any growth: the old buffer must still be in place, not merely
    // hold the same text.
    if (c.result != 0) {
        EXPECT_EQ(s.str.data, before.data) << "a rejected insert moved the buffer";
        EXPECT_EQ(s.str.len, before.len);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, DynStrInsert,
    ::testing::Values(InsertCase{"FullGrowsByOneAndBothBytesMove", "ab", 2, 0, 0, "#ab", 3},
                      InsertCase{"FullGrowsByOneInTheMiddle", "ab", 2, 1, 0, "a#b", 3},
                      InsertCase{"AtTheLengthAppends", "ab", 2, 2, 0, "ab#", 3},
                      InsertCase{"RoomLeftNeedsNoGrowth", "ab", 5, 1, 0, "a#b", 5},
                      InsertCase{"PastTheLengthIsRefused", "ab", 2, 3, -1, "ab", 2},
                      InsertCase{"NegativeIsRefused", "ab", 2, -1, -1, "ab", 2},
                      InsertCase{"EmptyWithoutRoomGrows", "", 0, 0, 0, "#", 1},
                      InsertCase{"PastAnEmptyTextIsRefused", "", 0, 1, -1, "", 0},
                      InsertCase{"MostNegativeIsRefused", "ab", 2, INT32_MIN, -1, "ab", 2}),
    RowName{});

struct RemoveCase {
    const char* name;
    const char* start;
    // Unsigned, unlike the position of an insert, so the largest value stands where a negative one
    // would.
    std::uint32_t position;
    std::int32_t result;
    const char* text;
};

class DynStrRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(DynStrRemove, KeepsCapacityAndZeroesFreedByte) {
    const RemoveCase& c = GetParam();
    // Made tight, so cap equals the starting length. Removing position 1 of "abc" leaves "ac" with
    // len 2 and cap 3, and the zero check then covers bytes 2 and 3.
    Owned s(str_from_chars(c.start));
    const DynStr before = s.str;

    EXPECT_EQ(str_remove(&s.str, c.position), c.result);
    EXPECT_EQ(text_of(s.str), c.text);
    EXPECT_EQ(s.str.cap, before.cap);
    EXPECT_EQ(s.str.data, before.data);
    EXPECT_TRUE(zero_past_text(s.str));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, DynStrRemove,
    ::testing::Values(RemoveCase{"FirstByte", "abc", 0, 0, "bc"}, RemoveCase{"MiddleByte", "abc", 1, 0, "ac"},
                      RemoveCase{"LastByte", "abc", 2, 0, "ab"},
                      RemoveCase{"AtTheLengthIsRefused", "abc", 3, -1, "abc"},
                      RemoveCase{"LargestPositionIsRefused", "abc", UINT32_MAX, -1, "abc"},
                      RemoveCase{"EmptyTextIsRefused", "", 0, -1, ""},
                      RemoveCase{"PastAnEmptyTextIsRefused", "", 1, -1, ""}),
    RowName{});

TEST(DynStrLimit, RefusesToGrowPastTheLongestText) {
    // Only the length is looked at before the refusal, so a small buffer
    // stands in for a text of the longest length.
    char buffer[4] = {'a', 'b', '\0', '\0'};
    // Its data is an array on the stack, so it must never be freed or reallocated, and Owned would
    // be wrong here.
    DynStr full{STR_MAX_LEN, static_cast<std::int32_t>(STR_MAX_LEN), buffer};
    EXPECT_EQ(str_insert(&full, 0, 'x'), -1);
    // Inserting at the length is otherwise a valid append, so this refusal can only come from the
    // length limit, not from the position.
    EXPECT_EQ(str_insert(&full, static_cast<std::int32_t>(STR_MAX_LEN), 'x'), -1);
    EXPECT_EQ(str_push(&full, 'x'), -1);
    EXPECT_EQ(full.len, STR_MAX_LEN);
    EXPECT_EQ(full.cap, static_cast<std::int32_t>(STR_MAX_LEN));
    EXPECT_EQ(full.data, buffer);
    EXPECT_STREQ(buffer, "ab");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
constexpr bool ADDRESS_SANITIZER = __has_feature(address_sanitizer);
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// Exits 0 when a string larger than the capped address space is refused.
[[noreturn]] void make_string_beyond_memory() {
    // 1 GiB, while the string asked for needs about 2 GiB, so the allocation cannot succeed
    // however much memory the machine has.
    constexpr rlim_t ADDRESS_SPACE_LIMIT = rlim_t{1} << 30;
    const rlimit cap{ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT};
    // The limit holds for the whole process from here on, so this function has to run in a process
    // of its own.
    setrlimit(RLIMIT_AS, &cap);
    try {
        DynStr huge = str_with_capacity(INT32_MAX);
        static_cast<void>(str_dealloc(&huge));
    } catch (const std::bad_alloc&) {
        _exit(0);
    }
    // Reached only when the allocation succeeded, so that the test sees a different exit code.
    _exit(1);
}

TEST(DynStrLimit, ExhaustedMemoryThrowsBadAlloc) {
    if (ADDRESS_SANITIZER) {
        GTEST_SKIP() << "the sanitizer's allocator ends the process instead of failing an allocation";
    }
    // EXPECT_EXIT runs the call in a child process, which keeps the lowered limit and the exit
    // away from the other tests.
    EXPECT_EXIT(make_string_beyond_memory(), ::testing::ExitedWithCode(0), "");
}

struct SplitCase {
    std::string name;
    std::string text;  // may hold a zero byte: the split stops there
    char separator;
    std::vector<std::string> pieces;
};

class DynStrSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DynStrSplit, DropsEmptyPiecesAndStopsAtZeroByte) {
    const SplitCase& c = GetParam();
    Owned s(str_new());
    // Pushed byte by byte with the std::string's own length, since building from a C string would
    // end at the first zero byte and lose what follows it.
    for (const char byte : c.text) ASSERT_EQ(str_push(&s.str, byte), 0);
    const std::string before = text_of(s.str);

    Pieces pieces(s.str, c.separator);
    // Stops before texts() would read through a null array. Where no pieces are expected, the
    // pointer may be null or not.
    if (!c.pieces.empty()) {
        ASSERT_NE(pieces.array, nullptr);
    }
    EXPECT_EQ(pieces.count, static_cast<std::int32_t>(c.pieces.size()));
    EXPECT_EQ(pieces.texts(), c.pieces);
    for (std::int32_t i = 0; i < pieces.count; ++i) {
        // Each piece is a tight string with its own terminator: "cd" has len 2 and cap 2.
        EXPECT_EQ(pieces.array[i].cap, static_cast<std::int32_t>(pieces.array[i].len));
        EXPECT_TRUE(zero_past_text(pieces.array[i]));
    }
    EXPECT_EQ(text_of(s.str), before) << "the split changed its source";
}

// Rows with a zero byte give std::string an explicit length, as it would otherwise stop there
// itself. In "StopsAtZeroByte" the 11 bytes include "ef\ngh" after the zero byte, and none of it
// may appear among the pieces.
INSTANTIATE_TEST_SUITE_P(
    Texts, DynStrSplit,
    ::testing::Values(
        SplitCase{"Sample",
                  SAMPLE,
                  '\n',
                  {"this is some text to edit", "this is the second line", "and this is the third lol"}},
        SplitCase{"BlankLineVanishes", "a\n\nb", '\n', {"a", "b"}},
        SplitCase{"SeparatorsAtEnds", "\nab\n", '\n', {"ab"}},
        SplitCase{"RunsAtEnds", "\n\n\nx\n\n", '\n', {"x"}}, SplitCase{"SeparatorsOnly", "\n\n\n", '\n', {}},
        SplitCase{"Empty", "", '\n', {}}, SplitCase{"NoSeparator", "abc", '\n', {"abc"}},
        SplitCase{"OtherSeparator", "a,b,,c", ',', {"a", "b", "c"}},
        SplitCase{"ZeroSeparatorGivesWholeText", "ab\ncd", '\0', {"ab\ncd"}},
        SplitCase{"ZeroSeparatorOnEmptyText", "", '\0', {}},
        SplitCase{"StopsAtZeroByte", std::string("ab\ncd\0ef\ngh", 11), '\n', {"ab", "cd"}},
        SplitCase{"LeadingZeroByte", std::string("\0ab", 3), '\n', {}},
        // char is signed: bytes from 0x80 on are below every separator, as tabs are below a line feed.
        SplitCase{"HighBytes",
                  "\xc3\xa9t\xc3\xa9\n\xe2\x82\xac\n\xff",
                  '\n',
                  {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac", "\xff"}},
        SplitCase{"BytesBelowTheSeparator", "\ta\tb\n\x01\n\tc", '\n', {"\ta\tb", "\x01", "\tc"}},
        SplitCase{"BytesBelowOtherSeparator", "a b,\xc3\xa9 ,c", ',', {"a b", "\xc3\xa9 ", "c"}}),
    RowName{});

TEST(DynStrSplit, LinesSplitsAtLineFeeds) {
    Owned s(str_from_chars("one\ntwo"));
    std::int32_t count = -1;
    DynStr* lines = str_lines(&s.str, &count);
    // Has to be an ASSERT, as the next lines index two elements.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(text_of(lines[0]), "one");
    EXPECT_EQ(text_of(lines[1]), "two");
    release_pieces(lines, count);
}

TEST(DynStrSplit, EmptyResultCanBeGrownLikeAnyArray) {
    Owned s(str_from_chars(""));
    std::int32_t count = -1;
    DynStr* lines = str_lines(&s.str, &count);
    EXPECT_EQ(count, 0);
    // realloc accepts only null or a block from the malloc family, so an empty result must be one
    // of these. It takes over the old block, which is why only grown is freed and release_pieces
    // is not called.
    auto* grown = static_cast<DynStr*>(std::realloc(lines, sizeof(DynStr)));
    ASSERT_NE(grown, nullptr);
    std::free(grown);
}

}  // namespace
