// End-to-end benchmark: runs tme, the floor program and, where installed and
// passing their check, the editors a user would pick instead, in a
// pseudo-terminal of 80x24, interleaved round by round so that
// the machine's drift hits each alike, and prints one table of start-up,
// key-to-echo latency, a typed burst, peak memory, instructions per key and
// the write calls of tme's append trace, then the targets for tme.
//
// The parts, each in its own file: the pseudo-terminal session (session),
// the programs and their keys (programs), the command line (options), the
// runs that measure them (harness), the statistics (statistics) and the
// printed table and targets (report).
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "harness.hpp"
#include "options.hpp"
#include "programs.hpp"
#include "report.hpp"
#include "sample_text.hpp"

namespace {

using namespace pty_bench;

// A directory of its own for the sample file, the peers' home and the
// instruction counts; removed at the end.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tme-bench.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            fail_errno("mkdtemp");
        }
        path_ = pattern;
        std::ofstream(path_ / "sample.txt") << SAMPLE_TEXT;
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

[[nodiscard]] std::vector<Bench> benches_of(const Options& options) {
    std::vector<Bench> benches;
    for (Program& program : programs(options)) {
        benches.push_back({std::move(program), {}});
    }
    return benches;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse_options(argc, argv);
        const ScratchDirectory scratch;
        std::vector<Bench> benches = benches_of(options);
        std::string valgrind;
        if (options.callgrind) {
            valgrind = find_on_path("valgrind").value_or("");
            if (valgrind.empty()) {
                static_cast<void>(std::fprintf(stderr, "valgrind is not installed; no instruction counts\n"));
            }
        }
        Harness harness(options, std::move(benches), scratch.path(), valgrind);
        harness.run();
        print_table(harness);
        print_targets(harness);
        return 0;
    } catch (const std::exception& error) {
        static_cast<void>(std::fprintf(stderr, "pty_bench: %s\n", error.what()));
        return 1;
    }
}
