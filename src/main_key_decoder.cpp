#include "main_key_decoder.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>

namespace {

constexpr unsigned char BELL = 0x07;
constexpr unsigned char ESCAPE = 0x1B;
constexpr unsigned char STRING_TERMINATOR_FINAL = '\\';  // ESC \ ends a control string
constexpr unsigned char RXVT_SHIFT_FINAL = '$';          // rxvt's shifted keys end in it
constexpr unsigned char X10_MOUSE_FINAL = 'M';
constexpr std::int32_t X10_MOUSE_BYTES = 3;

[[nodiscard]] constexpr bool in_range(unsigned char byte, unsigned char first, unsigned char last) {
    return byte >= first && byte <= last;
}

[[nodiscard]] constexpr bool is_parameter(unsigned char byte) { return in_range(byte, 0x30, 0x3F); }
[[nodiscard]] constexpr bool is_intermediate(unsigned char byte) { return in_range(byte, 0x20, 0x2F); }
[[nodiscard]] constexpr bool is_final(unsigned char byte) { return in_range(byte, 0x40, 0x7E); }
[[nodiscard]] constexpr bool is_letter(unsigned char byte) {
    return in_range(byte, 'A', 'Z') || in_range(byte, 'a', 'z');
}

// A control string's text: format effectors, printable ASCII, and bytes
// outside ASCII, which a title in UTF-8 holds.
[[nodiscard]] constexpr bool is_string_text(unsigned char byte) {
    return in_range(byte, 0x08, 0x0D) || in_range(byte, 0x20, 0x7E) || byte >= 0x80;
}

[[nodiscard]] constexpr bool introduces_string(unsigned char byte) {
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

struct Lookup {
    std::optional<std::int32_t> code;  // the key that the bytes name
    bool longer;                       // they begin a longer named sequence
};

// Where a sequence is, or would be, among the kept keys.
[[nodiscard]] std::size_t place_of(const KeyNames& names, std::string_view bytes) {
    const auto first = names.keys.begin();
    const auto kept =
        std::lower_bound(first, first + static_cast<std::ptrdiff_t>(names.count), bytes,
                         [](const KeptKey& key, std::string_view b) { return sequence_of(key) < b; });
    return static_cast<std::size_t>(kept - first);
}

[[nodiscard]] Lookup look_up(const KeyNames& names, std::string_view bytes) {
    std::size_t at = place_of(names, bytes);
    Lookup found{std::nullopt, false};
    if (at < names.count && sequence_of(names.keys[at]) == bytes) {
        found.code = names.keys[at].code;
        ++at;
    }
    found.longer = at < names.count && sequence_of(names.keys[at]).starts_with(bytes);
    return found;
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

// Parts of held bytes, cut within range: substr's check would link in the
// C++ runtime's throwing helpers, about 50 KiB, for lengths that never need it.
[[nodiscard]] std::string_view first_bytes(std::string_view bytes, std::size_t count) {
    const auto kept = static_cast<std::ptrdiff_t>(std::min(count, bytes.size()));
    return {bytes.begin(), bytes.begin() + kept};
}

[[nodiscard]] std::string_view bytes_after(std::string_view bytes, std::size_t count) {
    const auto skipped = static_cast<std::ptrdiff_t>(std::min(count, bytes.size()));
    return {bytes.begin() + skipped, bytes.end()};
}

[[nodiscard]] std::string_view held_bytes(const KeyDecoder* decoder) {
    return {decoder->held.data(), std::min(decoder->held_size, HELD_MAX)};
}

void emit(KeyDecoder* decoder, std::int32_t key) {
    if (decoder->decided_count == decoder->decided.size()) {
        return;  // never: every call's keys are taken before the next
    }
    const std::size_t at = (decoder->decided_first + decoder->decided_count) % decoder->decided.size();
    decoder->decided[at] = key;
    ++decoder->decided_count;
}

void hold(KeyDecoder* decoder, unsigned char byte) {
    if (decoder->held_size < HELD_MAX) {
        decoder->held[decoder->held_size] = static_cast<char>(byte);
    }
    ++decoder->held_size;
}

void begin_key(KeyDecoder* decoder, Phase phase, unsigned char byte, Millis now) {
    decoder->phase = phase;
    decoder->started = now;
    decoder->held_size = 0;
    decoder->digits_only = true;
    decoder->verdict = Verdict::none;
    hold(decoder, byte);
}

void end_key(KeyDecoder* decoder) {
    decoder->phase = Phase::ground;
    decoder->held_size = 0;
    decoder->verdict = Verdict::none;
}

[[nodiscard]] Lookup look_up_held(const KeyDecoder* decoder) {
    if (decoder->held_size > HELD_MAX) {
        return {std::nullopt, false};
    }
    return look_up(decoder->names, held_bytes(decoder));
}

// The held bytes read whole: the key that the description names them, or one of our own.
void finish(KeyDecoder* decoder) {
    emit(decoder, look_up_held(decoder).code.value_or(UNNAMED_KEY));
    end_key(decoder);
}

// Where the description names the held bytes as a key, and no longer one
// begins with them, they are that key, whatever the grammar would read on:
// all but the mouse's, which begins a report.
[[nodiscard]] bool finished_as_named(KeyDecoder* decoder) {
    const Lookup found = look_up_held(decoder);
    if (!found.code || found.longer || *found.code == decoder->names.mouse_code) {
        return false;
    }
    finish(decoder);
    return true;
}

// Goes on as a named key, with the grammar's reading kept for when it fails.
void follow_longer_named(KeyDecoder* decoder, Verdict verdict, std::size_t length) {
    decoder->verdict = verdict;
    decoder->verdict_length = length;
    decoder->phase = Phase::named;
}

// The grammar read a whole sequence.
void complete(KeyDecoder* decoder) {
    if (look_up_held(decoder).longer) {
        follow_longer_named(decoder, Verdict::whole, decoder->held_size);
        return;
    }
    finish(decoder);
}

void step(KeyDecoder* decoder, unsigned char byte, Millis now);

// Bytes that turned out to be no key of their own, read again from between keys.
void read_again(KeyDecoder* decoder, std::string_view bytes, Millis now) {
    for (const char byte : bytes) {
        step(decoder, static_cast<unsigned char>(byte), now);
    }
}

// An Escape and the byte after it that began no sequence after all: Escape,
// then that byte as a key of its own, unless the two name a key.
void give_up_introducer(KeyDecoder* decoder, Millis now) {
    if (look_up_held(decoder).code) {
        finish(decoder);
        return;
    }
    const auto introducer = static_cast<unsigned char>(decoder->held[1]);
    end_key(decoder);
    emit(decoder, ESCAPE_KEY);
    step(decoder, introducer, now);
}

// The grammar's reading of held bytes that no named key took after all.
void apply_verdict(KeyDecoder* decoder, std::string_view held, Millis now) {
    const std::size_t length = decoder->verdict_length;
    const bool introducer_alone = decoder->verdict == Verdict::broken && length == 2;
    end_key(decoder);
    if (introducer_alone) {
        emit(decoder, ESCAPE_KEY);
        read_again(decoder, bytes_after(held, 1), now);
        return;
    }
    emit(decoder, look_up(decoder->names, first_bytes(held, length)).code.value_or(UNNAMED_KEY));
    read_again(decoder, bytes_after(held, length), now);
}

// A start of a named sequence that went no further: the longest named key
// in it, else the grammar's reading of it, else its first byte; and the
// rest read again.
void give_up_named(KeyDecoder* decoder, Millis now) {
    const std::array<char, HELD_MAX> copy = decoder->held;  // read again, which overwrites it
    const std::string_view held(copy.data(), std::min(decoder->held_size, HELD_MAX));
    const std::size_t shortest = decoder->verdict == Verdict::none ? 2 : decoder->verdict_length + 1;
    for (std::size_t length = held.size(); length >= shortest; --length) {
        const std::optional<std::int32_t> code = look_up(decoder->names, first_bytes(held, length)).code;
        if (code) {
            end_key(decoder);
            emit(decoder, *code);
            read_again(decoder, bytes_after(held, length), now);
            return;
        }
    }
    if (decoder->verdict != Verdict::none) {
        apply_verdict(decoder, held, now);
        return;
    }
    end_key(decoder);
    emit(decoder, static_cast<unsigned char>(held.front()));
    read_again(decoder, bytes_after(held, 1), now);
}

// A byte that cannot come next in the sequence: the sequence as far as it
// came, then the byte as the next key. Right after its introducer, it was
// Escape and that introducer. A named key may go on where the grammar breaks.
void break_sequence(KeyDecoder* decoder, unsigned char byte, Millis now) {
    const std::size_t length = decoder->held_size;
    hold(decoder, byte);
    if (finished_as_named(decoder)) {
        return;
    }
    if (look_up_held(decoder).longer) {
        follow_longer_named(decoder, Verdict::broken, length);
        return;
    }
    decoder->held_size = length;
    if (length == 2) {
        give_up_introducer(decoder, now);
    } else {
        finish(decoder);
    }
    step(decoder, byte, now);
}

void step_ground(KeyDecoder* decoder, unsigned char byte, Millis now) {
    if (byte == ESCAPE) {
        begin_key(decoder, Phase::escape, byte, now);
        return;
    }
    const std::int32_t key = decoder->names.byte_keys[byte];
    if (key == BEGINS_NAMED_KEY) {
        begin_key(decoder, Phase::named, byte, now);
        return;
    }
    emit(decoder, key);
}

void step_escape(KeyDecoder* decoder, unsigned char byte, Millis now) {
    hold(decoder, byte);
    if (byte == '[' || byte == 'O') {
        decoder->phase = Phase::control;
    } else if (introduces_string(byte)) {
        decoder->phase = Phase::control_string;
    } else {
        decoder->phase = Phase::named;
        const Lookup found = look_up_held(decoder);
        if (found.code && !found.longer) {
            finish(decoder);
        } else if (!found.code && !found.longer) {
            end_key(decoder);
            emit(decoder, ESCAPE_KEY);  // Alt and a key: Escape, then the key
            step(decoder, byte, now);
        }
        return;
    }
    static_cast<void>(finished_as_named(decoder));
}

void step_named(KeyDecoder* decoder, unsigned char byte, Millis now) {
    hold(decoder, byte);
    const Lookup found = look_up_held(decoder);
    if (found.code && !found.longer) {
        finish(decoder);
    } else if (!found.longer) {
        --decoder->held_size;
        give_up_named(decoder, now);
        step(decoder, byte, now);
    }
}

// After ESC [ or ESC O: parameter bytes, intermediate bytes, a final byte.
void step_control(KeyDecoder* decoder, unsigned char byte, Millis now) {
    const bool csi = decoder->held[1] == '[';
    const bool first = decoder->held_size == 2;
    if (csi && first && byte == '[') {
        hold(decoder, byte);
        decoder->phase = Phase::linux_function;
    } else if (is_parameter(byte)) {
        hold(decoder, byte);
        decoder->digits_only = decoder->digits_only && in_range(byte, '0', '9');
    } else if (is_intermediate(byte)) {
        hold(decoder, byte);
        decoder->phase = Phase::intermediates;
        if (csi && byte == RXVT_SHIFT_FINAL && !first && decoder->digits_only) {
            complete(decoder);  // rxvt's ESC [ 7 $; a reply's $ follows parameters with a ';'
            return;
        }
    } else if (is_final(byte)) {
        hold(decoder, byte);
        if (csi && first && byte == X10_MOUSE_FINAL && decoder->names.x10_mouse) {
            decoder->phase = Phase::x10_mouse;
            decoder->mouse_bytes_left = X10_MOUSE_BYTES;
        } else {
            complete(decoder);
            return;
        }
    } else {
        break_sequence(decoder, byte, now);
        return;
    }
    static_cast<void>(finished_as_named(decoder));
}

void step_intermediates(KeyDecoder* decoder, unsigned char byte, Millis now) {
    if (is_intermediate(byte)) {
        hold(decoder, byte);
        static_cast<void>(finished_as_named(decoder));
    } else if (is_final(byte)) {
        hold(decoder, byte);
        complete(decoder);
    } else {
        break_sequence(decoder, byte, now);
    }
}

void step_linux_function(KeyDecoder* decoder, unsigned char byte, Millis now) {
    if (is_letter(byte)) {
        hold(decoder, byte);
        complete(decoder);
    } else {
        break_sequence(decoder, byte, now);
    }
}

void step_x10_mouse(KeyDecoder* decoder, unsigned char byte) {
    hold(decoder, byte);  // any byte: the button and the position, each offset by 32
    --decoder->mouse_bytes_left;
    if (decoder->mouse_bytes_left == 0) {
        finish(decoder);
    }
}

// A control string ends with BEL or ESC \.
void step_control_string(KeyDecoder* decoder, unsigned char byte, Millis now) {
    if (byte == BELL) {
        hold(decoder, byte);
        complete(decoder);
    } else if (byte == ESCAPE) {
        hold(decoder, byte);
        decoder->phase = Phase::control_string_end;
    } else if (is_string_text(byte)) {
        hold(decoder, byte);
        static_cast<void>(finished_as_named(decoder));
    } else {
        break_sequence(decoder, byte, now);
    }
}

void step_control_string_end(KeyDecoder* decoder, unsigned char byte, Millis now) {
    if (byte == STRING_TERMINATOR_FINAL) {
        hold(decoder, byte);
        complete(decoder);
        return;
    }
    // The Escape began a sequence of its own: the string ended before it.
    --decoder->held_size;
    finish(decoder);
    step(decoder, ESCAPE, now);
    step(decoder, byte, now);
}

// Held bytes that the description names, where a longer named key began
// with them: they are that key when the byte goes on with no named key, as
// the longest named key wins.
[[nodiscard]] bool ends_named_key(KeyDecoder* decoder, unsigned char byte, Millis now) {
    const Lookup held = look_up_held(decoder);
    if (!held.code || *held.code == decoder->names.mouse_code) {
        return false;
    }
    hold(decoder, byte);
    const Lookup further = look_up_held(decoder);
    --decoder->held_size;
    if (further.code || further.longer) {
        return false;
    }
    finish(decoder);
    step(decoder, byte, now);
    return true;
}

void step(KeyDecoder* decoder, unsigned char byte, Millis now) {
    const bool grammar = decoder->phase != Phase::ground && decoder->phase != Phase::escape &&
                         decoder->phase != Phase::named && decoder->phase != Phase::x10_mouse;
    if (grammar && ends_named_key(decoder, byte, now)) {
        return;
    }
    switch (decoder->phase) {
        case Phase::ground:
            step_ground(decoder, byte, now);
            break;
        case Phase::escape:
            step_escape(decoder, byte, now);
            break;
        case Phase::named:
            step_named(decoder, byte, now);
            break;
        case Phase::control:
            step_control(decoder, byte, now);
            break;
        case Phase::intermediates:
            step_intermediates(decoder, byte, now);
            break;
        case Phase::linux_function:
            step_linux_function(decoder, byte, now);
            break;
        case Phase::x10_mouse:
            step_x10_mouse(decoder, byte);
            break;
        case Phase::control_string:
            step_control_string(decoder, byte, now);
            break;
        case Phase::control_string_end:
            step_control_string_end(decoder, byte, now);
            break;
    }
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
        const char text = static_cast<char>(byte);
        const Lookup found = look_up(names, std::string_view(&text, 1));
        names.byte_keys[byte] =
            found.longer ? BEGINS_NAMED_KEY : found.code.value_or(static_cast<std::int32_t>(byte));
    }
    return names;
}

KeyDecoder key_decoder(const KeyNames& names, Millis delay) {
    KeyDecoder decoder{names, delay, Phase::ground, 0, {}, 0, true, Verdict::none, 0, 0, {}, 0, 0};
    return decoder;
}

void decode_byte(KeyDecoder* decoder, unsigned char byte, Millis now) {
    decode_time(decoder, now);  // a byte that came too late begins a key of its own
    step(decoder, byte, now);
}

void decode_time(KeyDecoder* decoder, Millis now) {
    const std::optional<Millis> deadline = decoding_deadline(decoder);
    if (!deadline || now < *deadline) {
        return;
    }
    switch (decoder->phase) {
        case Phase::ground:
            break;
        case Phase::escape:
            end_key(decoder);
            emit(decoder, ESCAPE_KEY);
            break;
        case Phase::named:
            give_up_named(decoder, now);
            break;
        case Phase::control:
        case Phase::control_string:
            if (decoder->held_size == 2) {
                give_up_introducer(decoder, now);  // Alt+[ and the like, alone
            } else {
                finish(decoder);
            }
            break;
        case Phase::intermediates:
        case Phase::linux_function:
        case Phase::x10_mouse:
        case Phase::control_string_end:
            finish(decoder);  // cut short: the key as far as it came
            break;
    }
}

std::optional<Millis> decoding_deadline(const KeyDecoder* decoder) {
    if (decoder->phase == Phase::ground) {
        return std::nullopt;
    }
    const Millis latest = std::numeric_limits<Millis>::max();
    return decoder->started > latest - decoder->delay ? latest : decoder->started + decoder->delay;
}

std::int32_t next_decoded_key(KeyDecoder* decoder) {
    if (decoder->decided_count == 0) {
        return NO_KEY;
    }
    const std::int32_t key = decoder->decided[decoder->decided_first];
    decoder->decided_first = (decoder->decided_first + 1) % decoder->decided.size();
    --decoder->decided_count;
    return key;
}

void reset_decoder(KeyDecoder* decoder) {
    end_key(decoder);
    decoder->decided_first = 0;
    decoder->decided_count = 0;
}
