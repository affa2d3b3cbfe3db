#include "options.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "failure.hpp"
#include "programs.hpp"

namespace pty_bench {

namespace {

[[nodiscard]] std::uint32_t parse_count(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value <= 0 || value > 10'000'000) {
        fail(std::string("not a count: ") + text);
    }
    return static_cast<std::uint32_t>(value);
}

constexpr std::string_view USAGE =
    "usage: tme_pty_bench --tme PATH --floor PATH [--rounds N] [--keys N] [--burst N]\n"
    "                     [--callgrind-keys N] [--no-callgrind] [--appends N]\n"
    "                     [--variant NAME=PATH]...\n"
    "  --rounds N          interleaved rounds (16)\n"
    "  --keys N            paced keys per program and round, at most 50 (50)\n"
    "  --burst N           letters in a burst (20000)\n"
    "  --callgrind-keys N  paced keys in the instruction count (50)\n"
    "  --no-callgrind      leave the instruction counts out\n"
    "  --appends N         appends in the count of trace writes, at most 20 (20)\n"
    "  --variant NAME=PATH run another build of tme alongside, named NAME";

}  // namespace

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag(argv[i]);
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                fail("missing value after " + std::string(flag));
            }
            return argv[++i];
        };
        if (flag == "--tme") {
            options.tme = value();
        } else if (flag == "--floor") {
            options.floor = value();
        } else if (flag == "--rounds") {
            options.rounds = parse_count(value());
        } else if (flag == "--keys") {
            options.paced_keys = parse_count(value());
        } else if (flag == "--burst") {
            options.burst_bytes = parse_count(value());
        } else if (flag == "--callgrind-keys") {
            options.callgrind_paced_keys = parse_count(value());
        } else if (flag == "--appends") {
            options.appends = parse_count(value());
        } else if (flag == "--variant") {
            const std::string_view named(value());
            const std::size_t equals = named.find('=');
            if (equals == std::string_view::npos || equals == 0) {
                fail("--variant takes NAME=PATH");
            }
            options.variants.emplace_back(named.substr(0, equals), named.substr(equals + 1));
        } else if (flag == "--no-callgrind") {
            options.callgrind = false;
        } else if (flag == "--help") {
            std::printf("%s\n", USAGE.data());
            std::exit(0);
        } else {
            fail(std::string(USAGE));
        }
    }
    if (options.paced_keys > PACED_KEYS_MAX || options.callgrind_paced_keys > PACED_KEYS_MAX) {
        fail("at most " + std::to_string(PACED_KEYS_MAX) + " paced keys a run fit the line's row");
    }
    if (options.appends > APPENDS_MAX) {
        fail("at most " + std::to_string(APPENDS_MAX) + " appends fit the screen");
    }
    if (options.tme.empty() || options.floor.empty()) {
        fail("both --tme and --floor are needed");
    }
    return options;
}

}  // namespace pty_bench
