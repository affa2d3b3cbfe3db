#include "main_key_decoder.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace {

constexpr unsigned char ESCAPE = 0x1B;

[[nodiscard]] std::string_view sequence_of(const KeptKey& key) { return {key.bytes.data(), key.size}; }

[[nodiscard]] std::string_view text_of(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Where a sequence is, or would be, among the kept keys.
[[nodiscard]] std::size_t place_of(const KeyNames& names, std::string_view bytes) {
    const auto first = names.keys.begin();
    const auto kept =
        std::lower_bound(first, first + static_cast<std::ptrdiff_t>(names.count), bytes,
                         [](const KeptKey& key, std::string_view b) { return sequence_of(key) < b; });
    return static_cast<std::size_t>(kept - first);
}

// The code that the description names the bytes with, if it does.
[[nodiscard]] std::optional<std::int32_t> code_named(const KeyNames& names, std::string_view bytes) {
    const std::size_t at = place_of(names, bytes);
    if (at < names.count && sequence_of(names.keys[at]) == bytes) {
        return names.keys[at].code;
    }
    return std::nullopt;
}

// Keeps a key in its place by its sequence, unless its sequence has a name already.
void keep_key(KeyNames* names, const NamedKey& key) {
    const std::size_t at = place_of(*names, key.sequence);
    if (names->count == names->keys.size() ||
        (at < names->count && sequence_of(names->keys[at]) == key.sequence)) {
        return;
    }
    const auto place = names->keys.begin() + static_cast<std::ptrdiff_t>(at);
    std::copy_backward(place, names->keys.begin() + static_cast<std::ptrdiff_t>(names->count),
                       names->keys.begin() + static_cast<std::ptrdiff_t>(names->count + 1));
    place->size = static_cast<std::uint8_t>(key.sequence.size());
    std::copy(key.sequence.begin(), key.sequence.end(), place->bytes.begin());
    place->code = key.code;
    ++names->count;
}

// How far the bytes go along the named keys.
struct NameWalk {
    std::size_t matched;  // the longest start of the bytes that begins a named key, or is one
    std::size_t named;    // the longest of those starts that is a named key, but the mouse's; 0: none
    std::int32_t code;    // that key's code
    std::size_t mouse;    // the length of the mouse's key, where the bytes begin with it; 0: not
    bool open;            // all the bytes begin a longer named key
};

// The kept keys are sorted, so those that begin with the bytes walked so far
// are a range, narrowed byte by byte; the key of just those bytes comes first.
[[nodiscard]] NameWalk walk_names(const KeyNames& names, std::span<const unsigned char> bytes) {
    NameWalk walk{0, 0, 0, 0, false};
    const KeptKey* low = names.keys.data();
    const KeptKey* high = low + names.count;
    const std::size_t most = std::min(bytes.size(), HELD_MAX);
    for (std::size_t at = 0; at < most; ++at) {
        if (low != high && low->size == at) {
            ++low;
        }
        const unsigned char byte = bytes[at];
        const auto byte_at = [at](const KeptKey& key) { return static_cast<unsigned char>(key.bytes[at]); };
        low = std::partition_point(low, high, [&](const KeptKey& key) { return byte_at(key) < byte; });
        high = std::partition_point(low, high, [&](const KeptKey& key) { return byte_at(key) == byte; });
        if (low == high) {
            return walk;
        }
        walk.matched = at + 1;
        if (low->size == at + 1 && low->code == names.mouse_code) {
            walk.mouse = at + 1;
        } else if (low->size == at + 1) {
            walk.named = at + 1;
            walk.code = low->code;
        }
    }
    const std::ptrdiff_t longer = (high - low) - (low != high && low->size == most ? 1 : 0);
    walk.open = longer > 0;  // past HELD_MAX bytes no key is longer
    return walk;
}

// A sequence of the grammar, of `length` bytes: an Escape alone, or the key
// the description names it, or one of our own.
[[nodiscard]] DecodedKey sequence_key(const KeyNames& names, std::span<const unsigned char> bytes,
                                      std::size_t length) {
    if (length == 1) {
        return {ESCAPE_KEY, 1};
    }
    return {code_named(names, text_of(bytes.first(length))).value_or(UNNAMED_KEY), length};
}

// The longest named key of the walked bytes, the mouse's too: where no
// report follows, the mouse's key is a key like any other.
[[nodiscard]] std::optional<DecodedKey> longest_named(const KeyNames& names, const NameWalk& walk) {
    if (walk.mouse > walk.named) {
        return DecodedKey{names.mouse_code, walk.mouse};
    }
    return walk.named != 0 ? std::optional(DecodedKey{walk.code, walk.named}) : std::nullopt;
}

}  // namespace

KeyNames key_names_from(std::span<const NamedKey> keys, std::int32_t backspace_code,
                        std::int32_t mouse_code) {
    KeyNames names{{}, 0, mouse_code, true, {}};
    for (const NamedKey& key : keys) {
        const bool single_byte = key.sequence.size() == 1;
        if (key.sequence.empty() || key.sequence.size() > HELD_MAX ||
            (single_byte && key.code != backspace_code)) {
            continue;
        }
        if (key.sequence == "\033[M" && key.code != mouse_code) {
            names.x10_mouse = false;
        }
        keep_key(&names, key);
    }
    for (std::size_t byte = 0; byte < names.byte_keys.size(); ++byte) {
        const auto alone = static_cast<unsigned char>(byte);
        const NameWalk walk = walk_names(names, std::span(&alone, 1));
        names.byte_keys[byte] =
            walk.open ? BEGINS_NAMED_KEY : (walk.named != 0 ? walk.code : static_cast<std::int32_t>(byte));
    }
    return names;
}

