// Micro-benchmarks of the string operations and of the editor on a virtual
// curses screen, each over sizes far enough apart to show how it grows.
#include <benchmark/benchmark.h>
#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "dynstr.hpp"
#include "editor.hpp"
#include "proc_file.hpp"
#include "sample_text.hpp"
#include "split_pieces.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Edits timed together between two fresh lines, so that a short line's
// few nanoseconds are not lost in the clock's cost.
constexpr std::int64_t EDITS_PER_BATCH = 64;
// Timed seconds per size: a fresh line costs far more untimed than the edits.
constexpr double EDIT_MIN_TIME = 0.05;

constexpr std::int64_t KIB = 1024;
constexpr std::int64_t MIB = 1024 * KIB;

enum class Place : std::uint8_t { start, middle, end };

[[nodiscard]] std::uint32_t position_in(std::uint32_t length, Place place) {
    switch (place) {
        case Place::start:
            return 0;
        case Place::middle:
            return length / 2;
        case Place::end:
            break;
    }
    return length;
}

// Letters in a repeating run, a line break after every `line_length` of them.
[[nodiscard]] std::string sample_text(std::int64_t size, std::int64_t line_length) {
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
        const bool line_break = line_length > 0 && i % (line_length + 1) == line_length;
        text.push_back(line_break ? '\n' : static_cast<char>('a' + i % 26));
    }
    return text;
}

