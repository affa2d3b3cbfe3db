// Growable byte strings that keep a zero byte past their text, and splitting
// a text into pieces at a separator byte.
#pragma once

#include <cstdint>

struct DynStr {
    std::uint32_t len;  // text bytes
    std::int32_t cap;   // text bytes the buffer holds before it must grow
    char* data;         // cap + 1 bytes; every byte from len to cap is zero
};

// Longest text a string may hold; lengths and positions are 32-bit numbers.
inline constexpr std::uint32_t STR_MAX_LEN = 0x7fff'ffffU;

// Every function that allocates throws std::bad_alloc when memory runs out,
// leaving its arguments unchanged.

// A negative capacity counts as 0.
[[nodiscard]] DynStr str_with_capacity(std::int32_t capacity);
[[nodiscard]] DynStr str_from_chars(const char* text);
// Copies at most count bytes, stopping early at a zero byte in the source;
// len and cap are count either way. A negative count counts as 0.
[[nodiscard]] DynStr str_from_slice(const char* source, std::int32_t count);
[[nodiscard]] DynStr str_new();

std::int32_t str_dealloc(DynStr* str);
// 0, or -1 (nothing changed) when the string already holds STR_MAX_LEN bytes.
std::int32_t str_push(DynStr* str, char byte);
char str_pop(DynStr* str);
// 0, or -1 (nothing changed) for a position past the end or when the string
// already holds STR_MAX_LEN bytes.
[[nodiscard]] std::int32_t str_insert(DynStr* str, std::int32_t position, char byte);
// 0, or -1 (nothing changed) for a position at or past the end.
[[nodiscard]] std::int32_t str_remove(DynStr* str, std::uint32_t position);

// Splits the zero-terminated text at the separator; runs of separators and
// separators at either end make no empty piece. The caller owns the array
// (release it with std::free) and every string in it.
[[nodiscard]] DynStr* str_split(const DynStr* str, std::int32_t* count, char separator);
[[nodiscard]] DynStr* str_lines(const DynStr* str, std::int32_t* count);

[[nodiscard]] std::uint32_t str_len(const DynStr* str);
// Lends the buffer until the string grows or is released.
[[nodiscard]] const char* to_chars(const DynStr* str);