std::size_t named_key_count(const KeyNames& names) { return names.count; }

NamedKey named_key(const KeyNames& names, std::size_t index) {
    return {sequence_of(names.keys[index]), names.keys[index].code};
}

// The one decision. Named keys and the grammar read the bytes side by side:
// a named key that no longer one can follow is taken at once, whatever the
// grammar would read on; where the grammar ended before the named keys'
// walk did, the longer of its reading and the longest named key wins; where
// the walk ended first, the named keys are out of play (but for one of just
// the bytes walked) and the grammar reads on.
std::optional<DecodedKey> decode_key(const KeyNames& names, std::span<const unsigned char> waiting,
                                     bool more_may_come) {
    const unsigned char first = waiting.front();
    const std::int32_t alone = names.byte_keys[first];
    if (alone != BEGINS_NAMED_KEY && first != ESCAPE) {
        return DecodedKey{alone, 1};
    }
    const NameWalk walk = walk_names(names, waiting);
    if (walk.open && more_may_come) {
        return std::nullopt;
    }
    if (walk.named != 0 && walk.named == walk.matched) {
        return DecodedKey{walk.code, walk.named};
    }
    if (first != ESCAPE) {
        return longest_named(names, walk).value_or(DecodedKey{first, 1});  // no report follows
    }
    SequenceScan scan = sequence_scan(names.x10_mouse);
    const SequenceReading walked = scan_sequence(&scan, waiting.first(walk.matched));
    if (walked.end != SequenceEnd::open) {
        const std::optional<DecodedKey> named = longest_named(names, walk);
        return named && named->length > walked.length ? *named : sequence_key(names, waiting, walked.length);
    }
    const SequenceReading read = scan_sequence(&scan, waiting.subspan(walk.matched));
    if (read.end != SequenceEnd::open) {
        return sequence_key(names, waiting, read.length);
    }
    if (more_may_come) {
        return std::nullopt;
    }
    return sequence_key(names, waiting, cut_length(read));
}

namespace {

[[nodiscard]] std::span<const unsigned char> held_bytes(const KeyDecoder* decoder) {
    return std::span(decoder->held).subspan(decoder->first, decoder->end - decoder->first);
}

// A key of `length` held bytes taken.
[[nodiscard]] std::int32_t take_key(KeyDecoder* decoder, std::int32_t code, std::size_t length) {
    decoder->first += length;
    if (decoder->first == decoder->end) {
        decoder->first = 0;
        decoder->end = 0;
    }
    return code;
}

// The room is full of an unnamed sequence that goes on (no named key is so
// long): read on past its start, keeping only its last byte, which a break
// may yet give back (an Escape in a control string).
void read_long(KeyDecoder* decoder) {
    const std::span<const unsigned char> held = held_bytes(decoder);
    if (!decoder->reading_long) {
        decoder->reading_long = true;
        decoder->long_scan = sequence_scan(decoder->names.x10_mouse);
        decoder->long_start = 0;
    }
    const std::size_t taken = decoder->long_scan.length - decoder->long_start;
    static_cast<void>(scan_sequence(&decoder->long_scan, held.subspan(taken)));
    decoder->long_start += held.size() - 1;
    decoder->first = decoder->end - 1;
}

[[nodiscard]] std::int32_t next_long_key(KeyDecoder* decoder, bool more_may_come) {
    const std::span<const unsigned char> held = held_bytes(decoder);
    const std::size_t taken = decoder->long_scan.length - decoder->long_start;
    const SequenceReading read = scan_sequence(&decoder->long_scan, held.subspan(taken));
    if (read.end == SequenceEnd::open && more_may_come) {
        read_long(decoder);
        return NO_KEY;
    }
    decoder->reading_long = false;
    const std::size_t length =
        read.end == SequenceEnd::open ? held.size() : read.length - decoder->long_start;
    return take_key(decoder, UNNAMED_KEY, length);
}

}  // namespace

KeyDecoder key_decoder(const KeyNames& names) {
    KeyDecoder decoder{names, {}, 0, 0, false, sequence_scan(names.x10_mouse), 0};
    return decoder;
}

std::size_t decoder_room(const KeyDecoder& decoder) { return KEY_ROOM - (decoder.end - decoder.first); }

void hold_input(KeyDecoder* decoder, std::span<const unsigned char> bytes) {
    if (decoder->first != 0) {
        const auto held = decoder->held.begin();
        std::copy(held + static_cast<std::ptrdiff_t>(decoder->first),
                  held + static_cast<std::ptrdiff_t>(decoder->end), held);
        decoder->end -= decoder->first;
        decoder->first = 0;
    }
    const std::size_t count = std::min(bytes.size(), KEY_ROOM - decoder->end);
    std::copy_n(bytes.begin(), count, decoder->held.begin() + static_cast<std::ptrdiff_t>(decoder->end));
    decoder->end += count;
}

std::int32_t next_key(KeyDecoder* decoder, bool more_may_come) {
    if (decoder->reading_long) {
        return next_long_key(decoder, more_may_come);
    }
    if (decoder->first == decoder->end) {
        return NO_KEY;
    }
    const std::span<const unsigned char> held = held_bytes(decoder);
    const std::optional<DecodedKey> key = decode_key(decoder->names, held, more_may_come);
    if (key) {
        return take_key(decoder, key->code, key->length);
    }
    if (held.size() == KEY_ROOM) {
        read_long(decoder);
    }
    return NO_KEY;
}

bool key_pending(const KeyDecoder& decoder) { return decoder.reading_long || decoder.first != decoder.end; }

void reset_decoder(KeyDecoder* decoder) {
    decoder->first = 0;
    decoder->end = 0;
    decoder->reading_long = false;
}
