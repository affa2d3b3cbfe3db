/*
 * Reads one terminal sequence as a state machine, a byte at a time. scan_sequence passes bytes to
 * take, which picks a handler by the scan's phase; the handler counts the byte and moves the phase
 * on, or stores the final reading and sets the phase to ended. Everything remembered between bytes
 * lies in SequenceScan, so a sequence can be read in pieces. A byte that breaks a sequence is not
 * counted in its length, which leaves it to begin the next key.
 */
#include "main_key_grammar.hpp"

#include <cstddef>
#include <span>

namespace {

constexpr unsigned char BELL = 0x07;
constexpr unsigned char ESCAPE = 0x1B;
constexpr unsigned char STRING_TERMINATOR_FINAL = '\\';  // ESC \ ends a control string
constexpr unsigned char RXVT_SHIFT_FINAL = '$';          // rxvt's shifted keys end in it
constexpr unsigned char X10_MOUSE_FINAL = 'M';
constexpr std::uint8_t X10_MOUSE_BYTES = 3;
constexpr std::size_t INTRODUCED = 2;  // an Escape and its introducer

[[nodiscard]] constexpr bool in_range(unsigned char byte, unsigned char first, unsigned char last) {
    return byte >= first && byte <= last;
}

// The three classes do not overlap and together cover 0x20 to 0x7E, so a control byte, DEL or a
// byte from 0x80 up fits none of them and breaks a CSI or SS3 sequence.
[[nodiscard]] constexpr bool is_parameter(unsigned char byte) { return in_range(byte, 0x30, 0x3F); }
[[nodiscard]] constexpr bool is_intermediate(unsigned char byte) { return in_range(byte, 0x20, 0x2F); }
[[nodiscard]] constexpr bool is_final(unsigned char byte) { return in_range(byte, 0x40, 0x7E); }
[[nodiscard]] constexpr bool is_letter(unsigned char byte) {
    return in_range(byte, 'A', 'Z') || in_range(byte, 'a', 'z');
}

// A control string's text: format effectors, printable ASCII, and bytes
// outside ASCII, which a title in UTF-8 holds.
[[nodiscard]] constexpr bool is_string_text(unsigned char byte) {
    // BEL (0x07) and Escape (0x1B) fall outside these ranges because take_string handles them
    // itself. 0x9C counts as text, since it can be a UTF-8 continuation byte.
    return in_range(byte, 0x08, 0x0D) || in_range(byte, 0x20, 0x7E) || byte >= 0x80;
}

[[nodiscard]] constexpr bool introduces_string(unsigned char byte) {
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// The sequence ends: whole with the byte just taken, or broken before the
// byte at `length`.
void end_whole(SequenceScan* scan) {
    scan->phase = SequencePhase::ended;
    // The length is copied here, so the caller must have counted the last byte already.
    scan->reading = {SequenceEnd::whole, scan->length};
}

void end_broken(SequenceScan* scan, std::size_t length) {
    scan->phase = SequencePhase::ended;
    scan->reading = {SequenceEnd::broken, length};
}

// Right after the introducer a break leaves the Escape alone.
void break_here(SequenceScan* scan) { end_broken(scan, scan->length == INTRODUCED ? 1 : scan->length); }

void take_escape_next(SequenceScan* scan, unsigned char byte) {
    if (byte == '[' || byte == 'O') {
        scan->phase = SequencePhase::control;
        scan->csi = byte == '[';
    } else if (introduces_string(byte)) {
        scan->phase = SequencePhase::control_string;
    } else {
        end_broken(scan, 1);  // Alt and a key: Escape, then the key
        return;
    }
    ++scan->length;
}

// After ESC [ or ESC O: parameter bytes, intermediate bytes, a final byte.
void take_control(SequenceScan* scan, unsigned char byte) {
    const bool first = scan->length == INTRODUCED;
    // Tested before is_final, which also accepts '[': otherwise ESC [ [ would end whole at three
    // bytes and its letter would be read as a separate key.
    if (scan->csi && first && byte == '[') {
        scan->phase = SequencePhase::linux_function;
    } else if (is_parameter(byte)) {
        // Once false it stays false: in ESC [ 1 ; 2 $ y the ';' clears it, so the $ is a plain
        // intermediate and the y ends the sequence at 7 bytes.
        scan->digits_only = scan->digits_only && in_range(byte, '0', '9');
    } else if (is_intermediate(byte)) {
        scan->phase = SequencePhase::intermediates;
        // rxvt's ESC [ 7 $; a reply's $ follows parameters with a ';'.
        if (scan->csi && byte == RXVT_SHIFT_FINAL && !first && scan->digits_only) {
            ++scan->length;
            end_whole(scan);
            return;
        }
    } else if (is_final(byte)) {
        ++scan->length;
        // Only an M right after ESC [ begins a report, 6 bytes in all; ESC [ 5 M ends whole at 4.
        if (scan->csi && first && byte == X10_MOUSE_FINAL && scan->x10_mouse) {
            scan->phase = SequencePhase::x10_mouse;
            scan->mouse_bytes_left = X10_MOUSE_BYTES;
        } else {
            end_whole(scan);
        }
        return;
    } else {
        // ESC [ 1 followed by another Escape breaks at 3, and that Escape starts the next key.
        break_here(scan);
        return;
    }
    ++scan->length;
}

void take_intermediate(SequenceScan* scan, unsigned char byte) {
    // No parameter byte may follow an intermediate one: ESC [ 1 ; 2 $ 3 breaks at 6, before the 3.
    if (is_intermediate(byte)) {
        ++scan->length;
    } else if (is_final(byte)) {
        ++scan->length;
        end_whole(scan);
    } else {
        break_here(scan);
    }
}

void take_linux_function(SequenceScan* scan, unsigned char byte) {
    if (is_letter(byte)) {
        ++scan->length;
        end_whole(scan);
    } else {
        // The length is 3 here, past the introducer, so the break keeps ESC [ [ together instead
        // of leaving a lone Escape.
        break_here(scan);
    }
}

void take_x10_mouse(SequenceScan* scan) {
    ++scan->length;  // any byte: the button and the position, each offset by 32
    // Never zero on entry, so it cannot wrap: take_control sets it to three when it enters this
    // phase, and reaching zero ends the scan.
    --scan->mouse_bytes_left;
    if (scan->mouse_bytes_left == 0) {
        end_whole(scan);
    }
}

void take_string(SequenceScan* scan, unsigned char byte) {
    if (byte == BELL) {
        ++scan->length;
        end_whole(scan);
    } else if (byte == ESCAPE) {
        // Counted provisionally; take_string_end takes it back unless a backslash follows.
        ++scan->length;
        scan->phase = SequencePhase::control_string_end;
    } else if (is_string_text(byte)) {
        ++scan->length;
    } else {
        break_here(scan);
    }
}

void take_string_end(SequenceScan* scan, unsigned char byte) {
    if (byte == STRING_TERMINATOR_FINAL) {
        ++scan->length;
        end_whole(scan);
    } else {
        // For ESC ] a ESC [ the length is 4 when the '[' comes, so the string breaks at 3 and the
        // next key begins at the second Escape.
        end_broken(scan, scan->length - 1);  // the Escape began a sequence of its own
    }
}

void take(SequenceScan* scan, unsigned char byte) {
    switch (scan->phase) {
        case SequencePhase::start:
            // The byte is not checked: the caller must make sure that the first one is an Escape.
            scan->phase = SequencePhase::escape;
            ++scan->length;
            break;
        case SequencePhase::escape:
            take_escape_next(scan, byte);
            break;
        case SequencePhase::control:
            take_control(scan, byte);
            break;
        case SequencePhase::intermediates:
            take_intermediate(scan, byte);
            break;
        case SequencePhase::linux_function:
            take_linux_function(scan, byte);
            break;
        case SequencePhase::x10_mouse:
            take_x10_mouse(scan);
            break;
        case SequencePhase::control_string:
            take_string(scan, byte);
            break;
        case SequencePhase::control_string_end:
            take_string_end(scan, byte);
            break;
        case SequencePhase::ended:
            break;
    }
}

}  // namespace

SequenceScan sequence_scan(bool x10_mouse) {
    // digits_only starts true with no parameter read, which is why take_control also tests that $
    // is not the first byte after the introducer.
    return {SequencePhase::start, false, true, x10_mouse, 0, 0, {SequenceEnd::open, 0}};
}

SequenceReading scan_sequence(SequenceScan* scan, std::span<const unsigned char> bytes) {
    for (const unsigned char byte : bytes) {
        // Checked before each byte, so bytes after the end are neither taken nor counted, and a
        // further call returns the same reading.
        if (scan->phase == SequencePhase::ended) {
            break;
        }
        take(scan, byte);
    }
    if (scan->phase == SequencePhase::ended) {
        return scan->reading;
    }
    // Counted from the start of the sequence over all calls, not from the start of this piece.
    return {SequenceEnd::open, scan->length};
}

SequenceReading read_sequence(std::span<const unsigned char> bytes, bool x10_mouse) {
    SequenceScan scan = sequence_scan(x10_mouse);
    return scan_sequence(&scan, bytes);
}

// ESC [ cut short gives 1, so the '[' is left as a key of its own; ESC [ 1 gives 3.
std::size_t cut_length(SequenceReading open) { return open.length <= INTRODUCED ? 1 : open.length; }
