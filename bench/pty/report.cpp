/*
 * Reduces the figures a harness has collected to a printed table and to verdicts on tme's targets.
 * Both draw on one array of rows, where each row holds the function that turns a program's Figures
 * into a value, a spread and a sample count. Nothing is cached: the ranks and targets call the
 * same functions again, so they agree with the table. Targets refer to rows by index, which ties
 * them to the order of that array. NaN stands for a figure that was not measured, and it is
 * carried through ratios and bounds until the printing code tests for it.
 */
#include "report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "statistics.hpp"

namespace pty_bench {

namespace {

// lower_is_better serves the ranking alone; a target carries its own direction in its Bound. The
// function has to cope with Figures in which nothing was measured, since it is called for every
// program in every row.
struct Row {
    std::string figure;
    bool lower_is_better;
    Summary (*summarize)(const Figures&);
};

[[nodiscard]] Summary startup(const Figures& f) { return median_summary(f.startup_ms); }
[[nodiscard]] Summary latency_median(const Figures& f) { return median_summary(f.latency_us); }
// The value is the quantile of all rounds pooled, while the spread runs from the lowest to the
// highest quantile of a single round, so one bad round shows up there. With no rounds,
// minmax_element returns the end iterator twice, which is why by_round is tested before low and
// high are dereferenced.
[[nodiscard]] Summary latency_p99(const Figures& f) {
    std::vector<double> by_round;
    for (const auto& round : f.latency_us_by_round) {
        by_round.push_back(quantile(round, 0.99));
    }
    const auto [low, high] = std::minmax_element(by_round.begin(), by_round.end());
    return {quantile(f.latency_us, 0.99),
            by_round.empty() ? "-" : format_number(*low) + "-" + format_number(*high) + " by round",
            f.latency_us.size()};
}
[[nodiscard]] Summary burst_time(const Figures& f) { return median_summary(f.burst_ms); }
[[nodiscard]] Summary burst_rate(const Figures& f) { return median_summary(f.burst_keys_per_s); }
[[nodiscard]] Summary memory(const Figures& f) { return median_summary(f.peak_mib); }
// A count that was not taken becomes NaN with 0 samples; one that was taken has 1 sample, as it
// comes from a single run and has no real spread.
[[nodiscard]] Summary paced_instructions(const Figures& f) {
    return {f.paced_instructions.value_or(std::nan("")), "one run", f.paced_instructions ? 1U : 0U};
}
[[nodiscard]] Summary burst_instructions(const Figures& f) {
    return {f.burst_instructions.value_or(std::nan("")), "one run", f.burst_instructions ? 1U : 0U};
}
// The spread is from the first append to the last, which the trace of
// every line makes differ.
[[nodiscard]] Summary trace_writes(const Figures& f) {
    // The samples must stay in the order of the appends, because front() and back() are read as
    // the first and the last one.
    const std::vector<double>& writes = f.trace_writes_per_append;
    return {quantile(writes, 0.5),
            writes.empty()
                ? "-"
                : format_number(writes.front()) + "-" + format_number(writes.back()) + " first to last",
            writes.size()};
}

// The row constants further down index into this array. Moving or inserting a row means changing
// them too, or a target would be checked against another figure.
const std::array<Row, 9> TABLE_ROWS = {{
    {"start-up to first frame, ms", true, startup},
    {"key-to-echo latency median, us", true, latency_median},
    {"key-to-echo latency p99, us", true, latency_p99},
    {"burst to exit, ms", true, burst_time},
    {"burst, keys/s", false, burst_rate},
    {"peak resident (VmHWM), MiB", true, memory},
    {"instructions per paced key", true, paced_instructions},
    {"instructions per burst key", true, burst_instructions},
    {"trace writes per append", true, trace_writes},
}};

// Gives the first match, or null when no program has that name, as with a peer that was left out.
// The pointer leads into the vector, so it holds only while the vector is unchanged.
[[nodiscard]] const Bench* find(const std::vector<Bench>& benches, std::string_view name) {
    for (const Bench& bench : benches) {
        if (bench.program.name == name) {
            return &bench;
        }
    }
    return nullptr;
}

// One target: tme's figure of a row against a factor of another program's,
// or against a number of its own.
enum class Bound : std::uint8_t { at_most, below, above };

// With a reference, the bound is the factor times that program's value: a floor of 2.0 ms and a
// factor of 1.05 allow tme 2.1 ms.
struct Target {
    std::size_t row;        // index into TABLE_ROWS
    const char* reference;  // null when the factor itself is the bound
    double factor;
    Bound bound;
};

constexpr std::size_t STARTUP_ROW = 0;
constexpr std::size_t LATENCY_ROW = 1;
constexpr std::size_t BURST_RATE_ROW = 4;
constexpr std::size_t MEMORY_ROW = 5;
constexpr std::size_t PACED_INSTRUCTIONS_ROW = 6;
constexpr std::size_t BURST_INSTRUCTIONS_ROW = 7;
constexpr std::size_t TRACE_WRITES_ROW = 8;

constexpr std::array<Target, 11> TARGETS = {{
    {STARTUP_ROW, "floor", 1.05, Bound::at_most},
    {STARTUP_ROW, "vim", 1.0, Bound::below},
    {STARTUP_ROW, "nano", 1.0, Bound::below},
    {LATENCY_ROW, "floor", 0.9, Bound::at_most},
    {MEMORY_ROW, "floor", 1.05, Bound::at_most},
    {MEMORY_ROW, "vim", 1.0, Bound::below},
    {MEMORY_ROW, "nano", 1.0, Bound::below},
    // What remains of a burst's time is curses' one read call per byte.
    {BURST_RATE_ROW, "nano", 1.0, Bound::above},
    {PACED_INSTRUCTIONS_ROW, "nano", 0.5, Bound::at_most},
    {BURST_INSTRUCTIONS_ROW, "floor", 0.1, Bound::at_most},
    {TRACE_WRITES_ROW, nullptr, 2.0, Bound::at_most},
}};

// Gives "start-up to first frame, ms <= 1.05 x floor", for example, or "trace writes per append <=
// 2" for a bare number. A factor of exactly 1 is not written: the zeroed buffer then reads as an
// empty string, and the label ends in "< vim".
[[nodiscard]] std::string target_name(const Target& target) {
    std::array<char, 16> factor{};
    if (target.reference == nullptr) {
        static_cast<void>(std::snprintf(factor.data(), factor.size(), "%g", target.factor));
    } else if (target.factor != 1.0) {
        static_cast<void>(std::snprintf(factor.data(), factor.size(), "%g x ", target.factor));
    }
    const char* relation = target.bound == Bound::at_most ? " <= "
                           : target.bound == Bound::below ? " < "
                                                          : " > ";
    return TABLE_ROWS[target.row].figure + relation + factor.data() +
           (target.reference != nullptr ? target.reference : "");
}

// A comparison with NaN is false, so a figure that was not measured is not met under any bound.
[[nodiscard]] bool is_met(double own, double bound, Bound kind) {
    switch (kind) {
        case Bound::at_most:
            return own <= bound;
        case Bound::below:
            return own < bound;
        case Bound::above:
            break;
    }
    return own > bound;
}

// Where tme stands among the programs measured in a row, the floor aside:
// "N of M", or nothing when tme has no figure there.
[[nodiscard]] std::string rank_of_tme(const Row& row, const std::vector<Bench>& benches) {
    const Bench* tme = find(benches, "tme");
    const double own = tme != nullptr ? row.summarize(tme->figures).value : std::nan("");
    if (std::isnan(own)) {
        return "";
    }
    // Only a strictly better value counts as ahead, so equals share a rank and tme does not count
    // against itself. Where lower is better, tme at 5 and others at 3, 5 and 8 give ahead 1 and
    // measured 4, hence "2 of 4".
    std::size_t ahead = 0;
    std::size_t measured = 0;
    for (const Bench& bench : benches) {
        const double value = row.summarize(bench.figures).value;
        if (bench.program.name == "floor" || std::isnan(value)) {
            continue;
        }
        ++measured;
        ahead += static_cast<std::size_t>(row.lower_is_better ? value < own : value > own);
    }
    return std::to_string(ahead + 1) + " of " + std::to_string(measured);
}

}  // namespace

void print_table(const Harness& harness) {
    const Options& options = harness.options();
    const std::vector<Bench>& benches = harness.benches();
    std::printf("%ux%u %s; %u rounds interleaved, %u paced keys a round, bursts of %u letters\n",
                SCREEN_COLUMNS, SCREEN_ROWS, std::string(TERMINAL_TYPE).c_str(), options.rounds,
                options.paced_keys, options.burst_bytes);
    for (const Bench& bench : benches) {
        std::printf("%-6s %s\n", bench.program.name.c_str(), bench.program.argv.front().c_str());
    }
    std::printf("medians; spread is the interquartile range unless marked\n\n");
    std::printf("%-32s %-6s %12s %9s  %-26s %s\n", "figure", "prog", "value", "x floor", "spread", "n");
    const Bench* floor = find(benches, "floor");
    for (const Row& row : TABLE_ROWS) {
        // Without a floor this is NaN, and the ratio column shows a dash for every program.
        const double floor_value = floor != nullptr ? row.summarize(floor->figures).value : std::nan("");
        bool first = true;
        for (const Bench& bench : benches) {
            const Summary summary = row.summarize(bench.figures);
            std::array<char, 16> ratio{};
            static_cast<void>(std::snprintf(ratio.data(), ratio.size(), "%.2f", summary.value / floor_value));
            std::printf("%-32s %-6s %12s %9s  %-26s %zu\n", first ? row.figure.c_str() : "",
                        bench.program.name.c_str(), format_number(summary.value).c_str(),
                        std::isnan(summary.value) || std::isnan(floor_value) ? "-" : ratio.data(),
                        summary.spread.c_str(), summary.samples);
            first = false;
        }
        if (const std::string rank = rank_of_tme(row, benches); !rank.empty()) {
            std::printf("%-32s tme ranks %s\n", "", rank.c_str());
        }
    }
}

void print_targets(const Harness& harness) {
    const std::vector<Bench>& benches = harness.benches();
    const Bench* tme = find(benches, "tme");
    if (tme == nullptr) {
        return;
    }
    std::printf("\ntargets for tme\n");
    for (const Target& target : TARGETS) {
        const Row& row = TABLE_ROWS[target.row];
        double bound = target.factor;
        if (target.reference != nullptr) {
            const Bench* reference = find(benches, target.reference);
            if (reference == nullptr) {
                continue;  // a peer that is not installed
            }
            // A reference that ran but has no figure in this row makes the bound NaN, so its line
            // is still printed, unlike that of a program that is absent.
            bound *= row.summarize(reference->figures).value;
        }
        const double own = row.summarize(tme->figures).value;
        const bool met = is_met(own, bound, target.bound);
        // NaN is tested before met, because is_met() is false for it and the line would otherwise
        // read MISSED.
        std::printf("  %-58s %12s vs %-12s %s\n", target_name(target).c_str(), format_number(own).c_str(),
                    format_number(bound).c_str(),
                    std::isnan(bound) || std::isnan(own) ? "not measured"
                    : met                                ? "met"
                                                         : "MISSED");
    }
}

}  // namespace pty_bench
