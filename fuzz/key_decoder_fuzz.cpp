// Fuzzes the key decoder with bytes in reads, some after a pause, under one
// of a few descriptions' names, and checks what must hold whatever the bytes:
// - every key is a byte, Escape, a named key's code or the unnamed key, and
//   there are never more keys than bytes;
// - the decoder has room for more bytes whenever it has no key ready;
// - a key decided from the first bytes of some is the key that more bytes,
//   or a pause after them, decide too: it never waits for what it has;
// - with more may come false, the bytes always make a key;
// - bytes between pauses read as the same keys however the reads cut them.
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
// sequences, begin with other bytes, take a control sequence's start or
// go on past a named key (HP 262x, Q310-vip-H, vi300).
[[nodiscard]] KeyNames names_for(std::uint8_t choice) {
    const std::vector<NamedKey> xterm = {{"\033OA", UP},      {"\033[A", UP},    {"\033[3~", F1},
                                         {"\177", BACKSPACE}, {"\033[<", MOUSE}, {"\033[M", MOUSE},
                                         {"\033OP", F1},      {"\033Oq", F1}};
    const std::vector<NamedKey> others = {{"\033A", UP},
                                          {"\001@\r", F1},
                                          {"\233A", UP},
                                          {"\b", BACKSPACE},
                                          {"\033[M", F1},
                                          {"\033O", F1},
                                          {"\033OP9", UP},
                                          {"\033P", F1},
                                          {"\033[8u\027", F1},
                                          {"\033[[", UP},
                                          {"\032", F1},
                                          {"\033p\r", F1},
                                          {"\033H", UP},
                                          {"\033H\033A", F1},
                                          {"\033_A\033\\", F1},
                                          {"\033[^\037", MOUSE},
                                          {std::string_view("\0H", 2), UP}};
    return key_names_from(choice % 2 == 0 ? xterm : others, BACKSPACE, MOUSE);
}

[[nodiscard]] bool is_key(std::int32_t key) {
    return (key >= 0 && key <= LAST_BYTE) || key == UNNAMED_KEY || key == UP || key == BACKSPACE ||
           key == F1 || key == MOUSE;
}

[[nodiscard]] std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

struct Read {
    bool after_pause;
    std::string bytes;
};

// The reader's way: each read held as far as there is room, its keys taken
// while more may come, and at a pause (and at the end) the rest decided.
[[nodiscard]] std::vector<std::int32_t> read_as_the_reader(const KeyNames& names,
                                                           const std::vector<Read>& reads) {
    KeyDecoder decoder = key_decoder(names);
    std::vector<std::int32_t> keys;
    const auto take_keys = [&](bool more_may_come) {
        for (std::int32_t key = next_key(&decoder, more_may_come); key != NO_KEY;
             key = next_key(&decoder, more_may_come)) {
            if (!is_key(key)) fail(stderr, "a key that is none: " + std::to_string(key));
            keys.push_back(key);
        }
    };
    for (const Read& read : reads) {
        if (read.after_pause) take_keys(false);
        std::span<const unsigned char> batch = bytes_of(read.bytes);
        while (!batch.empty()) {
            take_keys(true);
            const std::size_t room = decoder_room(decoder);
            if (room == 0) fail(stderr, "no room while no key is ready");
            hold_input(&decoder, batch.first(std::min(room, batch.size())));
            batch = batch.subspan(std::min(room, batch.size()));
        }
        take_keys(true);
    }
    take_keys(false);
    if (key_pending(decoder)) fail(stderr, "a key left pending at the end");
    return keys;
}

// A key decided from the first bytes stays decided as more come.
void check_cuts(const KeyNames& names, const std::string& piece) {
    const std::span<const unsigned char> all = bytes_of(piece);
    if (all.empty()) return;
    const std::optional<DecodedKey> last = decode_key(names, all, false);
    if (!last || last->length == 0 || last->length > all.size()) fail(stderr, "no key at a pause");
    for (std::size_t cut = 1; cut <= all.size(); ++cut) {
        const std::optional<DecodedKey> early = decode_key(names, all.first(cut), true);
        if (!early) continue;
        if (early->length == 0 || early->length > cut) fail(stderr, "a key longer than its bytes");
        const std::optional<DecodedKey> later = decode_key(names, all, true);
        if (!later || later->code != early->code || later->length != early->length ||
            last->code != early->code || last->length != early->length)
            fail(stderr, "a key that more bytes decide otherwise");
    }
}

}  // namespace

// Input: the names (even: xterm's), then reads: a byte whose lowest bit
// puts a pause before the read, a length (1 to 16), that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader input(std::span(data, size));
    const KeyNames names = names_for(input.byte());
    std::vector<Read> reads;
    std::vector<std::string> pieces;
    std::size_t bytes = 0;
    while (!input.empty()) {
        const bool after_pause = (input.byte() & 1U) != 0;
        reads.push_back({after_pause, input.text(1 + input.byte() % 16)});
        if (pieces.empty() || after_pause) pieces.emplace_back();
        pieces.back() += reads.back().bytes;
        bytes += reads.back().bytes.size();
    }
    const std::vector<std::int32_t> keys = read_as_the_reader(names, reads);
    if (keys.size() > bytes) fail(stderr, "more keys than bytes");
    DecodingFaults faults;
    if (decoded_pieces(names, pieces, WHOLE_PIECES, &faults) != keys || faults.room_lost)
        fail(stderr, "reads between pauses read otherwise than one read");
    if (decoded_pieces(names, pieces, 1, &faults) != keys || faults.room_lost)
        fail(stderr, "reads of one byte read otherwise than one read");
    for (const std::string& piece : pieces) check_cuts(names, piece);
    return 0;
}
