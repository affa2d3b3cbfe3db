/*
 * Drives terminal programs through pseudo-terminal sessions and collects their timings, memory
 * peaks, write counts and instruction counts. A run first checks each program, then plays one
 * warm-up round and the recorded rounds, and lastly makes the separate trace and callgrind passes.
 * Sessions share one pattern: open, go into typing state, send keys, quit, wait for the exit.
 * Results gather in the Figures of each Bench, and a peer that fails its check or a burst is
 * removed from benches_, so later steps work on what is left. Failures travel as exceptions, which
 * end the run unless a step catches them for a peer.
 */
#include "harness.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "failure.hpp"
#include "main.hpp"

namespace pty_bench {

namespace {

// Both conversions start from nanoseconds: a span of 2,500,000 ns gives 2.5 here and 2500.0 in
// to_us. The cast comes before the division, so fractions survive.
[[nodiscard]] double to_ms(nanoseconds span) { return static_cast<double>(span.count()) / 1e6; }
[[nodiscard]] double to_us(nanoseconds span) { return static_cast<double>(span.count()) / 1e3; }

}  // namespace

// The body reads directory_ and options_, not the parameters, which have been moved from by then.
// The environment is built once and handed to each session, so all programs start under the same
// settings.
Harness::Harness(Options options, std::vector<Bench> benches, std::filesystem::path directory,
                 std::string valgrind)
    : options_(std::move(options)),
      benches_(std::move(benches)),
      directory_(std::move(directory)),
      valgrind_(std::move(valgrind)) {
    environment_ = child_environment(make_home(directory_));
    // The burst is exactly burst_bytes long and cycles through the letters, starting again at the
    // first once the index reaches their number. It is built here once, so each program gets
    // identical bytes.
    burst_.reserve(options_.burst_bytes);
    for (std::uint32_t i = 0; i < options_.burst_bytes; ++i) {
        burst_.push_back(BURST_LETTERS[i % BURST_LETTERS.size()]);
    }
}

// The order matters: the check may drop peers, and so may any round, including the warm-up, so the
// two closing loops see the programs that came through all rounds.
void Harness::run() {
    check_programs();
    // One unrecorded round warms the caches for every program alike.
    run_round(0, false);
    for (std::uint32_t round = 0; round < options_.rounds; ++round) {
        run_round(round, true);
        // The carriage return makes each round overwrite the last progress text; the newline after
        // the loop ends that line before other messages follow.
        static_cast<void>(std::fprintf(stderr, "\rround %u of %u", round + 1, options_.rounds));
    }
    static_cast<void>(std::fprintf(stderr, "\n"));
    for (Bench& bench : benches_) {
        // A program without append-row keys has no trace to count and is skipped.
        if (!bench.program.append_row_keys.empty()) {
            static_cast<void>(std::fprintf(stderr, "trace writes: %s\n", bench.program.name.c_str()));
            count_trace_writes(bench);
        }
    }
    if (!valgrind_.empty()) {
        for (Bench& bench : benches_) {
            static_cast<void>(std::fprintf(stderr, "callgrind: %s\n", bench.program.name.c_str()));
            count_instructions(bench);
        }
    }
}

// Directories that already exist are no error, and missing parents such as .local are made on the
// way.
std::filesystem::path Harness::make_home(const std::filesystem::path& directory) {
    const std::filesystem::path home = directory / "home";
    for (const char* below : {".config", ".local/share", ".local/state", ".cache", "runtime"}) {
        std::filesystem::create_directories(home / below);
    }
    // The XDG rules ask for a runtime directory that its owner alone can access, so the mode is
    // set to exactly 0700 whatever the umask left.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    return home;
}

// Copies this process's environment without the variables that could make runs differ, then
// appends fixed values for most of them. LINES and COLUMNS get no new value, since curses would
// take them over the terminal's real size.
std::vector<std::string> Harness::child_environment(const std::filesystem::path& home) {
    // Besides the terminal's and the locale's, whatever points a program at
    // a user's configuration.
    constexpr std::array<std::string_view, 11> REPLACED = {
        "TERM=", "ESCDELAY=", "LINES=",   "COLUMNS=", "HOME=",   "LC_",
        "LANG=", "XDG_",      "VIMINIT=", "EXINIT=",  "NEXINIT="};
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Matching is by prefix. An entry ending in "=" drops just that variable, so "HOME="
        // leaves a name like HOMEPAGE alone, while "LC_" and "XDG_" drop whole families, such as
        // LC_CTYPE and LC_TIME.
        const bool dropped = std::any_of(REPLACED.begin(), REPLACED.end(),
                                         [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; });
        if (!dropped) {
            result.emplace_back(text);
        }
    }
    result.push_back("TERM=" + std::string(TERMINAL_TYPE));
    result.push_back("ESCDELAY=" + std::string(ESCAPE_DELAY_MS));
    result.push_back("HOME=" + home.string());
    result.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    result.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    result.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
    result.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    result.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    // LC_ALL overrides LANG and the other LC_ variables, so this one entry settles the locale.
    result.emplace_back("LC_ALL=C.UTF-8");
    return result;
}

