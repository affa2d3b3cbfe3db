/*
 * Keeps each string in one C-heap buffer that is zero from len to its end, so data can be read as
 * a C string after every edit. The creating functions size and zero the buffer; pushing and
 * inserting enlarge it only once it is full, while popping and removing shrink len and zero the
 * freed byte. Splitting counts the pieces first, then copies each one into a buffer of its own.
 */
#include "dynstr.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Zero-filled room for capacity text bytes and the zero byte after them.
char* alloc_buffer(std::uint32_t capacity) {
    // Even capacity 0 asks for one byte, so an empty string still has its zero byte.
    auto* buffer = static_cast<char*>(std::calloc(std::size_t{capacity} + 1, 1));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    return buffer;
}

std::uint32_t capacity_of(const DynStr* str) { return static_cast<std::uint32_t>(str->cap); }

// Grows a full buffer by exactly one zero byte.
void grow_by_one(DynStr* str) {
    // The fields change only after realloc succeeds, since a failed call leaves the old block
    // valid. Going from cap 3 to 4 makes 5 bytes: data[3] was already zero, and only data[4] is
    // new and needs clearing.
    const std::uint32_t capacity = capacity_of(str) + 1;
    auto* buffer = static_cast<char*>(std::realloc(str->data, std::size_t{capacity} + 1));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    buffer[capacity] = '\0';
    str->data = buffer;
    str->cap = static_cast<std::int32_t>(capacity);
}

std::uint32_t nonnegative(std::int32_t count) { return count < 0 ? 0U : static_cast<std::uint32_t>(count); }

// Must agree with the loop in str_split, whose array is sized by this count: ",a,,b" gives 2.
std::uint32_t count_pieces(const char* text, char separator) {
    std::uint32_t count = 0;
    bool in_piece = false;
    for (const char* byte = text; *byte != '\0'; ++byte) {
        if (*byte != separator) {
            in_piece = true;
        } else if (in_piece) {
            ++count;
            in_piece = false;
        }
    }
    return in_piece ? count + 1 : count;
}

void release_pieces(DynStr* pieces, std::uint32_t made) {
    for (std::uint32_t i = 0; i < made; ++i) {
        static_cast<void>(str_dealloc(&pieces[i]));
    }
    std::free(pieces);
}

}  // namespace

DynStr str_with_capacity(std::int32_t capacity) {
    const std::uint32_t room = nonnegative(capacity);
    return DynStr{0, static_cast<std::int32_t>(room), alloc_buffer(room)};
}

DynStr str_from_chars(const char* text) {
    const std::size_t length = std::strlen(text);
    // Checked before the length is narrowed to 32 bits, which could otherwise cut it short.
    if (length > STR_MAX_LEN) {
        throw std::bad_alloc();
    }
    const auto count = static_cast<std::uint32_t>(length);
    char* buffer = alloc_buffer(count);
    std::memcpy(buffer, text, count);
    return DynStr{count, static_cast<std::int32_t>(count), buffer};
}

DynStr str_from_slice(const char* source, std::int32_t count) {
    const std::uint32_t room = nonnegative(count);
    char* buffer = alloc_buffer(room);
    // Reads no further than the source's zero byte; the rest stays zero.
    const void* zero = std::memchr(source, '\0', room);
    // For "ab" and a count of 5, two bytes are copied and len is still 5.
    const std::size_t copied =
        zero == nullptr ? room : static_cast<std::size_t>(static_cast<const char*>(zero) - source);
    std::memcpy(buffer, source, copied);
    return DynStr{room, static_cast<std::int32_t>(room), buffer};
}

DynStr str_new() { return str_with_capacity(1); }

// Frees the buffer but not the record, which may be an array element; data is left dangling.
std::int32_t str_dealloc(DynStr* str) {
    std::free(str->data);
    return 0;
}

std::int32_t str_push(DynStr* str, char byte) {
    if (str->len >= STR_MAX_LEN) {
        return -1;
    }
    if (str->len >= capacity_of(str)) {
        grow_by_one(str);
    }
    str->data[str->len] = byte;
    ++str->len;
    return 0;
}

// An empty string gives '\0', just as a stored zero byte does; only str_len tells them apart.
char str_pop(DynStr* str) {
    if (str->len == 0) {
        return '\0';
    }
    --str->len;
    const char byte = str->data[str->len];
    str->data[str->len] = '\0';
    return byte;
}

std::int32_t str_insert(DynStr* str, std::int32_t position, char byte) {
    // A negative position turns into at least 0x80000000, above any permitted len, so the range
    // check refuses it too.
    const auto index = static_cast<std::uint32_t>(position);
    if (index > str->len || str->len >= STR_MAX_LEN) {
        return -1;
    }
    if (str->len == capacity_of(str)) {
        grow_by_one(str);
    }
    // The ranges overlap, hence memmove. The old last byte lands on data[len], and the byte after
    // it is already zero.
    std::memmove(str->data + index + 1, str->data + index, str->len - index);
    str->data[index] = byte;
    ++str->len;
    return 0;
}

std::int32_t str_remove(DynStr* str, std::uint32_t position) {
    if (position >= str->len) {
        return -1;
    }
    // Lowered first so that len - position counts the tail: removing position 1 of "abcd" moves 2
    // bytes, then clears data[3].
    --str->len;
    std::memmove(str->data + position, str->data + position + 1, str->len - position);
    str->data[str->len] = '\0';
    return 0;
}

DynStr* str_split(const DynStr* str, std::int32_t* count, char separator) {
    const char* text = str->data;
    const std::uint32_t total = count_pieces(text, separator);
    // For no pieces the result may be null, which free and realloc take like any array.
    // NOLINTNEXTLINE(clang-analyzer-optin.portability.UnixAPI): zero bytes for no pieces is meant
    auto* pieces = static_cast<DynStr*>(std::calloc(total, sizeof(DynStr)));
    if (pieces == nullptr && total != 0) {
        throw std::bad_alloc();
    }
    std::uint32_t made = 0;
    const char* piece_start = text;
    const char* byte = text;
    try {
        for (; *byte != '\0'; ++byte) {
            if (*byte != separator) {
                continue;
            }
            if (byte != piece_start) {
                // The right side runs before made++, so if the copy throws, made counts only
                // finished pieces and the handler releases exactly those.
                pieces[made++] = str_from_slice(piece_start, static_cast<std::int32_t>(byte - piece_start));
            }
            piece_start = byte + 1;
        }
        // The last piece has no separator after it to trigger the copy above.
        if (byte != piece_start) {
            pieces[made++] = str_from_slice(piece_start, static_cast<std::int32_t>(byte - piece_start));
        }
    } catch (const std::bad_alloc&) {
        release_pieces(pieces, made);
        throw;
    }
    *count = static_cast<std::int32_t>(total);
    return pieces;
}

DynStr* str_lines(const DynStr* str, std::int32_t* count) { return str_split(str, count, '\n'); }

std::uint32_t str_len(const DynStr* str) { return str->len; }

const char* to_chars(const DynStr* str) { return str->data; }
