// One program in a pseudo-terminal of its own: its keys go in, its output is
// read and kept as printable text, and its state is looked up in /proc.
//
// A screen state is never guessed from elapsed time: the session reads the
// terminal output until an expected text appears, and takes a program as idle
// once it blocks in a read or poll with nothing left to read. Every wait has
// a deadline.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs.hpp"

namespace pty_bench {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::uint16_t SCREEN_ROWS = 24;
constexpr std::uint16_t SCREEN_COLUMNS = 80;
constexpr std::string_view TERMINAL_TYPE = "xterm-256color";
constexpr std::string_view ESCAPE_DELAY_MS = "10";

// Deadlines; under callgrind everything runs tens of times slower.
struct Patience {
    nanoseconds frame;
    nanoseconds key;
    nanoseconds exit;

    [[nodiscard]] static Patience native() { return {seconds{5}, seconds{2}, seconds{30}}; }
    [[nodiscard]] static Patience instrumented() { return {seconds{120}, seconds{60}, seconds{600}}; }
};

// Keeps the printable text of a terminal output stream: escape and control
// sequences are dropped, so markers match however a program positions them.
class TextFilter {
  public:
    void feed(const char* bytes, std::size_t count);
    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    enum class State : std::uint8_t { ground, escape, csi, string, string_escape, designation };

    void step(unsigned char byte);
    [[nodiscard]] static State after_escape(unsigned char byte);

    State state_ = State::ground;
    std::string text_;
};

// Where a program's standard error goes: to its terminal, as a user runs it,
// or to /dev/null, so that what it writes there leaves the screen alone.
enum class StandardError : std::uint8_t { terminal, discarded };

class Session {
  public:
    Session(const Program& program, const std::vector<std::string>& environment,
            const std::filesystem::path& directory, StandardError standard_error = StandardError::terminal);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    [[nodiscard]] TimePoint spawned() const { return spawned_; }
    [[nodiscard]] TimePoint last_output() const { return last_output_; }
    [[nodiscard]] std::size_t text_size() const { return filter_.text().size(); }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // Waits for the text to appear at or after offset `from` of the printable
    // output; returns when the output that completed it was read.
    TimePoint wait_for_text(std::string_view marker, std::size_t from, nanoseconds patience);

    // Waits until the program blocks for input with all its output read.
    void wait_idle(nanoseconds patience);

    // Writes all keys, reading output meanwhile so that the program never
    // blocks on a full terminal.
    void send(std::string_view keys, nanoseconds patience);

    // Waits for the process to end; returns when its terminal hung up.
    TimePoint wait_exit(nanoseconds patience);

    // Peak resident memory so far, in KiB.
    [[nodiscard]] std::int64_t peak_resident_kib() const;

    // The write calls the process has made so far, as the kernel counts
    // them; nothing where /proc does not tell.
    [[nodiscard]] std::optional<std::int64_t> write_calls() const;

  private:
    [[nodiscard]] static timespec to_timespec(nanoseconds span);

    // Reads whatever output arrives within `wait`; true when some did.
    bool pump(nanoseconds wait);

    [[nodiscard]] bool blocked_for_input() const;
    [[nodiscard]] std::string tail() const;

    std::string name_;
    pid_t pid_ = -1;
    int master_ = -1;
    int syscall_file_ = -1;
    bool hung_up_ = false;
    bool reaped_ = false;
    TimePoint spawned_;
    TimePoint last_output_;
    TimePoint hung_up_at_;
    TextFilter filter_;
};

}  // namespace pty_bench