// Creates the directory and sample on the first call for a program; later calls find the file and
// leave its contents alone. Programs are told apart by name, so two with the same name would share
// a directory.
std::filesystem::path Harness::work_directory(const Program& program) const {
    const std::filesystem::path directory = directory_ / "work" / program.name;
    if (!std::filesystem::exists(directory / "sample.txt")) {
        std::filesystem::create_directories(directory);
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before a program can open it.
        std::ofstream(directory / "sample.txt") << SAMPLE_TEXT;
    }
    return directory;
}

// Runs two sessions one after the other, each in its own scope so that the first is gone before
// the second starts on the same file. Any exception from either becomes the returned reason.
std::optional<std::string> Harness::check(const Program& program) const {
    const Patience patience = Patience::native();
    const std::filesystem::path sample = work_directory(program) / "sample.txt";
    try {
        {
            Session session(program, environment_, work_directory(program));
            static_cast<void>(open(session, patience));
            start_typing(session, program, patience);
            for (std::uint32_t key = 0; key < CHECK_KEYS; ++key) {
                static_cast<void>(type_paced_key(session, patience));
            }
            send_keys(session, program.quit_keys, patience.key);
            static_cast<void>(session.wait_exit(patience.exit));
        }
        {
            // A burst as the run sends it, then the quit keys: an editor that
            // takes keys sent right after a burst as more of a paste never quits.
            Session session(program, environment_, work_directory(program));
            static_cast<void>(open(session, patience));
            start_typing(session, program, patience);
            session.send(burst_, patience.exit);
            send_keys(session, program.quit_keys, patience.exit);
            static_cast<void>(session.wait_exit(patience.exit));
        }
        // Compared after both sessions have ended, so a save made on either exit is noticed.
        std::ifstream file(sample);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text != SAMPLE_TEXT) {
            // The sample is put back here and in the handler below, because work_directory does
            // not rewrite a file that exists.
            std::ofstream(sample, std::ios::trunc) << SAMPLE_TEXT;
            return "it saved the sample file on quitting";
        }
    } catch (const std::exception& error) {
        std::ofstream(sample, std::ios::trunc) << SAMPLE_TEXT;
        return error.what();
    }
    return std::nullopt;
}

// Programs that pass are moved to a new list in their old order, which replaces benches_ at the
// end. A failing program that is no peer throws out of the loop through fail.
void Harness::check_programs() {
    std::vector<Bench> passed;
    for (Bench& bench : benches_) {
        const std::optional<std::string> failure = check(bench.program);
        if (!failure) {
            passed.push_back(std::move(bench));
            continue;
        }
        if (!bench.program.peer) {
            fail(bench.program.name + " failed its check: " + *failure);
        }
        // One line: what a session saw of the screen goes up to its end.
        const std::string line = failure->substr(0, failure->find('\n'));
        static_cast<void>(
            std::fprintf(stderr, "%s left out: %s\n", bench.program.name.c_str(), line.c_str()));
    }
    benches_ = std::move(passed);
}

