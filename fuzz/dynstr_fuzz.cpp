// Drives one DynStr through a sequence of operations decoded from the input and
// checks it after every step against a plain std::string and the buffer rules:
// len <= cap, zeros from len through cap, growth by exactly one byte only when
// a full string gains a byte, and rejected positions changing nothing.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dynstr.hpp"
#include "fuzz_input.hpp"
#include "split_pieces.hpp"

namespace {

// Short texts keep every step cheap; growth one byte at a time is exercised
// just as well on 100 bytes as on 100000.
constexpr std::size_t MAX_SOURCE_BYTES = 128;
// Used as a modulus, so one run pushes 0 to 31 bytes.
constexpr std::size_t MAX_PUSH_RUN = 32;

// The text never outgrows cap, because push and insert raise cap by one whenever they add a byte
// to a full text.
struct Model {
    std::string text;  // may hold zero bytes
    // Counts text bytes only; the buffer holds one more for the closing zero.
    std::uint32_t cap;
};

// What a string looked like before a step, to prove that a rejected step changed nothing.
struct Snapshot {
    std::uint32_t len;
    std::int32_t cap;
    // Kept only as an address, to notice a moved buffer; the bytes themselves are copied into
    // buffer.
    const char* data;
    std::string buffer;  // all cap + 1 bytes
};

[[nodiscard]] Snapshot snapshot(const DynStr& str) {
    // The sum is done in std::size_t, so the extra byte cannot wrap a 32-bit value. The cap must
    // not be negative here, which expect_matches has already checked after the previous step.
    const auto size = std::size_t{static_cast<std::uint32_t>(str.cap)} + 1;
    // The explicit size matters: without it the copy would end at the first zero byte, and text
    // may hold zeros.
    return Snapshot{str.len, str.cap, str.data, std::string(str.data, size)};
}

void expect_unchanged(const DynStr& str, const Snapshot& before, const char* step) {
    // Comparing cap first guarantees that the buffer still spans before.buffer.size() bytes when
    // they are read. A reallocation counts as a change even if the bytes are equal.
    if (str.len != before.len || str.cap != before.cap || str.data != before.data ||
        std::string_view(str.data, before.buffer.size()) != before.buffer) {
        fail(stderr, std::string(step) + " changed the string");
    }
}

// The order of checks matters: len and cap are settled first, because the later reads of the
// buffer rely on them.
void expect_matches(const DynStr& str, const Model& model, const char* step) {
    const std::string where = std::string(" after ") + step;
    if (str.cap < 0 || str.len > static_cast<std::uint32_t>(str.cap)) {
        fail(stderr, "len > cap" + where);
    }
    if (static_cast<std::uint32_t>(str.cap) != model.cap) {
        fail(stderr, "cap " + std::to_string(str.cap) + ", expected " + std::to_string(model.cap) + where);
    }
    if (str.len != model.text.size() || std::string_view(str.data, str.len) != model.text) {
        fail(stderr, "text differs" + where);
    }
    // Runs through index cap itself, so the closing zero is covered: with len 3 and cap 5 it reads
    // bytes 3, 4 and 5.
    for (std::uint32_t i = str.len; i <= model.cap; ++i) {
        if (str.data[i] != '\0') {
            fail(stderr, "nonzero byte at " + std::to_string(i) + " past the text" + where);
        }
    }
    // to_chars has to hand out the string's own buffer, so a copy with equal bytes would be
    // reported.
    if (str_len(&str) != str.len || to_chars(&str) != str.data) {
        fail(stderr, "str_len or to_chars disagrees with the record" + where);
    }
}

// Pieces are the maximal runs without the separator in the text before its first zero byte.
[[nodiscard]] std::vector<std::string> model_split(std::string_view text, char separator) {
    // Without a zero byte find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> pieces;
    std::string piece;
    for (const char byte : text) {
        if (byte != separator) {
            // Empty pieces are dropped, so leading, trailing and doubled separators add nothing:
            // ",,a,,b," split at ',' gives "a" and "b".
            piece.push_back(byte);
        } else if (!piece.empty()) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    // The last piece has no separator after it to push it.
    if (!piece.empty()) {
        pieces.push_back(piece);
    }
    return pieces;
}

void check_split(const DynStr& str, const Model& model, bool as_lines, char separator) {
    const Snapshot before = snapshot(str);
    // Starts at an impossible count, so a call that never writes it is caught below.
    std::int32_t count = -1;
    DynStr* pieces = as_lines ? str_lines(&str, &count) : str_split(&str, &count, separator);
    const char* step = as_lines ? "str_lines" : "str_split";
    expect_unchanged(str, before, step);
    const std::vector<std::string> expected = model_split(model.text, as_lines ? '\n' : separator);
    // Checked before the loop, which indexes pieces by the expected count. When no piece is
    // expected, the loop reads nothing through the pointer.
    if (count < 0 || static_cast<std::size_t>(count) != expected.size()) {
        fail(stderr, std::string(step) + " gave " + std::to_string(count) + " pieces, expected " +
                         std::to_string(expected.size()));
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const DynStr& piece = pieces[i];
        // Each piece must be exactly full, with cap equal to len and a zero byte right after the
        // text.
        if (piece.len != expected[i].size() || static_cast<std::uint32_t>(piece.cap) != piece.len ||
            std::string_view(piece.data, piece.len) != expected[i] || piece.data[piece.len] != '\0') {
            fail(stderr, std::string(step) + " piece " + std::to_string(i) + " differs");
        }
    }
    // The pieces belong to the caller, so they are released once the comparison is over.
    release_pieces(pieces, count);
}

// Positions 0 to len + 1 are common; the rest name the edges that must be refused.
[[nodiscard]] std::uint32_t decode_position(ByteReader& input, std::uint32_t len) {
    // The 16 choices from 0xF0 to 0xFF index the 16 entries of the table below.
    constexpr std::uint8_t FIRST_SPECIAL = 0xF0;
    const std::uint8_t choice = input.byte();
    if (choice < FIRST_SPECIAL) {
        // With len 3 this gives 0 to 4: insert accepts 0 to 3, remove accepts 0 to 2, and 4 is
        // refused by both.
        return choice % (len + 2);
    }
    // The arithmetic is unsigned and may wrap. Some entries can be valid: len is where insert
    // appends, and len - 1 is the last byte of a text that is not empty.
    const std::array<std::uint32_t, 16> specials = {
        len,
        len + 1,
        len + 2,
        len + 1000,
        0xFFFF'FFFFU,  // -1
        0xFFFF'FFFEU,  // -2
        0x8000'0000U,  // the most negative 32-bit number
        0x7FFF'FFFFU,
        STR_MAX_LEN + 1,
        len == 0 ? 0U : len - 1,
        0,
        1,
        0xFFFF'FFFFU - len,
        len * 2 + 1,
        0x1'0000U,
        0xFFFF'0000U,
    };
    return specials[static_cast<std::size_t>(choice - FIRST_SPECIAL)];
}

// Makes a fresh string by one of the four constructors, with the model it must match.
[[nodiscard]] DynStr construct(ByteReader& input, Model& model) {
    switch (input.byte() % 4) {
        case 0:
            // A new string already has room for one byte, so its first push must not grow it.
            model = Model{"", 1};
            return str_new();
        case 1: {
            // The byte is read as signed, giving -128 to 127. A negative capacity must act as
            // zero: byte 0xFE asks for -2 and the model expects cap 0.
            const auto capacity = std::int32_t{static_cast<std::int8_t>(input.byte())};
            model = Model{"", static_cast<std::uint32_t>(std::max(capacity, 0))};
            return str_with_capacity(capacity);
        }
        case 2: {
            const std::string source = input.text(input.byte() % MAX_SOURCE_BYTES);
            // May run past the source's bytes: reading must stop at the zero byte after them.
            const std::int32_t count = static_cast<std::int32_t>(source.size()) +
                                       std::int32_t{static_cast<std::int8_t>(input.byte())};
            const auto room = static_cast<std::size_t>(std::max(count, 0));
            std::string text = source.substr(0, std::min(room, source.find('\0')));
            // The length is the requested count, not the number of bytes copied. Source "ab" with
            // an extra byte of 3 gives count 5, so the text is "ab" and three zeros, with len and
            // cap 5. An extra of -3 gives count -1 and an empty string.
            text.resize(room, '\0');
            model = Model{text, static_cast<std::uint32_t>(room)};
            return str_from_slice(source.c_str(), count);
        }
        default: {
            const std::string source = input.text(input.byte() % MAX_SOURCE_BYTES);
            // The string is passed without a length, so a zero byte inside the source ends it.
            const std::string text = source.substr(0, source.find('\0'));
            model = Model{text, static_cast<std::uint32_t>(text.size())};
            return str_from_chars(source.c_str());
        }
    }
}

void push(DynStr& str, Model& model, char byte) {
    const char* before_data = str.data;
    // Taken before the model gains the byte; afterwards the comparison would no longer tell
    // whether there was room.
    const bool full = model.text.size() == model.cap;
    if (str_push(&str, byte) != 0) {
        fail(stderr, "str_push refused a byte");
    }
    model.text.push_back(byte);
    // A full string may move or stay in place, so the address is checked only when there was room.
    if (full) {
        ++model.cap;
    } else if (str.data != before_data) {
        fail(stderr, "str_push moved a buffer that had room");
    }
    expect_matches(str, model, "str_push");
}

void pop(DynStr& str, Model& model) {
    const char* before_data = str.data;
    // Popping an empty string gives a zero byte, the same as popping a stored zero; the length
    // check in expect_matches tells the two apart.
    const char expected = model.text.empty() ? '\0' : model.text.back();
    const char got = str_pop(&str);
    if (!model.text.empty()) {
        model.text.pop_back();
    }
    if (got != expected || str.data != before_data) {
        fail(stderr, "str_pop returned the wrong byte or moved the buffer");
    }
    // The model's cap is left alone, so a pop that shrinks the capacity is reported.
    expect_matches(str, model, "str_pop");
}

void insert(DynStr& str, Model& model, std::uint32_t position, char byte) {
    const Snapshot before = snapshot(str);
    // The position goes in as a signed number, so 0xFFFFFFFF arrives as -1. The model keeps it
    // unsigned, where it exceeds the length of these short texts and must be refused.
    const std::int32_t result = str_insert(&str, static_cast<std::int32_t>(position), byte);
    if (position > model.text.size()) {
        if (result != -1) {
            fail(stderr, "str_insert accepted position " + std::to_string(position));
        }
        expect_unchanged(str, before, "a refused str_insert");
        return;
    }
    if (result != 0) {
        fail(stderr, "str_insert refused position " + std::to_string(position));
    }
    // Still the state before the insert, since the model has not been edited yet.
    const bool full = model.text.size() == model.cap;
    model.text.insert(model.text.begin() + static_cast<std::ptrdiff_t>(position), byte);
    if (full) {
        ++model.cap;
    } else if (str.data != before.data) {
        fail(stderr, "str_insert moved a buffer that had room");
    }
    expect_matches(str, model, "str_insert");
}

void remove(DynStr& str, Model& model, std::uint32_t position) {
    const Snapshot before = snapshot(str);
    const std::int32_t result = str_remove(&str, position);
    // Unlike insert, a position equal to the length is refused, because no byte stands there. This
    // also refuses every position on an empty string.
    if (position >= model.text.size()) {
        if (result != -1) {
            fail(stderr, "str_remove accepted position " + std::to_string(position));
        }
        expect_unchanged(str, before, "a refused str_remove");
        return;
    }
    if (result != 0 || str.data != before.data) {
        fail(stderr, "str_remove refused position " + std::to_string(position) + " or moved the buffer");
    }
    model.text.erase(position, 1);
    expect_matches(str, model, "str_remove");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader input(std::span(data, size));
    // A placeholder that construct overwrites.
    Model model{"", 0};
    DynStr str = construct(input, model);
    expect_matches(str, model, "construction");
    while (!input.empty()) {
        switch (input.byte() % 8) {
            case 0:
                push(str, model, static_cast<char>(input.byte()));
                break;
            case 1: {
                const std::size_t run = input.byte() % MAX_PUSH_RUN;
                const auto byte = static_cast<char>(input.byte());
                // Each push is checked on its own. From cap 1 and an empty text, a run of 5 fills
                // the free byte and then grows cap four times, to 5.
                for (std::size_t i = 0; i < run; ++i) {
                    push(str, model, byte);
                }
                break;
            }
            case 2:
                pop(str, model);
                break;
            case 3: {
                // Decoded in its own statement because C++ leaves the order of argument evaluation
                // open, and the same input must always decode to the same steps.
                const std::uint32_t position = decode_position(input, str.len);
                insert(str, model, position, static_cast<char>(input.byte()));
                break;
            }
            case 4:
                remove(str, model, decode_position(input, str.len));
                break;
            case 5:
                check_split(str, model, false, static_cast<char>(input.byte()));
                break;
            case 6:
                check_split(str, model, true, '\n');
                break;
            default:
                // The old buffer has to be released before str is overwritten, or its only pointer
                // would be lost.
                if (str_dealloc(&str) != 0) {
                    fail(stderr, "str_dealloc returned nonzero");
                }
                // Replaces the model together with the string, so the two start in step again.
                str = construct(input, model);
                expect_matches(str, model, "construction");
                break;
        }
    }
    // Frees whichever string is current, so that memory does not pile up over the many inputs run
    // in one process.
    if (str_dealloc(&str) != 0) {
        fail(stderr, "str_dealloc returned nonzero");
    }
    return 0;
}
