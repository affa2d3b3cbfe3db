// The key decoder driven as the key reader drives it, for the decoder's
// tests, the key reader's and the decoder's fuzzer alike: no terminal and no
// clock, only whether more bytes may still come.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "main_key_decoder.hpp"

// What went wrong besides the keys: no room for bytes while no key was
// ready, or more keys than bytes.
struct DecodingFaults {
    bool room_lost = false;
    bool more_keys_than_bytes = false;
};

inline constexpr std::size_t WHOLE_PIECES = std::numeric_limits<std::size_t>::max();

// The keys of bytes that come in pieces: each piece's bytes back to back,
// in reads of at most read_size bytes, and after each piece a pause longer
// than the delay, in which the key being read is decided.
[[nodiscard]] inline std::vector<std::int32_t> decoded_pieces(const KeyNames& names,
                                                              const std::vector<std::string>& pieces,
                                                              std::size_t read_size = WHOLE_PIECES,
                                                              DecodingFaults* faults = nullptr) {
    KeyDecoder decoder = key_decoder(names);
    DecodingFaults seen;
    std::vector<std::int32_t> keys;
    std::size_t bytes = 0;
    const auto take_keys = [&](bool more_may_come) {
        for (std::int32_t key = next_key(&decoder, more_may_come); key != NO_KEY;
             key = next_key(&decoder, more_may_come)) {
            keys.push_back(key);
        }
    };
    for (const std::string& piece : pieces) {
        const auto all = std::span(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        bytes += piece.size();
        for (std::size_t read = 0; read < all.size() && !seen.room_lost; read += read_size) {
            std::span<const unsigned char> batch = all.subspan(read, std::min(read_size, all.size() - read));
            while (!batch.empty()) {
                take_keys(true);
                const std::size_t room = decoder_room(decoder);
                if (room == 0) {
                    seen.room_lost = true;
                    break;
                }
                const std::size_t count = std::min(room, batch.size());
                hold_input(&decoder, batch.first(count));
                batch = batch.subspan(count);
            }
        }
        take_keys(true);
        take_keys(false);
    }
    seen.more_keys_than_bytes = keys.size() > bytes;
    if (faults != nullptr) {
        *faults = seen;
    }
    return keys;
}
