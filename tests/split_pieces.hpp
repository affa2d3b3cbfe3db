// The release of what str_split and str_lines return: the array belongs to
// its caller together with every string in it. Shared by the tests, the
// strings fuzzer and the micro-benchmarks.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "dynstr.hpp"

// Releases each of the `count` pieces, then the array.
inline void release_pieces(DynStr* pieces, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        static_cast<void>(str_dealloc(&pieces[i]));
    }
    std::free(pieces);
}
