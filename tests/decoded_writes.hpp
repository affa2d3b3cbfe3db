// The key decoder driven as the key reader drives it, for the decoder's
// tests, the key reader's and the decoder's fuzzer alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main_key_decoder.hpp"

// Bytes as one write brings them, at a time in milliseconds.
struct Write {
    Millis at;
    std::string bytes;
};

// What went wrong besides the keys: a call that filled the room for keys,
// or a deadline that did not move on once it was decided.
struct DecodingFaults {
    bool room_filled = false;
    bool deadline_stood_still = false;
};

// Each byte at the time its write came; the wait for the rest of a key ends
// at its deadline when that comes before the next write, or when no write
// comes.
[[nodiscard]] inline std::vector<std::int32_t> decoded_writes(const KeyNames& names, Millis delay,
                                                              const std::vector<Write>& writes,
                                                              DecodingFaults* faults = nullptr) {
    KeyDecoder decoder = key_decoder(names, delay);
    DecodingFaults seen;
    std::vector<std::int32_t> keys;
    const auto take_keys = [&] {
        seen.room_filled = seen.room_filled || decoder.decided_count >= decoder.decided.size();
        for (std::int32_t key = next_decoded_key(&decoder); key != NO_KEY; key = next_decoded_key(&decoder)) {
            keys.push_back(key);
        }
    };
    const auto wait_until = [&](std::optional<Millis> time) {
        for (auto deadline = decoding_deadline(&decoder); deadline && (!time || *deadline <= *time);) {
            decode_time(&decoder, *deadline);
            take_keys();
            const std::optional<Millis> next = decoding_deadline(&decoder);
            if (next && *next <= *deadline) {
                seen.deadline_stood_still = true;
                return;
            }
            deadline = next;
        }
    };
    for (const Write& write : writes) {
        wait_until(write.at);
        for (const char byte : write.bytes) {
            decode_byte(&decoder, static_cast<unsigned char>(byte), write.at);
            take_keys();
        }
    }
    wait_until(std::nullopt);
    if (faults != nullptr) {
        *faults = seen;
    }
    return keys;
}