// The start of the order shifts by one each round: with three programs, round 0 runs 0, 1, 2 and
// round 1 runs 1, 2, 0, so no program keeps the first place. The pointers in order refer to
// elements of benches_, which therefore must not change until both kinds of session are done.
void Harness::run_round(std::uint32_t round, bool record) {
    const std::size_t count = benches_.size();
    std::vector<Bench*> order;
    for (std::size_t i = 0; i < count; ++i) {
        order.push_back(&benches_[(i + round) % count]);
    }
    // Exceptions are handled per program for the bursts below, but one from the paced sessions
    // leaves this method, for a peer as well.
    paced_sessions(order, record);
    std::vector<std::string> failed;
    for (Bench* bench : order) {
        try {
            burst_session(*bench, record);
        } catch (const std::exception& error) {
            if (!bench->program.peer) {
                throw;
            }
            // A peer that quits after a burst only now and then is left out.
            const std::string what = error.what();
            static_cast<void>(std::fprintf(stderr, "\n%s left out in a round: %s\n",
                                           bench->program.name.c_str(),
                                           what.substr(0, what.find('\n')).c_str()));
            failed.push_back(bench->program.name);
        }
    }
    // Removal waits until here because erasing shifts elements and would spoil the pointers in
    // order. It also discards the figures the peer collected in earlier rounds.
    std::erase_if(benches_, [&failed](const Bench& bench) {
        return std::find(failed.begin(), failed.end(), bench.program.name) != failed.end();
    });
}

nanoseconds Harness::open(Session& session, const Patience& patience) const {
    session.wait_for_text(FRAME_MARKER, 0, patience.frame);
    session.wait_idle(patience.frame);
    // The result ends at the last output, not at the moment wait_idle returned, so the time spent
    // finding out that the program is idle is not counted.
    return session.last_output() - session.spawned();
}

void Harness::start_typing(Session& session, const Program& program, const Patience& patience) const {
    if (!program.enter_keys.empty()) {
        send_keys(session, program.enter_keys, patience.key);
        session.wait_idle(patience.key);
    }
}

// Each turn sends the part before the next PAUSE, waits, and drops that part together with the
// marker: with a PAUSE at index 2, two bytes are sent and three removed. The marker itself never
// reaches the program, and what follows the last one is sent without a wait.
void Harness::send_keys(Session& session, std::string_view keys, nanoseconds patience) {
    for (std::size_t pause = keys.find(PAUSE); pause != std::string_view::npos; pause = keys.find(PAUSE)) {
        session.send(keys.substr(0, pause), patience);
        session.wait_idle(patience);
        keys.remove_prefix(pause + 1);
    }
    session.send(keys, patience);
}

nanoseconds Harness::type_paced_key(Session& session, const Patience& patience) {
    const std::string_view key(&PACED_KEY, 1);
    // Taken before the key is sent, so that the same character shown by an earlier key does not
    // count as this one's echo.
    const std::size_t from = session.text_size();
    const TimePoint sent = Clock::now();
    session.send(key, patience.key);
    const TimePoint echoed = session.wait_for_text(key, from, patience.key);
    // This wait lies outside the returned latency; it lets the next key find the program idle
    // again.
    session.wait_idle(patience.key);
    return echoed - sent;
}

std::optional<double> Harness::writes_of_paced_key(Session& session, const Patience& patience) {
    const std::optional<std::int64_t> before = session.write_calls();
    static_cast<void>(type_paced_key(session, patience));
    const std::optional<std::int64_t> after = session.write_calls();
    if (!before || !after) {
        return std::nullopt;
    }
    return static_cast<double>(*after - *before);
}

