// Fuzzes the key decoder with bytes in writes at chosen times, under one of
// a few descriptions' names, and checks what must hold whatever the bytes:
// - every key is a byte, Escape, a named key's code or the unnamed key, and
//   there are never more keys than bytes;
// - a call decides no more keys than the decoder has room for;
// - deciding at a deadline leaves no key begun, or one with a later deadline;
// - bytes that all arrive within the delay of the first decode as if they
//   had come in one write: only the delay, not how writes split, ends a key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoded_writes.hpp"
#include "fuzz_input.hpp"
#include "main_key_decoder.hpp"

namespace {

constexpr std::int32_t UP = 0x103;
constexpr std::int32_t BACKSPACE = 0x107;
constexpr std::int32_t F1 = 0x109;
constexpr std::int32_t MOUSE = 0x199;

// An xterm's names, and names of older terminals whose keys are no control
// sequences, begin with other bytes, or take a control sequence's start.
[[nodiscard]] KeyNames names_for(std::uint8_t choice) {
    const std::vector<NamedKey> xterm = {{"\033OA", UP},      {"\033[A", UP},    {"\033[3~", F1},
                                         {"\177", BACKSPACE}, {"\033[<", MOUSE}, {"\033[M", MOUSE},
                                         {"\033OP", F1}};
    const std::vector<NamedKey> others = {{"\033A", UP},     {"\001@\r", F1}, {"\233A", UP},
                                          {"\b", BACKSPACE}, {"\033[M", F1},  {"\033O", F1},
                                          {"\033OP9", UP},   {"\033P", F1},   {"\033[8u\027", F1},
                                          {"\033[[", UP},    {"\032", F1}};
    return key_names_from(choice % 2 == 0 ? xterm : others, BACKSPACE, MOUSE);
}

[[nodiscard]] bool is_key(std::int32_t key) {
    return (key >= 0 && key <= LAST_BYTE) || key == UNNAMED_KEY || key == UP || key == BACKSPACE ||
           key == F1 || key == MOUSE;
}

[[nodiscard]] std::vector<std::int32_t> decode(std::uint8_t names, Millis delay,
                                               const std::vector<Write>& writes) {
    DecodingFaults faults;
    std::vector<std::int32_t> keys = decoded_writes(names_for(names), delay, writes, &faults);
    if (faults.room_filled) fail(stderr, "more keys decided than there is room for");
    if (faults.deadline_stood_still) fail(stderr, "a deadline that does not move on");
    for (const std::int32_t key : keys) {
        if (!is_key(key)) fail(stderr, "a key that is none: " + std::to_string(key));
    }
    return keys;
}

}  // namespace

// Input: the names (even: xterm's), the delay (1 to 64 ms), then writes:
// a gap since the one before (ms), a length (1 to 16), that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader input(std::span(data, size));
    const std::uint8_t names = input.byte();
    const Millis delay = 1 + input.byte() % 64;
    std::vector<Write> writes;
    std::string all;
    Millis at = 0;
    while (!input.empty()) {
        at += input.byte();
        writes.push_back({at, input.text(1 + input.byte() % 16)});
        all += writes.back().bytes;
    }
    const std::vector<std::int32_t> keys = decode(names, delay, writes);
    if (keys.size() > all.size()) fail(stderr, "more keys than bytes");
    if (writes.empty() || writes.back().at >= delay) return 0;
    if (keys != decode(names, delay, {{0, all}}))
        fail(stderr, "writes within the delay read otherwise than one write");
    return 0;
}