[[nodiscard]] double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void count_edits(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * EDITS_PER_BATCH);
    state.counters["per_edit"] =
        benchmark::Counter(static_cast<double>(EDITS_PER_BATCH),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Inserts into a full line, the state typing leaves a line in, so each
// insertion also grows the buffer by its one byte.
void insert_bytes(benchmark::State& state, Place place) {
    const std::string text = sample_text(state.range(0), 0);
    for (auto _ : state) {
        DynStr line = str_from_chars(text.c_str());
        const Clock::time_point start = Clock::now();
        for (std::int64_t i = 0; i < EDITS_PER_BATCH; ++i) {
            const auto position = static_cast<std::int32_t>(position_in(str_len(&line), place));
            benchmark::DoNotOptimize(str_insert(&line, position, 'x'));
        }
        state.SetIterationTime(seconds_since(start));
        static_cast<void>(str_dealloc(&line));
    }
    state.SetComplexityN(state.range(0));
    count_edits(state);
}

void remove_bytes(benchmark::State& state, Place place) {
    const std::string text = sample_text(state.range(0), 0);
    for (auto _ : state) {
        DynStr line = str_from_chars(text.c_str());
        const Clock::time_point start = Clock::now();
        for (std::int64_t i = 0; i < EDITS_PER_BATCH; ++i) {
            const std::uint32_t length = str_len(&line);
            const std::uint32_t position = place == Place::end ? length - 1 : position_in(length, place);
            benchmark::DoNotOptimize(str_remove(&line, position));
        }
        state.SetIterationTime(seconds_since(start));
        static_cast<void>(str_dealloc(&line));
    }
    state.SetComplexityN(state.range(0));
    count_edits(state);
}

// Splits a text of state.range(0) bytes whose pieces are `piece_length` long.
void split_text(benchmark::State& state, std::int64_t piece_length, char separator) {
    std::string text = sample_text(state.range(0), piece_length);
    if (separator != '\n') {
        for (char& byte : text) {
            byte = byte == '\n' ? separator : byte == separator ? 'x' : byte;
        }
    }
    DynStr whole = str_from_chars(text.c_str());
    for (auto _ : state) {
        std::int32_t count = 0;
        const Clock::time_point start = Clock::now();
        DynStr* pieces = separator == '\n' ? str_lines(&whole, &count) : str_split(&whole, &count, separator);
        state.SetIterationTime(seconds_since(start));
        release_pieces(pieces, count);
    }
    static_cast<void>(str_dealloc(&whole));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr std::int64_t SAMPLE_LINE_LENGTH = 25;

// Builds an editor of state.range(0) lines, drawing them on the virtual screen.
void build_editor(benchmark::State& state) {
    const std::string text = sample_text(state.range(0) * (SAMPLE_LINE_LENGTH + 1), SAMPLE_LINE_LENGTH);
    for (auto _ : state) {
        wmove(stdscr, 0, 0);
        const Clock::time_point start = Clock::now();
        Editor editor = editor_from(text.c_str());
        state.SetIterationTime(seconds_since(start));
        editor_dealloc(&editor);
    }
    state.SetComplexityN(state.range(0));
}

// Points the standard error descriptor at /dev/null while it lives, so that
// the append trace goes out by the same calls as to a terminal, whatever
// stream or descriptor the editor writes it through, and shows nowhere.
class StderrToNull {
  public:
    StderrToNull() : saved_(dup(STDERR_FILENO)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        redirected_ = saved_ >= 0 && null >= 0 && dup2(null, STDERR_FILENO) == STDERR_FILENO;
        if (null >= 0) {
            close(null);
        }
    }
    StderrToNull(const StderrToNull&) = delete;
    StderrToNull& operator=(const StderrToNull&) = delete;
    ~StderrToNull() {
        static_cast<void>(std::fflush(stderr));
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    [[nodiscard]] bool redirected() const { return redirected_; }

  private:
    int saved_;
    bool redirected_ = false;
};

// Types a byte on the append row of an editor of about state.range(0) lines,
// which appends a line and writes the append trace to stderr.
void append_line(benchmark::State& state) {
    const std::int64_t lines = state.range(0);
    const std::string text = sample_text(lines * (SAMPLE_LINE_LENGTH + 1), SAMPLE_LINE_LENGTH);
    const StderrToNull quiet;
    if (!quiet.redirected()) {
        state.SkipWithError("cannot point stderr at /dev/null");
        return;
    }
    Editor editor = editor_from(text.c_str());
    for (auto _ : state) {
        // Rebuilt now and then, so that the count stays near the one named.
        if (editor.line_count > lines + lines / 16) {
            editor_dealloc(&editor);
            wmove(stdscr, 0, 0);
            editor = editor_from(text.c_str());
        }
        move_cursor(&editor, 0, static_cast<std::int32_t>(editor.line_count - editor.row));
        const Clock::time_point start = Clock::now();
        addchar(&editor, 'x');
        state.SetIterationTime(seconds_since(start));
    }
    editor_dealloc(&editor);
    state.SetComplexityN(lines);
}

// The write calls and bytes this process has made so far, as the kernel
// counts them: every write(2) of any stream or descriptor.
struct WriteTally {
    std::int64_t calls = 0;
    std::int64_t bytes = 0;
};

[[nodiscard]] std::optional<WriteTally> write_tally() {
    const std::optional<std::int64_t> calls = proc_file::number("self", "io", "syscw");
    const std::optional<std::int64_t> bytes = proc_file::number("self", "io", "wchar");
    if (!calls || !bytes) {
        return std::nullopt;
    }
    return WriteTally{*calls, *bytes};
}

// Appends state.range(0) lines one after another to the three sample lines,
// each by a byte typed on the append row, as a user holding a key there
// does. The k-th append's trace names all 3 + k lines, so the trace of N
// appends grows with N squared; the fit is against its bytes, and the
// counters tell whether its write calls follow its lines or not.
void append_lines(benchmark::State& state) {
    const std::int64_t appends = state.range(0);
    const StderrToNull quiet;
    if (!quiet.redirected()) {
        state.SkipWithError("cannot point stderr at /dev/null");
        return;
    }
    WriteTally traced;
    for (auto _ : state) {
        wmove(stdscr, 0, 0);
        Editor editor = editor_from(SAMPLE_TEXT);
        move_cursor(&editor, 0, static_cast<std::int32_t>(editor.line_count));
        const std::optional<WriteTally> before = write_tally();
        const Clock::time_point start = Clock::now();
        for (std::int64_t i = 0; i < appends; ++i) {
            addchar(&editor, 'x');
            move_cursor(&editor, 0, 1);
        }
        state.SetIterationTime(seconds_since(start));
        const std::optional<WriteTally> after = write_tally();
        editor_dealloc(&editor);
        if (!before || !after) {
            state.SkipWithError("cannot read /proc/self/io");
            return;
        }
        traced.calls += after->calls - before->calls;
        traced.bytes += after->bytes - before->bytes;
    }
    const auto total_appends = static_cast<double>(state.iterations() * appends);
    state.SetComplexityN(traced.bytes / static_cast<std::int64_t>(state.iterations()));
    state.counters["writes_per_append"] = static_cast<double>(traced.calls) / total_appends;
    state.counters["trace_bytes_per_append"] = static_cast<double>(traced.bytes) / total_appends;
    state.counters["per_append"] =
        benchmark::Counter(static_cast<double>(appends),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void register_benchmarks() {
    // The order each is expected to grow in; the fit's RMS tells how well it does.
    struct Named {
        const char* name;
        Place place;
        benchmark::BigO growth;
    };
    for (const Named& named :
         {Named{"start", Place::start, benchmark::oN}, Named{"middle", Place::middle, benchmark::oN},
          Named{"end", Place::end, benchmark::o1}}) {
        const std::string suffix = std::string("/") + named.name;
        benchmark::RegisterBenchmark(("str_insert" + suffix).c_str(), insert_bytes, named.place)
            ->Arg(80)
            ->Arg(64 * KIB)
            ->Arg(MIB)
            ->UseManualTime()
            ->MinTime(EDIT_MIN_TIME)
            ->Complexity(named.growth);
        benchmark::RegisterBenchmark(("str_remove" + suffix).c_str(), remove_bytes, named.place)
            ->Arg(80)
            ->Arg(64 * KIB)
            ->Arg(MIB)
            ->UseManualTime()
            ->MinTime(EDIT_MIN_TIME)
            ->Complexity(named.growth);
    }
    struct Split {
        const char* name;
        std::int64_t piece_length;
        char separator;
    };
    for (const Split& split :
         {Split{"str_lines/short_lines", 79, '\n'}, Split{"str_lines/long_lines", 64 * KIB - 1, '\n'},
          Split{"str_split/words", 7, ' '}}) {
        benchmark::RegisterBenchmark(split.name, split_text, split.piece_length, split.separator)
            ->RangeMultiplier(4)
            ->Range(64 * KIB, MIB)
            ->UseManualTime()
            ->Complexity(benchmark::oN);
    }
    benchmark::RegisterBenchmark("editor_from/lines", build_editor)
        ->RangeMultiplier(10)
        ->Range(1'000, 100'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN);
    benchmark::RegisterBenchmark("append_line/lines", append_line)
        ->RangeMultiplier(2)
        ->Range(1'250, 10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN);
    benchmark::RegisterBenchmark("append_lines/appends", append_lines)
        ->Arg(100)
        ->Arg(200)
        ->Arg(400)
        ->Arg(800)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN);
}

}  // namespace

int main(int argc, char** argv) {
    // A virtual screen: curses draws into its own memory and writes its
    // updates, which no refresh here asks for, to /dev/null.
    FILE* output = std::fopen("/dev/null", "w");
    FILE* input = std::fopen("/dev/null", "r");
    if (output == nullptr || input == nullptr) {
        static_cast<void>(std::fprintf(stderr, "micro_bench: cannot open /dev/null\n"));
        return 1;
    }
    SCREEN* screen = newterm("xterm-256color", output, input);
    if (screen == nullptr) {
        static_cast<void>(std::fprintf(stderr, "micro_bench: no terminal description for xterm-256color\n"));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    endwin();
    delscreen(screen);
    static_cast<void>(std::fclose(output));
    static_cast<void>(std::fclose(input));
    return 0;
}
