// The bytes from the terminal turned into keys: a function of the bytes, of
// when they arrived and of the keys that the terminal's description names.
// No curses and no terminal here, so a table of bytes tests it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

inline constexpr std::int32_t ESCAPE_KEY = 27;

// The last key code that is a plain byte; above it come the special keys.
inline constexpr std::int32_t LAST_BYTE = 255;

// A sequence that the description does not name, read whole: a code of our
// own above the plain bytes that no table row names, so it does nothing.
inline constexpr std::int32_t UNNAMED_KEY = 0x2000;

// What next_decoded_key gives while no key is decided.
inline constexpr std::int32_t NO_KEY = -1;

// Milliseconds on a clock that never goes back.
using Millis = std::int64_t;

// The longest named sequence that is looked up; a longer one is never matched.
inline constexpr std::size_t HELD_MAX = 32;

// The most keys a description names that are kept: ncurses knows fewer key
// capabilities.
inline constexpr std::size_t NAMED_KEYS_MAX = 256;

struct NamedKey {
    std::string_view sequence;
    std::int32_t code;
};

// A named key as the decoder keeps it, its bytes copied.
struct KeptKey {
    std::array<char, HELD_MAX> bytes;
    std::uint8_t size;  // at most HELD_MAX
    std::int32_t code;
};

[[nodiscard]] inline std::string_view sequence_of(const KeptKey& key) { return {key.bytes.data(), key.size}; }

// In KeyNames::byte_keys: the byte begins a longer named key.
inline constexpr std::int32_t BEGINS_NAMED_KEY = -2;

// The keys a description names, as the decoder looks them up.
struct KeyNames {
    std::array<KeptKey, NAMED_KEYS_MAX> keys;  // the first count, sorted by sequence, each sequence once
    std::size_t count;
    std::int32_t mouse_code;  // the key that begins a mouse report, read on to its end
    bool x10_mouse;           // ESC [ M begins a mouse report of three more bytes
    // Each byte between keys, looked up once: the key it is alone (itself,
    // or Backspace), or BEGINS_NAMED_KEY when a longer named key begins with it.
    std::array<std::int32_t, LAST_BYTE + 1> byte_keys;
};

// Names the keys, the first of a sequence's names winning. A single byte is
// a key only as Backspace (backspace_code): any other stays the byte it is.
// A named key is read as soon as its bytes have come, unless a longer one
// may still follow, or it is the mouse's (mouse_code), which begins a report.
// X10 mouse reports are read unless ESC [ M names a key other than the mouse.
[[nodiscard]] KeyNames key_names_from(std::span<const NamedKey> keys, std::int32_t backspace_code,
                                      std::int32_t mouse_code);

enum class Phase : std::uint8_t {
    ground,             // between keys
    escape,             // an Escape, and nothing yet after it
    named,              // the start of a named sequence that is no control sequence
    control,            // CSI or SS3: parameter bytes so far
    intermediates,      // CSI or SS3: intermediate bytes so far
    linux_function,     // the Linux console's ESC [ [, before its letter
    x10_mouse,          // ESC [ M and fewer than three bytes after it
    control_string,     // ESC ], ESC P, ESC _, ESC ^ or ESC X and its text
    control_string_end  // an Escape inside the text: ESC \ ends it
};

// How the grammar of control sequences read the bytes of a key: a whole
// sequence, or one broken by a byte that cannot come next.
enum class Verdict : std::uint8_t { none, whole, broken };

struct KeyDecoder {
    KeyNames names;
    Millis delay;  // how long a key's sequence may take in all
    Phase phase;
    Millis started;                   // when the key being read began
    std::array<char, HELD_MAX> held;  // its first bytes
    std::size_t held_size;            // all of its bytes, also those past HELD_MAX
    bool digits_only;                 // its parameter bytes are digits alone
    // While a longer named key may still follow: how the grammar read the
    // bytes so far, and how many of them it read.
    Verdict verdict;
    std::size_t verdict_length;
    std::int32_t mouse_bytes_left;
    std::array<std::int32_t, 2 * HELD_MAX> decided;  // keys not yet taken, in order
    std::size_t decided_first;
    std::size_t decided_count;
};

[[nodiscard]] KeyDecoder key_decoder(const KeyNames& names, Millis delay);

// Takes one byte that arrived at the time now. Take the keys it decided
// (next_decoded_key) before the next call.
void decode_byte(KeyDecoder* decoder, unsigned char byte, Millis now);

// Decides the key being read when its time is up at now: nothing that
// comes later belongs to it.
void decode_time(KeyDecoder* decoder, Millis now);

// When the key being read must be decided if no byte comes; none between keys.
[[nodiscard]] std::optional<Millis> decoding_deadline(const KeyDecoder* decoder);

// The next decided key, or NO_KEY.
[[nodiscard]] std::int32_t next_decoded_key(KeyDecoder* decoder);

// Forgets the key being read and the keys not yet taken.
void reset_decoder(KeyDecoder* decoder);