// Opens all sessions, types the keys in turn, then closes them one by one. Samples stay in local
// vectors indexed like order and reach the figures after a program has exited properly.
void Harness::paced_sessions(const std::vector<Bench*>& order, bool record) {
    const Patience patience = Patience::native();
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<nanoseconds> startups;
    for (Bench* bench : order) {
        sessions.push_back(
            std::make_unique<Session>(bench->program, environment_, work_directory(bench->program)));
        startups.push_back(open(*sessions.back(), patience));
        start_typing(*sessions.back(), bench->program, patience);
    }
    std::vector<std::vector<double>> latencies(order.size());
    // Keys form the outer loop, so each program gets its n-th key before any gets the next, and a
    // passing disturbance is spread over all of them.
    for (std::uint32_t key = 0; key < options_.paced_keys; ++key) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            latencies[i].push_back(to_us(type_paced_key(*sessions[i], patience)));
        }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        Session& session = *sessions[i];
        // Read before the quit keys go out, while the process still exists.
        const std::int64_t peak = session.peak_resident_kib();
        send_keys(session, order[i]->program.quit_keys, patience.key);
        static_cast<void>(session.wait_exit(patience.exit));
        if (record) {
            Figures& figures = order[i]->figures;
            figures.startup_ms.push_back(to_ms(startups[i]));
            // The latencies are kept twice, pooled and by round. The pooled copy must be made
            // first, as the next statement moves the vector away.
            figures.latency_us.insert(figures.latency_us.end(), latencies[i].begin(), latencies[i].end());
            figures.latency_us_by_round.push_back(std::move(latencies[i]));
            figures.peak_mib.push_back(static_cast<double>(peak) / 1024.0);
        }
    }
}

void Harness::burst_session(Bench& bench, bool record) {
    const Patience patience = Patience::native();
    Session session(bench.program, environment_, work_directory(bench.program));
    const nanoseconds startup = open(session, patience);
    start_typing(session, bench.program, patience);
    // The clock runs from the first burst byte to the exit, because a send can finish while keys
    // still wait in the terminal's buffer; the exit shows that the program has got through to the
    // quit keys. The time of quitting is thus included.
    const TimePoint started = Clock::now();
    session.send(burst_, patience.exit);
    send_keys(session, bench.program.quit_keys, patience.exit);
    const TimePoint ended = session.wait_exit(patience.exit);
    if (record) {
        const double elapsed_ms = to_ms(ended - started);
        // Paced sessions record a start-up too, so a recorded round adds two start-up samples per
        // program.
        bench.figures.startup_ms.push_back(to_ms(startup));
        bench.figures.burst_ms.push_back(elapsed_ms);
        // For example, 20,000 keys in 500 ms give 20,000 / 0.5 = 40,000 keys per second.
        bench.figures.burst_keys_per_s.push_back(static_cast<double>(burst_.size()) / (elapsed_ms / 1e3));
    }
}

double Harness::instructions(const Program& program, Script script) const {
    const Patience patience = Patience::instrumented();
    const std::filesystem::path out = directory_ / ("callgrind-" + program.name + ".out");
    // The three scripts write to the same path, so an old file is removed first; otherwise a run
    // that wrote nothing would be given the previous run's total.
    std::filesystem::remove(out);
    Program wrapped = program;
    wrapped.argv = {valgrind_, "--tool=callgrind", "--callgrind-out-file=" + out.string(),
                    "--log-file=" + (directory_ / "valgrind.log").string()};
    // The program's own command line follows valgrind's options unchanged. The copy keeps its
    // name, so it runs in the same work directory as without valgrind.
    wrapped.argv.insert(wrapped.argv.end(), program.argv.begin(), program.argv.end());
    {
        Session session(wrapped, environment_, work_directory(wrapped));
        static_cast<void>(open(session, patience));
        start_typing(session, program, patience);
        if (script == Script::paced) {
            for (std::uint32_t i = 0; i < options_.callgrind_paced_keys; ++i) {
                static_cast<void>(type_paced_key(session, patience));
            }
        } else if (script == Script::burst) {
            session.send(burst_, patience.exit);
        }
        send_keys(session, program.quit_keys, patience.exit);
        static_cast<void>(session.wait_exit(patience.exit));
    }
    // Read after the session's exit, since callgrind writes its totals when the program ends.
    return read_instruction_total(out);
}

