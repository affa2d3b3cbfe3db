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

namespace {

// A key that may be kept, by the first bytes of its sequence (up to 8, in
// order, the rest zero) and its place among the keys given. Two keys whose
// first bytes differ are ordered by them alone.
struct Candidate {
    std::uint64_t prefix;
    std::uint32_t given;
};

[[nodiscard]] std::uint64_t prefix_of(std::string_view sequence) {
    std::uint64_t prefix = 0;
    for (std::size_t at = 0; at < sizeof prefix; ++at) {
        const auto byte = at < sequence.size() ? static_cast<unsigned char>(sequence[at]) : 0U;
        prefix = (prefix << 8U) | byte;
    }
    return prefix;
}

// The kept keys: sorted by sequence in one sort, the first given of a
// sequence winning, and no more than there is room for, the first given
// first. The byte keys follow from the sorted keys in one pass.
// Room for the keys given that are looked at, on the stack: a vector would
// bring its error paths into the binary, some 70 KB.
constexpr std::size_t CANDIDATES_MAX = 4 * NAMED_KEYS_MAX;

void keep_keys(KeyNames* names, std::span<const NamedKey> keys, std::span<Candidate> candidates) {
    const auto before = [keys](const Candidate& a, const Candidate& b) {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        const std::string_view first = keys[a.given].sequence;
        const std::string_view second = keys[b.given].sequence;
        return first != second ? first < second : a.given < b.given;
    };
    std::sort(candidates.begin(), candidates.end(), before);
    const auto same_sequence = [keys](const Candidate& a, const Candidate& b) {
        return a.prefix == b.prefix && keys[a.given].sequence == keys[b.given].sequence;
    };
    candidates = candidates.first(static_cast<std::size_t>(
        std::unique(candidates.begin(), candidates.end(), same_sequence) - candidates.begin()));
    if (candidates.size() > NAMED_KEYS_MAX) {
        std::array<std::uint32_t, CANDIDATES_MAX> order;  // the first size set below
        std::transform(candidates.begin(), candidates.end(), order.begin(),
                       [](const Candidate& candidate) { return candidate.given; });
        const auto last = order.begin() + static_cast<std::ptrdiff_t>(NAMED_KEYS_MAX - 1);
        std::nth_element(order.begin(), last, order.begin() + static_cast<std::ptrdiff_t>(candidates.size()));
        const std::uint32_t last_kept = *last;
        candidates = candidates.first(static_cast<std::size_t>(
            std::remove_if(candidates.begin(), candidates.end(),
                           [last_kept](const Candidate& c) { return c.given > last_kept; }) -
            candidates.begin()));
    }
    for (std::size_t byte = 0; byte < names->byte_keys.size(); ++byte) {
        names->byte_keys[byte] = static_cast<std::int32_t>(byte);
    }
    for (const Candidate& candidate : candidates) {
        const NamedKey& key = keys[candidate.given];
        KeptKey& kept = names->keys[names->count];
        std::copy(key.sequence.begin(), key.sequence.end(), kept.bytes.begin());
        kept.size = static_cast<std::uint8_t>(key.sequence.size());
        kept.code = key.code;
        ++names->count;
        // A longer key comes after the key of its first byte alone.
        const auto first = static_cast<unsigned char>(key.sequence.front());
        if (key.sequence.size() > 1) {
            names->byte_keys[first] = BEGINS_NAMED_KEY;
        } else if (key.code != names->mouse_code) {
            names->byte_keys[first] = key.code;
        }
    }
}

void name_keys(KeyNames* names, std::span<const NamedKey> keys, std::int32_t backspace_code,
               std::int32_t mouse_code) {
    names->count = 0;
    names->mouse_code = mouse_code;
    names->x10_mouse = true;
    std::array<Candidate, CANDIDATES_MAX> candidates;  // the first count set below
    std::size_t count = 0;
    for (std::size_t given = 0; given < keys.size() && given < CANDIDATES_MAX; ++given) {
        const NamedKey& key = keys[given];
        const bool single_byte = key.sequence.size() == 1;
        if (key.sequence.empty() || key.sequence.size() > HELD_MAX ||
            (single_byte && key.code != backspace_code)) {
            continue;
        }
        if (key.sequence == "\033[M" && key.code != mouse_code) {
            names->x10_mouse = false;
        }
        candidates[count] = {prefix_of(key.sequence), static_cast<std::uint32_t>(given)};
        ++count;
    }
    keep_keys(names, keys, std::span(candidates).first(count));
}

}  // namespace

KeyNames key_names_from(std::span<const NamedKey> keys, std::int32_t backspace_code,
                        std::int32_t mouse_code) {
    KeyNames names;  // name_keys sets what is read: the keys past count are never read
    name_keys(&names, keys, backspace_code, mouse_code);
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

void start_decoder(KeyDecoder* decoder, std::span<const NamedKey> keys, std::int32_t backspace_code,
                   std::int32_t mouse_code) {
    name_keys(&decoder->names, keys, backspace_code, mouse_code);
    reset_decoder(decoder);
    decoder->long_scan = sequence_scan(decoder->names.x10_mouse);
    decoder->long_start = 0;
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
