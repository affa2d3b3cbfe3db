/*
 * Turns the command line into Options or ends the run through fail. getopt_long maps each long
 * option to a Flag; the counted flags double as indices into COUNTS, and the rest are handled one
 * by one. Limits and required paths are checked after the loop, so the order of the options does
 * not matter.
 */
#include "options.hpp"

#include <getopt.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "failure.hpp"
#include "programs.hpp"

namespace pty_bench {

namespace {

// Accepts 1 to 10,000,000, which fits the 32-bit result. Text that does not start with a number
// reads as 0 and is refused, and a value too large for long is clamped by strtol and refused too.
[[nodiscard]] std::uint32_t parse_count(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value <= 0 || value > 10'000'000) {
        fail(std::string("not a count: ") + text);
    }
    return static_cast<std::uint32_t>(value);
}

// The defaults in parentheses are plain text and have to be kept in step with Options by hand.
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

// Each long option's code: the counted ones first, in the order of COUNTS.
enum Flag : int { rounds, keys, burst, callgrind_keys, appends, tme, floor, variant, no_callgrind, help };

// Must follow the order of Flag: burst is 2, so COUNTS[2] has to be burst_bytes. A new counted
// option goes into both at the same place, before tme.
constexpr std::array<std::uint32_t Options::*, 5> COUNTS = {
    &Options::rounds, &Options::paced_keys, &Options::burst_bytes, &Options::callgrind_paced_keys,
    &Options::appends};

// The null third field makes getopt_long return the Flag itself. The empty last entry ends the
// table and has to stay last.
constexpr std::array<option, 11> FLAGS = {
    option{"rounds", required_argument, nullptr, rounds},
    option{"keys", required_argument, nullptr, keys},
    option{"burst", required_argument, nullptr, burst},
    option{"callgrind-keys", required_argument, nullptr, callgrind_keys},
    option{"appends", required_argument, nullptr, appends},
    option{"tme", required_argument, nullptr, tme},
    option{"floor", required_argument, nullptr, floor},
    option{"variant", required_argument, nullptr, variant},
    option{"no-callgrind", no_argument, nullptr, no_callgrind},
    option{"help", no_argument, nullptr, help},
    option{}};

}  // namespace

Options parse_options(int argc, char** argv) {
    Options options;
    // getopt_long names a missing value or an unknown option itself; the usage follows.
    for (int code = 0; (code = getopt_long(argc, argv, "", FLAGS.data(), nullptr)) != -1;) {
        // Options without an argument leave optarg null, which a string_view cannot be built from.
        const std::string_view value = optarg != nullptr ? optarg : "";
        const std::size_t equals = value.find('=');
        if (code >= rounds && code <= appends) {
            // value views the whole of optarg, so data() still ends in a null byte as strtol
            // needs.
            options.*COUNTS[static_cast<std::size_t>(code)] = parse_count(value.data());
        } else if (code == tme || code == floor) {
            (code == tme ? options.tme : options.floor) = value;
        } else if (code == variant && equals != std::string_view::npos && equals != 0) {
            // Splits at the first equals sign, so the path may contain more: "old=/a=b" names
            // "/a=b" as old.
            options.variants.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (code == variant) {
            // Reached when the equals sign is missing or the name before it is empty.
            fail("--variant takes NAME=PATH");
        } else if (code == no_callgrind) {
            options.callgrind = false;
        } else if (code == help) {
            static_cast<void>(std::printf("%s\n", USAGE.data()));
            std::exit(0);
        } else {
            // getopt_long's '?' for a bad option ends up here.
            fail(std::string(USAGE));
        }
    }
    // Words that belong to no option are refused, not ignored.
    if (optind < argc) {
        fail(std::string(USAGE));
    }
    // Both counts are checked even with --no-callgrind.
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
