// What a run of the harness is asked for on its command line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pty_bench {

struct Options {
    std::string tme;
    std::string floor;
    std::uint32_t rounds = 16;
    std::uint32_t paced_keys = 50;
    std::uint32_t burst_bytes = 20'000;
    std::uint32_t callgrind_paced_keys = 50;
    std::uint32_t appends = 20;
    bool callgrind = true;
    // Further builds of tme, each NAME=PATH, run alongside it with its keys.
    std::vector<std::pair<std::string, std::string>> variants;
};

// Exits after printing the usage on --help.
[[nodiscard]] Options parse_options(int argc, char** argv);

}  // namespace pty_bench
