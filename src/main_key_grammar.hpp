// The grammar of what terminals send after an Escape, knowing nothing of the
// keys a description names: CSI and SS3 sequences, rxvt's `$` endings, X10
// mouse reports, the Linux console's ESC [ [ letter and the control strings
// that end with BEL or ESC \. A function of the bytes alone: they are not yet
// a whole sequence, a whole one of n bytes, or one broken after n bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class SequenceEnd : std::uint8_t {
    open,   // the sequence may still go on
    whole,  // it ended with its own last byte
    broken  // a byte that cannot come next ended it before that byte
};

// How far the grammar read: for open, the bytes taken so far; else the
// sequence's length. A sequence broken right after its introducer is one
// byte long: it was an Escape, and the introducer is a key of its own.
struct SequenceReading {
    SequenceEnd end;
    std::size_t length;
};

enum class SequencePhase : std::uint8_t {
    start,               // before the Escape
    escape,              // the Escape alone
    control,             // CSI or SS3: parameter bytes so far
    intermediates,       // CSI or SS3: intermediate bytes so far
    linux_function,      // the Linux console's ESC [ [, before its letter
    x10_mouse,           // ESC [ M and fewer than three bytes after it
    control_string,      // ESC ], ESC P, ESC _, ESC ^ or ESC X and its text
    control_string_end,  // an Escape inside the text: ESC \ ends it
    ended
};

// A sequence read so far, so that a long one is read on in pieces: what the
// grammar needs of the bytes it has taken, and their count.
struct SequenceScan {
    SequencePhase phase;
    bool csi;          // ESC [, not ESC O
    bool digits_only;  // the parameter bytes so far are digits
    bool x10_mouse;    // ESC [ M begins a mouse report of three more bytes
    std::uint8_t mouse_bytes_left;
    std::size_t length;
    SequenceReading reading;  // once it ended
};

// A scan before any byte, that reads X10 mouse reports or not.
[[nodiscard]] SequenceScan sequence_scan(bool x10_mouse);

// Reads on with the bytes that follow those taken before, the first of all
// being an Escape, until the sequence ends; after that it reads no more.
[[nodiscard]] SequenceReading scan_sequence(SequenceScan* scan, std::span<const unsigned char> bytes);

// The reading of bytes that begin with an Escape.
[[nodiscard]] SequenceReading read_sequence(std::span<const unsigned char> bytes, bool x10_mouse);

// The length of an open sequence cut short by a pause: as far as it came,
// but an Escape with its introducer alone was an Escape.
[[nodiscard]] std::size_t cut_length(SequenceReading open);