// Takes the number after either key at the start of a line, and the last such line wins. A file
// that is absent or has neither key ends in fail.
double Harness::read_instruction_total(const std::filesystem::path& out) {
    std::ifstream file(out);
    std::string line;
    std::optional<double> total;
    while (std::getline(file, line)) {
        for (std::string_view key : {"totals:", "summary:"}) {
            if (line.rfind(key, 0) == 0) {
                total = std::stod(line.substr(key.size()));
            }
        }
    }
    if (!total) {
        fail("no instruction total in " + out.string());
    }
    return *total;
}

void Harness::count_instructions(Bench& bench) {
    if (bench.program.peer) {
        try {
            count_all_instructions(bench);
        } catch (const std::exception& error) {
            const std::string what = error.what();
            static_cast<void>(std::fprintf(stderr, "%s: no instruction counts: %s\n",
                                           bench.program.name.c_str(),
                                           what.substr(0, what.find('\n')).c_str()));
        }
        return;
    }
    count_all_instructions(bench);
}

// The run without a script holds the cost of starting and quitting, which is subtracted before
// dividing by the keys. With 10,000,000 as base and 12,000,000 for 100 paced keys, each key costs
// 20,000. Both figures are set after all three runs, so a failure leaves neither.
void Harness::count_all_instructions(Bench& bench) {
    const double base = instructions(bench.program, Script::none);
    const double paced = instructions(bench.program, Script::paced);
    const double burst = instructions(bench.program, Script::burst);
    bench.figures.paced_instructions = (paced - base) / options_.callgrind_paced_keys;
    bench.figures.burst_instructions = (burst - base) / static_cast<double>(burst_.size());
}

// Each turn types two keys, one that appends a line and one on that line, and keeps the
// difference: 9 writes against 1 gives 8 for the trace. The cursor must be on the append row when
// a turn starts, which the keys sent before the loop and at its end see to.
void Harness::count_trace_writes(Bench& bench) const {
    const Patience patience = Patience::native();
    const Program& program = bench.program;
    Session session(program, environment_, work_directory(program), StandardError::discarded);
    static_cast<void>(open(session, patience));
    start_typing(session, program, patience);
    session.send(program.append_row_keys, patience.key);
    session.wait_idle(patience.key);
    std::vector<double> trace_writes;
    for (std::uint32_t i = 0; i < options_.appends; ++i) {
        const std::optional<double> appending = writes_of_paced_key(session, patience);
        const std::optional<double> refresh_alone = writes_of_paced_key(session, patience);
        if (!appending || !refresh_alone) {
            static_cast<void>(std::fprintf(stderr,
                                           "no write count in /proc for %s; its trace writes are left out\n",
                                           program.name.c_str()));
            return;
        }
        trace_writes.push_back(*appending - *refresh_alone);
        session.send(program.next_append_row_keys, patience.key);
        // Waiting for idle keeps the writes caused by this movement out of the next count.
        session.wait_idle(patience.key);
    }
    send_keys(session, program.quit_keys, patience.key);
    static_cast<void>(session.wait_exit(patience.exit));
    // Stored once all appends are done, so an early return leaves the figure empty rather than
    // partly filled.
    bench.figures.trace_writes_per_append = std::move(trace_writes);
}

}  // namespace pty_bench
