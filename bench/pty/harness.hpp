// The runs that measure each program: start-up and paced keys with all
// programs open at once, a burst in a session of its own, the write calls
// of tme's append trace, and the instruction counts under callgrind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "options.hpp"
#include "programs.hpp"
#include "session.hpp"

namespace pty_bench {

// The samples of one program in one figure.
struct Figures {
    std::vector<double> startup_ms;
    std::vector<double> latency_us;
    std::vector<std::vector<double>> latency_us_by_round;
    std::vector<double> burst_ms;
    std::vector<double> burst_keys_per_s;
    std::vector<double> peak_mib;
    std::optional<double> paced_instructions;
    std::optional<double> burst_instructions;
    std::vector<double> trace_writes_per_append;
};

struct Bench {
    Program program;
    Figures figures;
};

class Harness {
  public:
    // An empty valgrind path leaves the instruction counts out.
    Harness(Options options, std::vector<Bench> benches, std::filesystem::path directory,
            std::string valgrind);

    void run();

    [[nodiscard]] const std::vector<Bench>& benches() const { return benches_; }
    [[nodiscard]] const Options& options() const { return options_; }

  private:
    enum class Script : std::uint8_t { none, paced, burst };

    [[nodiscard]] static std::vector<std::string> child_environment(const std::filesystem::path& home);

    // The programs take turns: each start-up, each paced key and each burst
    // of a round goes to every program in a rotating order.
    void run_round(std::uint32_t round, bool record);

    // Spawns the program and waits for its first full frame; returns the
    // time from the spawn to the last output before it waited for a key.
    [[nodiscard]] nanoseconds open(Session& session, const Patience& patience) const;

    void start_typing(Session& session, const Program& program, const Patience& patience) const;

    // Types one key and waits until it shows and the program waits again;
    // returns the time from the write to the output that showed it.
    [[nodiscard]] static nanoseconds type_paced_key(Session& session, const Patience& patience);

    // The write calls of one paced key, from idle to idle; nothing where
    // /proc does not tell.
    [[nodiscard]] static std::optional<double> writes_of_paced_key(Session& session,
                                                                   const Patience& patience);

    // All programs are open at once, each idle in its read while another
    // one takes its key.
    void paced_sessions(const std::vector<Bench*>& order, bool record);

    void burst_session(Bench& bench, bool record);

    // Instructions of one whole run under callgrind: start, the script, quit.
    [[nodiscard]] double instructions(const Program& program, Script script) const;

    [[nodiscard]] static double read_instruction_total(const std::filesystem::path& out);

    void count_instructions(Bench& bench);

    // The write calls of a key typed where it appends a line, less those of
    // the next key, typed on the line just made, for which only the refresh
    // writes. Standard error goes to /dev/null, so that the trace does not
    // draw on the screen.
    void count_trace_writes(Bench& bench) const;

    Options options_;
    std::vector<Bench> benches_;
    std::filesystem::path directory_;
    std::string valgrind_;
    std::vector<std::string> environment_;
    std::string burst_;
};

}  // namespace pty_bench
