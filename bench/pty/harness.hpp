// The runs that measure each program: start-up and paced keys with all
// programs open at once, a burst in a session of its own, the write calls
// of tme's append trace, and the instruction counts under callgrind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

    // Keys typed in the check of a program before it quits.
    static constexpr std::uint32_t CHECK_KEYS = 3;

    // An empty home for the programs, with its XDG directories.
    [[nodiscard]] static std::filesystem::path make_home(const std::filesystem::path& directory);

    [[nodiscard]] static std::vector<std::string> child_environment(const std::filesystem::path& home);

    // Where the program runs, with its own copy of the sample file, so that
    // none sees another's lock on it while all are open.
    [[nodiscard]] std::filesystem::path work_directory(const Program& program) const;

    // Why a program fails to show its first frame, echo each typed key, and
    // end with status 0 leaving the sample file as it was; nothing when it
    // does all that.
    [[nodiscard]] std::optional<std::string> check(const Program& program) const;

    // Leaves out each peer that fails its check, with its reason; any other
    // program that fails ends the run.
    void check_programs();

    // The programs take turns: each start-up, each paced key and each burst
    // of a round goes to every program in a rotating order.
    void run_round(std::uint32_t round, bool record);

    // Spawns the program and waits for its first full frame; returns the
    // time from the spawn to the last output before it waited for a key.
    [[nodiscard]] nanoseconds open(Session& session, const Patience& patience) const;

    void start_typing(Session& session, const Program& program, const Patience& patience) const;

    // Sends the keys, waiting after each part before a PAUSE until the
    // program has taken it.
    static void send_keys(Session& session, std::string_view keys, nanoseconds patience);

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

    // A peer whose counts fail is left without them.
    void count_instructions(Bench& bench);
    void count_all_instructions(Bench& bench);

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
