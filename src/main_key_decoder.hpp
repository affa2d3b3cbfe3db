// The bytes from the terminal turned into keys: the keys that the terminal's
// description names, looked up over the grammar of what terminals send
// (main_key_grammar.hpp). No time here: the reader says whether more bytes
// may still come. No curses and no terminal, so a table of bytes tests it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "main_key_grammar.hpp"

inline constexpr std::int32_t ESCAPE_KEY = 27;

// The last key code that is a plain byte; above it come the special keys.
inline constexpr std::int32_t LAST_BYTE = 255;

// A sequence that the description does not name, read whole: a code of our
// own above the plain bytes that no table row names, so it does nothing.
inline constexpr std::int32_t UNNAMED_KEY = 0x2000;

// What next_key gives while no key is decided.
inline constexpr std::int32_t NO_KEY = -1;

// The longest named sequence that is looked up; a longer one is never matched.
inline constexpr std::size_t HELD_MAX = 32;

// The most keys a description names that are kept: ncurses knows fewer key
// capabilities.
inline constexpr std::size_t NAMED_KEYS_MAX = 256;

// A sequence may hold NUL bytes (terminfo writes one as \200).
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

// In KeyNames::byte_keys: the byte begins a longer named key.
inline constexpr std::int32_t BEGINS_NAMED_KEY = -2;

// The keys a description names, as the decoder looks them up; the fields are
// the decoder's, which the functions below read.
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
// The mouse's key (mouse_code) begins a report, which is read to its end
// where the grammar reads on past the key; where it does not, the mouse's
// key is a named key like the others.
// X10 mouse reports are read unless ESC [ M names a key other than the mouse.
[[nodiscard]] KeyNames key_names_from(std::span<const NamedKey> keys, std::int32_t backspace_code,
                                      std::int32_t mouse_code);

// The keys kept, in the order of their sequences.
[[nodiscard]] std::size_t named_key_count(const KeyNames& names);
[[nodiscard]] NamedKey named_key(const KeyNames& names, std::size_t index);

// The first key of bytes that have arrived.
struct DecodedKey {
    std::int32_t code;   // a byte's own value, a named key's code, ESCAPE_KEY, or UNNAMED_KEY
    std::size_t length;  // how many of the bytes it takes, at least 1
};

// The key that begins `waiting` (not empty), or nullopt when the bytes may
// still become a longer key and more_may_come. With more_may_come false it
// always gives a key: the longest reading the bytes allow. A named key is
// taken as soon as its bytes are in and no longer one may follow; where a
// longer named key began but does not come, the longest of the named keys
// and the grammar's reading wins.
[[nodiscard]] std::optional<DecodedKey> decode_key(const KeyNames& names,
                                                   std::span<const unsigned char> waiting,
                                                   bool more_may_come);

// The bytes held between reads; the room's size bounds it, not a sequence's
// length: one longer than the room is read on past its start.
inline constexpr std::size_t KEY_ROOM = 256;

struct KeyDecoder {
    KeyNames names;
    std::array<unsigned char, KEY_ROOM> held;
    std::size_t first;  // the held bytes are [first, end)
    std::size_t end;
    bool reading_long;       // an unnamed sequence longer than the room, read on
    SequenceScan long_scan;  // its reading so far
    std::size_t long_start;  // how many of its bytes came before held[first]
};

[[nodiscard]] KeyDecoder key_decoder(const KeyNames& names);

// The bytes it can take now: more than none whenever no key is ready.
[[nodiscard]] std::size_t decoder_room(const KeyDecoder& decoder);

// Holds bytes that arrived, at most decoder_room of them.
void hold_input(KeyDecoder* decoder, std::span<const unsigned char> bytes);

// The next key of the held bytes, or NO_KEY when none is held or the held
// bytes may still become a longer key and more_may_come. more_may_come false:
// nothing more came within the delay, or the input ended.
[[nodiscard]] std::int32_t next_key(KeyDecoder* decoder, bool more_may_come);

// Bytes of an unfinished key are held.
[[nodiscard]] bool key_pending(const KeyDecoder& decoder);

// Forgets everything held.
void reset_decoder(KeyDecoder* decoder);
