// End-to-end benchmark: runs tme, the floor program and, where installed, vim
// and nano in a pseudo-terminal of 80x24, interleaved round by round so that
// the machine's drift hits each alike, and prints one table of start-up,
// key-to-echo latency, a typed burst, peak memory and instructions per key.
//
// A screen state is never guessed from elapsed time: the harness reads the
// terminal output until an expected text appears, and takes a program as idle
// once it blocks in a read or poll with nothing left to read. Every wait has
// a deadline.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "main.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Both sizes are 16-bit because they go straight into the winsize fields that forkpty hands to the
// new terminal.
constexpr std::uint16_t screen_rows = 24;
constexpr std::uint16_t screen_columns = 80;
constexpr std::string_view terminal_type = "xterm-256color";
// Kept as text because it is placed in the environment as ESCDELAY, the milliseconds ncurses waits
// after an escape byte before it takes it as a key of its own. Quit keys such as "\x1bq" begin
// with that byte, so a long delay would count towards the burst time.
constexpr std::string_view escape_delay_ms = "10";
// The last sample line; once it has shown, the first frame is complete when
// the program next waits for a key.
constexpr std::string_view frame_marker = "and this is the third lol";
// A letter that no program shows in its own chrome or in the sample text.
constexpr char paced_key = 'z';
// A burst is the same letters for every program, without line breaks (Enter
// splits no line in tme): one long line, which each shows its own way.
constexpr std::string_view burst_letters = "abcdefghijklmnopqrstuvwxy";
// How often an idle check looks again while output is still flowing.
constexpr nanoseconds idle_poll_interval{50'000};
// Paced keys extend the first sample line; this many keep it within its row
// in every program, so that each key's echo is a change on the screen.
constexpr std::uint32_t paced_keys_max = 50;

struct Options {
    // The paths stay as given on the command line here; programs() makes them absolute, since each
    // child changes its directory before it executes anything.
    std::string tme;
    std::string floor;
    std::uint32_t rounds = 16;
    std::uint32_t paced_keys = 50;
    std::uint32_t burst_bytes = 20'000;
    std::uint32_t callgrind_paced_keys = 50;
    bool callgrind = true;
    // Further builds of tme, each NAME=PATH, run alongside it with its keys.
    std::vector<std::pair<std::string, std::string>> variants;
};

// One contestant: what to execute and the keys that steer it. Session uses only the name and argv;
// Harness sends the two key strings at the right moments.
struct Program {
    std::string name;
    // The first word must be a full path: execve searches no PATH, and the child has already moved
    // to the scratch directory by then.
    std::vector<std::string> argv;
    std::string enter_keys;  // from the first frame into typing text
    std::string quit_keys;   // from typing text to the end of the process
};

// Deadlines; under callgrind everything runs tens of times slower.
struct Patience {
    // Applies separately to each of the two waits in open(), first for the marker and then for the
    // idle state.
    nanoseconds frame;
    nanoseconds key;
    // Also the budget for sending a whole burst, because the keys go out only as fast as the
    // program takes them.
    nanoseconds exit;

    // The three spans fill frame, key and exit in that order, so reordering the fields would
    // silently swap the deadlines.
    [[nodiscard]] static Patience native() { return {seconds{5}, seconds{2}, seconds{30}}; }
    [[nodiscard]] static Patience instrumented() { return {seconds{120}, seconds{60}, seconds{600}}; }
};

// Every failure travels as an exception to main. On the way the open Session objects are
// destroyed, which kills their programs, and the scratch directory is removed.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Call it directly after the failed system call, before anything else can overwrite errno.
[[noreturn]] void fail_errno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

// Keeps the printable text of a terminal output stream: escape and control
// sequences are dropped, so markers match however a program positions them.
class TextFilter {
  public:
    // The parser state survives between calls, so a sequence cut in two by a read boundary is
    // still dropped whole.
    void feed(const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            step(static_cast<unsigned char>(bytes[i]));
        }
    }
    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    // ground is plain text, escape follows an ESC byte, csi runs to its final byte, string runs to
    // a terminator, string_escape has seen an ESC inside a string, and designation swallows
    // exactly one more byte.
    enum class State : std::uint8_t { ground, escape, csi, string, string_escape, designation };

    static constexpr unsigned char esc = 0x1b;
    static constexpr unsigned char bel = 0x07;

    // Takes one byte through the state machine. For "\x1b[31mz" the ESC enters escape, '[' enters
    // csi, '3' and '1' stay there, 'm' returns to ground, and only 'z' reaches the text.
    void step(unsigned char byte) {
        switch (state_) {
            case State::ground:
                if (byte == esc) {
                    state_ = State::escape;
                } else if (byte >= 0x20 && byte != 0x7f) {
                    // Bytes from 0x80 up are kept, so UTF-8 text passes through unchanged. Line
                    // feeds and carriage returns are dropped, which joins the text of neighbouring
                    // rows without a separator.
                    text_.push_back(static_cast<char>(byte));
                }
                break;
            case State::escape:
                state_ = after_escape(byte);
                break;
            case State::csi:
                // Parameter and intermediate bytes lie below 0x40; the first byte from 0x40 to
                // 0x7e ends the sequence.
                if (byte >= 0x40 && byte <= 0x7e) {
                    state_ = State::ground;
                }
                break;
            case State::string:
                if (byte == bel) {
                    state_ = State::ground;
                } else if (byte == esc) {
                    state_ = State::string_escape;
                }
                break;
            case State::string_escape:
                // An ESC inside a string ends it only when a backslash follows; with another byte
                // the string goes on.
                state_ = byte == '\\' ? State::ground : State::string;
                break;
            case State::designation:
                state_ = State::ground;
                break;
        }
    }

    // Picks the state from the byte after ESC: '[' opens a control sequence, the second group
    // opens a string such as a window title, and the third takes one more byte, as in "\x1b(B".
    // Anything else is a complete two-byte sequence, so text resumes at once.
    [[nodiscard]] static State after_escape(unsigned char byte) {
        switch (byte) {
            case '[':
                return State::csi;
            case ']':
            case 'P':
            case '_':
            case '^':
            case 'X':
                return State::string;
            case '(':
            case ')':
            case '*':
            case '+':
            case '#':
            case '%':
            case ' ':
                return State::designation;
            default:
                return State::ground;
        }
    }

    State state_ = State::ground;
    std::string text_;
};

// Whether a system call number is one that a program blocks in while it
// waits for a key.
[[nodiscard]] bool waits_for_input(std::int64_t number) {
    // These numbers differ between architectures, so they come from the system headers. A program
    // that waits through a call outside this function's lists is never seen as idle, and wait_idle
    // then runs into its deadline.
    constexpr std::array<std::int64_t, 4> everywhere = {SYS_read, SYS_pselect6, SYS_ppoll, SYS_epoll_pwait};
    if (std::find(everywhere.begin(), everywhere.end(), number) != everywhere.end()) {
        return true;
    }
#ifdef SYS_poll
    // The older calls do not exist on every Linux architecture; SYS_poll stands as the sign that
    // all three are defined.
    if (number == SYS_poll || number == SYS_select || number == SYS_epoll_wait) {
        return true;
    }
#endif
    return false;
}

// One program running in its own pseudo-terminal, owned from spawn to reaping. Output is read only
// inside pump(), which the waiting and sending methods call, so the text, the time of the last
// output and the hang-up flag change in one place. After a hang-up the flag stays set, and callers
// turn it into an error or, in wait_exit, into the expected end.
class Session {
  public:
    Session(const Program& program, const std::vector<std::string>& environment,
            const std::filesystem::path& directory)
        : name_(program.name) {
        // Both pointer arrays are built before the fork, leaving the child nothing but chdir,
        // execve and _exit. The pointers borrow from the caller's strings, which need to live only
        // through this constructor; execve does not write to them in spite of its non-const
        // signature.
        std::vector<char*> argv;
        for (const std::string& word : program.argv) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        winsize size{};
        size.ws_row = screen_rows;
        size.ws_col = screen_columns;

        // Taken before the fork, so the start-up figure includes creating the process and loading
        // the program.
        spawned_ = Clock::now();
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) {
            fail_errno("forkpty");
        }
        if (pid_ == 0) {
            // The child enters the scratch directory first, which lets the editors be given plain
            // "sample.txt" as their file.
            if (chdir(directory.c_str()) == 0) {
                execve(argv[0], argv.data(), envp.data());
            }
            // Reached only if chdir or execve failed. _exit skips the exit handlers and stdio
            // buffers copied from the parent, which would otherwise run or be written a second
            // time. The parent notices the failure as a hang-up before the first frame.
            _exit(127);
        }
        // pump() reads until EAGAIN and send() accepts partial writes; on a blocking descriptor
        // either could stall past its deadline.
        if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) < 0) {
            fail_errno("fcntl");
        }
        const std::string proc = "/proc/" + std::to_string(pid_) + "/syscall";
        // Kept open and reread by blocked_for_input(), which saves opening the file on every idle
        // check.
        syscall_file_ = open(proc.c_str(), O_RDONLY | O_CLOEXEC);
    }

    // The object owns a process and two descriptors; a copy would kill and close them twice.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session() {
        // An unreaped process means an error cut the session short, so it is killed and then
        // collected to leave no zombie. After wait_exit the pid may already belong to another
        // process and must not be signalled.
        if (!reaped_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (syscall_file_ >= 0) {
            close(syscall_file_);
        }
        close(master_);
    }

    [[nodiscard]] TimePoint spawned() const { return spawned_; }
    [[nodiscard]] TimePoint last_output() const { return last_output_; }
    [[nodiscard]] std::size_t text_size() const { return filter_.text().size(); }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // Waits for the text to appear at or after offset `from` of the printable
    // output; returns when the output that completed it was read.
    TimePoint wait_for_text(std::string_view marker, std::size_t from, nanoseconds patience) {
        const TimePoint deadline = Clock::now() + patience;
        for (;;) {
            const std::string& text = filter_.text();
            // The search precedes the hang-up check, so a marker in the program's very last output
            // still counts. Since `from` is an offset into the filtered text, take it from
            // text_size() and not from a count of raw bytes.
            if (text.size() >= from && text.find(marker, from) != std::string::npos) {
                return last_output_;
            }
            if (hung_up_) {
                fail(name_ + " ended before showing \"" + std::string(marker) + "\"" + tail());
            }
            const TimePoint now = Clock::now();
            if (now >= deadline) {
                fail(name_ + " did not show \"" + std::string(marker) + "\" in time" + tail());
            }
            // Sleeps until output arrives or the remaining time is gone; the loop then searches
            // again.
            pump(deadline - now);
        }
    }

    // Waits until the program blocks for input with all its output read.
    void wait_idle(nanoseconds patience) {
        const TimePoint deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            // While output keeps coming the program is not asked about its state at all; only a
            // quiet interval leads on to the checks below.
            if (pump(idle_poll_interval)) {
                continue;
            }
            if (hung_up_) {
                fail(name_ + " ended while it was expected to wait for a key" + tail());
            }
            // The second, immediate read closes a gap: the program may have written its last
            // output after the first read came back empty and then blocked. If that read finds
            // something, the loop starts over, so a return means blocked and drained.
            if (blocked_for_input() && !pump(nanoseconds{0})) {
                return;
            }
        }
        fail(name_ + " did not settle to wait for a key in time" + tail());
    }

    // Writes all keys, reading output meanwhile so that the program never
    // blocks on a full terminal.
    void send(std::string_view keys, nanoseconds patience) {
        const TimePoint deadline = Clock::now() + patience;
        std::size_t written = 0;
        while (written < keys.size()) {
            if (hung_up_) {
                fail(name_ + " ended while keys were being sent" + tail());
            }
            const TimePoint now = Clock::now();
            if (now >= deadline) {
                fail(name_ + " did not take its keys in time");
            }
            // Watches both directions at once. The revents field starts at zero, so when a signal
            // interrupts ppoll both branches below are skipped and the loop tries again.
            pollfd watch{master_, POLLIN | POLLOUT, 0};
            const timespec timeout = to_timespec(deadline - now);
            if (ppoll(&watch, 1, &timeout, nullptr) < 0 && errno != EINTR) {
                fail_errno("ppoll");
            }
            // Output is drained before more keys are written. If the program filled the terminal's
            // output buffer it would stop reading keys, and both sides would wait for each other.
            if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                pump(nanoseconds{0});
            }
            if ((watch.revents & POLLOUT) != 0) {
                const ssize_t count = write(master_, keys.data() + written, keys.size() - written);
                if (count > 0) {
                    // The terminal may take only part of the keys; the next write continues behind
                    // the part it accepted.
                    written += static_cast<std::size_t>(count);
                } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
                    fail_errno("write to " + name_);
                }
            }
        }
    }

    // Waits for the process to end; returns when its terminal hung up.
    TimePoint wait_exit(nanoseconds patience) {
        const TimePoint deadline = Clock::now() + patience;
        // Goes on reading while it waits, so the program can write its closing output and reach
        // its exit.
        while (!hung_up_) {
            const TimePoint now = Clock::now();
            if (now >= deadline) {
                fail(name_ + " did not exit in time" + tail());
            }
            pump(deadline - now);
        }
        // The end is the moment the hang-up was seen, so the time spent collecting the process
        // below is not measured.
        const TimePoint ended = hung_up_at_;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) {
            fail_errno("waitpid");
        }
        // Set before the status is judged: if the check below fails, the destructor must not
        // signal a pid that is already collected.
        reaped_ = true;
        // A signal or a non-zero exit code aborts the benchmark instead of giving a sample. The
        // message shows the raw wait status, in which exit code 1 appears as 256.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fail(name_ + " did not exit with status 0 (wait status " + std::to_string(status) + ")" + tail());
        }
        return ended;
    }

    // Peak resident memory so far, in KiB.
    [[nodiscard]] std::int64_t peak_resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                // The six characters of "VmHWM:" are cut off; stoll then skips the blanks and
                // stops at the unit.
                return std::stoll(line.substr(6));
            }
        }
        fail("no VmHWM for " + name_);
    }

  private:
    // Splits a span for ppoll, which takes nanoseconds and so can honour the 50 microsecond idle
    // interval. A span of 2'500'000'000 ns becomes 2 s and 500'000'000 ns; a negative one becomes
    // zero, since ppoll rejects negative timeouts.
    [[nodiscard]] static timespec to_timespec(nanoseconds span) {
        const std::int64_t count = std::max<std::int64_t>(span.count(), 0);
        constexpr std::int64_t per_second = 1'000'000'000;
        return timespec{static_cast<time_t>(count / per_second), static_cast<long>(count % per_second)};
    }

    // Reads whatever output arrives within `wait`; true when some did.
    bool pump(nanoseconds wait) {
        if (hung_up_) {
            return false;
        }
        pollfd watch{master_, POLLIN, 0};
        const timespec timeout = to_timespec(wait);
        const int ready = ppoll(&watch, 1, &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                return false;
            }
            fail_errno("ppoll");
        }
        if (ready == 0) {
            return false;
        }
        bool got = false;
        std::array<char, 65536> buffer{};
        for (;;) {
            const ssize_t count = read(master_, buffer.data(), buffer.size());
            if (count > 0) {
                filter_.feed(buffer.data(), static_cast<std::size_t>(count));
                // Stamped after each read, so once the loop ends it holds the time of the latest
                // output. The start-up and echo figures are both built on it.
                last_output_ = Clock::now();
                got = true;
                continue;
            }
            if (count < 0 && errno == EAGAIN) {
                break;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            // End of file or EIO: every holder of the terminal has closed it.
            hung_up_ = true;
            hung_up_at_ = Clock::now();
            break;
        }
        return got;
    }

    // Asks the kernel which system call the process is in. The file starts with "running" or with
    // a number, which is -1 when the process is blocked outside a system call; that number matches
    // nothing in the list.
    [[nodiscard]] bool blocked_for_input() const {
        // Without the file no program can be recognised as idle, so wait_idle fails at its
        // deadline rather than guessing.
        if (syscall_file_ < 0) {
            return false;
        }
        std::array<char, 256> buffer{};
        // Reading at offset 0 gets a fresh state each time from the same descriptor. One byte is
        // held back so that the zeroed buffer stays terminated for strtoll.
        const ssize_t count = pread(syscall_file_, buffer.data(), buffer.size() - 1, 0);
        if (count <= 0) {
            return false;
        }
        const std::string_view line(buffer.data(), static_cast<std::size_t>(count));
        if (line.rfind("running", 0) == 0) {
            return false;
        }
        char* end = nullptr;
        const std::int64_t number = std::strtoll(buffer.data(), &end, 10);
        // An unmoved end pointer means no digits were read; the zero that strtoll returns then
        // must not be taken as system call 0.
        return end != buffer.data() && waits_for_input(number);
    }

    // Ends an error message with the last 160 bytes of printable output, often enough to see what
    // the program was showing when it failed.
    [[nodiscard]] std::string tail() const {
        constexpr std::size_t shown = 160;
        const std::string& text = filter_.text();
        const std::size_t start = text.size() > shown ? text.size() - shown : 0;
        return "; last text: \"" + text.substr(start) + "\"";
    }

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

[[nodiscard]] double to_ms(nanoseconds span) { return static_cast<double>(span.count()) / 1e6; }
[[nodiscard]] double to_us(nanoseconds span) { return static_cast<double>(span.count()) / 1e3; }

// The samples of one program in one figure.
struct Figures {
    // Gains two samples a round, one from the paced session and one from the burst session: 32 for
    // 16 rounds.
    std::vector<double> startup_ms;
    std::vector<double> latency_us;
    // The same samples as latency_us, kept apart by round so that latency_p99 can show how far the
    // rounds differ.
    std::vector<std::vector<double>> latency_us_by_round;
    std::vector<double> burst_ms;
    std::vector<double> burst_keys_per_s;
    std::vector<double> peak_mib;
    // Stays empty when callgrind does not run, which the table shows as "-" and the targets as
    // "not measured".
    std::optional<double> paced_instructions;
    std::optional<double> burst_instructions;
};

struct Bench {
    Program program;
    Figures figures;
};

class Harness {
  public:
    // An empty valgrind path leaves the instruction counts out.
    Harness(Options options, std::vector<Bench> benches, std::filesystem::path directory,
            std::string valgrind)
        : options_(std::move(options)),
          benches_(std::move(benches)),
          directory_(std::move(directory)),
          valgrind_(std::move(valgrind)) {
        // Uses the member, not the parameter, which has been moved from by now; the same holds for
        // options_ below.
        environment_ = child_environment(directory_);
        burst_.reserve(options_.burst_bytes);
        for (std::uint32_t i = 0; i < options_.burst_bytes; ++i) {
            // Repeats the 25 letters as needed: the default 20'000 bytes are 800 full passes, and
            // another length just ends partway through one.
            burst_.push_back(burst_letters[i % burst_letters.size()]);
        }
    }

    void run() {
        // One unrecorded round warms the caches for every program alike.
        run_round(0, false);
        for (std::uint32_t round = 0; round < options_.rounds; ++round) {
            run_round(round, true);
            std::fprintf(stderr, "\rround %u of %u", round + 1, options_.rounds);
        }
        std::fprintf(stderr, "\n");
        if (!valgrind_.empty()) {
            // The counts come after all timed rounds, so the slow instrumented runs never overlap
            // a timing.
            for (Bench& bench : benches_) {
                std::fprintf(stderr, "callgrind: %s\n", bench.program.name.c_str());
                count_instructions(bench);
            }
        }
    }

    [[nodiscard]] const std::vector<Bench>& benches() const { return benches_; }
    [[nodiscard]] const Options& options() const { return options_; }

  private:
    // Passes on the caller's environment except for the entries that would make runs differ. LINES
    // and COLUMNS go because they could override the real terminal size, and HOME points into the
    // scratch directory so that personal settings are not picked up.
    [[nodiscard]] static std::vector<std::string> child_environment(const std::filesystem::path& home) {
        constexpr std::array<std::string_view, 6> replaced = {
            "TERM=", "ESCDELAY=", "LINES=", "COLUMNS=", "HOME=", "LC_"};
        std::vector<std::string> result;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const bool dropped =
                std::any_of(replaced.begin(), replaced.end(),
                            [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; }) ||
                text.rfind("LANG=", 0) == 0;
            if (!dropped) {
                result.emplace_back(text);
            }
        }
        result.push_back("TERM=" + std::string(terminal_type));
        result.push_back("ESCDELAY=" + std::string(escape_delay_ms));
        result.push_back("HOME=" + home.string());
        result.emplace_back("LC_ALL=C.UTF-8");
        return result;
    }

    // The programs take turns: each start-up, each paced key and each burst
    // of a round goes to every program in a rotating order.
    void run_round(std::uint32_t round, bool record) {
        const std::size_t count = benches_.size();
        std::vector<Bench*> order;
        for (std::size_t i = 0; i < count; ++i) {
            // Shifts the start by one program each round: with four programs, round 1 runs them as
            // 1, 2, 3, 0. No program keeps the place right after the same warm or cold moment for
            // the whole benchmark.
            order.push_back(&benches_[(i + round) % count]);
        }
        paced_sessions(order, record);
        for (Bench* bench : order) {
            burst_session(*bench, record);
        }
    }

    // Spawns the program and waits for its first full frame; returns the
    // time from the spawn to the last output before it waited for a key.
    [[nodiscard]] nanoseconds open(Session& session, const Patience& patience) const {
        session.wait_for_text(frame_marker, 0, patience.frame);
        session.wait_idle(patience.frame);
        return session.last_output() - session.spawned();
    }

    void start_typing(Session& session, const Program& program, const Patience& patience) const {
        // Programs that accept text from the start have no such keys and are already idle after
        // open().
        if (!program.enter_keys.empty()) {
            session.send(program.enter_keys, patience.key);
            session.wait_idle(patience.key);
        }
    }

    // Types one key and waits until it shows and the program waits again;
    // returns the time from the write to the output that showed it.
    [[nodiscard]] static nanoseconds type_paced_key(Session& session, const Patience& patience) {
        const std::string_view key(&paced_key, 1);
        // Taken before the key is sent, while the program is idle, so letters echoed earlier
        // cannot satisfy the search for this one.
        const std::size_t from = session.text_size();
        const TimePoint sent = Clock::now();
        session.send(key, patience.key);
        const TimePoint echoed = session.wait_for_text(key, from, patience.key);
        // The returned time does not include this wait; it makes sure that leftover redrawing does
        // not run into the next measurement, which may be another program's.
        session.wait_idle(patience.key);
        return echoed - sent;
    }

    // All programs are open at once, each idle in its read while another
    // one takes its key.
    void paced_sessions(const std::vector<Bench*>& order, bool record) {
        const Patience patience = Patience::native();
        // Held by pointer because a Session can be neither copied nor moved, while the vector has
        // to grow. Index i means the same program in order, sessions, startups and latencies.
        std::vector<std::unique_ptr<Session>> sessions;
        std::vector<nanoseconds> startups;
        for (Bench* bench : order) {
            sessions.push_back(std::make_unique<Session>(bench->program, environment_, directory_));
            startups.push_back(open(*sessions.back(), patience));
            start_typing(*sessions.back(), bench->program, patience);
        }
        std::vector<std::vector<double>> latencies(order.size());
        for (std::uint32_t key = 0; key < options_.paced_keys; ++key) {
            // The inner loop goes over the programs, so each key number is typed into all of them
            // within a short time before the next begins.
            for (std::size_t i = 0; i < order.size(); ++i) {
                latencies[i].push_back(to_us(type_paced_key(*sessions[i], patience)));
            }
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            Session& session = *sessions[i];
            // Read after the last paced key and before quitting, so it covers start-up and typing
            // but no burst.
            const std::int64_t peak = session.peak_resident_kib();
            session.send(order[i]->program.quit_keys, patience.key);
            static_cast<void>(session.wait_exit(patience.exit));
            if (record) {
                Figures& figures = order[i]->figures;
                figures.startup_ms.push_back(to_ms(startups[i]));
                figures.latency_us.insert(figures.latency_us.end(), latencies[i].begin(), latencies[i].end());
                // This comes after the copy into the pooled samples, because the move leaves the
                // source vector unusable as data.
                figures.latency_us_by_round.push_back(std::move(latencies[i]));
                figures.peak_mib.push_back(static_cast<double>(peak) / 1024.0);
            }
        }
    }

    // Times a flood of keys in a session of its own. The quit keys follow directly behind the
    // burst, so the program reaches them only after reading every letter, and its exit marks the
    // end of the work without any screen check.
    void burst_session(Bench& bench, bool record) {
        const Patience patience = Patience::native();
        Session session(bench.program, environment_, directory_);
        const nanoseconds startup = open(session, patience);
        start_typing(session, bench.program, patience);
        const TimePoint started = Clock::now();
        session.send(burst_, patience.exit);
        session.send(bench.program.quit_keys, patience.exit);
        const TimePoint ended = session.wait_exit(patience.exit);
        if (record) {
            const double elapsed_ms = to_ms(ended - started);
            bench.figures.startup_ms.push_back(to_ms(startup));
            bench.figures.burst_ms.push_back(elapsed_ms);
            // The rate counts letters only, although the time includes quitting: 20'000 letters in
            // 50 ms give 400'000 keys a second.
            bench.figures.burst_keys_per_s.push_back(static_cast<double>(burst_.size()) / (elapsed_ms / 1e3));
        }
    }

    // none runs just start and quit, and serves as the baseline that count_instructions subtracts
    // from the other two.
    enum class Script : std::uint8_t { none, paced, burst };

    // Instructions of one whole run under callgrind: start, the script, quit.
    [[nodiscard]] double instructions(const Program& program, Script script) const {
        const Patience patience = Patience::instrumented();
        const std::filesystem::path out = directory_ / ("callgrind-" + program.name + ".out");
        // The runs of one program share this file name; removing it first keeps a failed run from
        // being read as the previous run's total.
        std::filesystem::remove(out);
        Program wrapped = program;
        wrapped.argv = {valgrind_, "--tool=callgrind", "--callgrind-out-file=" + out.string(),
                        "--log-file=" + (directory_ / "valgrind.log").string()};
        // The program's own words follow valgrind's options, so valgrind becomes the executed file
        // and starts the program with its usual arguments.
        wrapped.argv.insert(wrapped.argv.end(), program.argv.begin(), program.argv.end());
        {
            Session session(wrapped, environment_, directory_);
            static_cast<void>(open(session, patience));
            start_typing(session, program, patience);
            if (script == Script::paced) {
                for (std::uint32_t i = 0; i < options_.callgrind_paced_keys; ++i) {
                    static_cast<void>(type_paced_key(session, patience));
                }
            } else if (script == Script::burst) {
                session.send(burst_, patience.exit);
            }
            session.send(program.quit_keys, patience.key);
            static_cast<void>(session.wait_exit(patience.exit));
        }
        // Read only after the process has ended, since callgrind writes its totals on exit.
        return read_instruction_total(out);
    }

    // Accepts either of two line keys and lets the last match win. stod takes the first number
    // after the key and ignores whatever follows it.
    [[nodiscard]] static double read_instruction_total(const std::filesystem::path& out) {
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

    void count_instructions(Bench& bench) {
        // Subtracting a run without keys removes start-up and exit from the count. With a base of
        // 10'000'000, a paced total of 12'500'000 and 50 keys, the result is 50'000 instructions a
        // key. Neither divisor is zero, as parse_count refuses zero.
        const double base = instructions(bench.program, Script::none);
        const double paced = instructions(bench.program, Script::paced);
        const double burst = instructions(bench.program, Script::burst);
        bench.figures.paced_instructions = (paced - base) / options_.callgrind_paced_keys;
        bench.figures.burst_instructions = (burst - base) / static_cast<double>(burst_.size());
    }

    Options options_;
    std::vector<Bench> benches_;
    std::filesystem::path directory_;
    std::string valgrind_;
    std::vector<std::string> environment_;
    std::string burst_;
};

[[nodiscard]] double quantile(std::vector<double> values, double q) {
    // Must come first: with no values, size() - 1 below would wrap round to a huge index.
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    // q has to lie between 0 and 1. For {1, 2, 3, 4} and q = 0.25 the position is 0.75, so the
    // result is 1 * 0.25 + 2 * 0.75 = 1.75.
    const double position = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    // Capped at the last index, which matters for q = 1 and for a single value, where both ranks
    // are the same element.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double weight = position - static_cast<double>(below);
    return values[below] * (1.0 - weight) + values[above] * weight;
}

struct Summary {
    double value;
    std::string spread;
    std::size_t samples;
};

[[nodiscard]] std::string format_number(double value) {
    std::array<char, 32> text{};
    if (std::isnan(value)) {
        return "-";
    }
    // Three significant digits at least, no more decimals than that needs.
    const double magnitude = std::fabs(value);
    // The size of the value sets the decimals: 123.4 prints as "123", 12.34 as "12.3" and 1.234 as
    // "1.23".
    const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
    std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    return text.data();
}

[[nodiscard]] Summary median_summary(const std::vector<double>& values) {
    // For {1, 2, 3, 4} this gives 2.5 with the spread "1.75-3.25". Without samples the value is
    // NaN and the count 0.
    return {quantile(values, 0.5),
            format_number(quantile(values, 0.25)) + "-" + format_number(quantile(values, 0.75)),
            values.size()};
}

struct Row {
    std::string figure;
    bool lower_is_better;
    // Computes the row from the raw samples on demand, so the table and the targets share one
    // definition of each figure.
    Summary (*summarize)(const Figures&);
};

[[nodiscard]] Summary startup(const Figures& f) { return median_summary(f.startup_ms); }
[[nodiscard]] Summary latency_median(const Figures& f) { return median_summary(f.latency_us); }
// The value is taken over all rounds pooled, while the spread is the lowest and highest p99 of
// single rounds. With 50 keys a round the position is 48.51, about halfway between the two slowest
// keys.
[[nodiscard]] Summary latency_p99(const Figures& f) {
    std::vector<double> by_round;
    for (const auto& round : f.latency_us_by_round) {
        by_round.push_back(quantile(round, 0.99));
    }
    const auto [low, high] = std::minmax_element(by_round.begin(), by_round.end());
    // The iterators are dereferenced only when there is a round; for an empty list both equal
    // end().
    return {quantile(f.latency_us, 0.99),
            by_round.empty() ? "-" : format_number(*low) + "-" + format_number(*high) + " by round",
            f.latency_us.size()};
}
[[nodiscard]] Summary burst_time(const Figures& f) { return median_summary(f.burst_ms); }
[[nodiscard]] Summary burst_rate(const Figures& f) { return median_summary(f.burst_keys_per_s); }
[[nodiscard]] Summary memory(const Figures& f) { return median_summary(f.peak_mib); }
[[nodiscard]] Summary paced_instructions(const Figures& f) {
    // A missing count becomes NaN with 0 samples, which format_number prints as "-". Callgrind
    // runs once per script, so there is no spread to give.
    return {f.paced_instructions.value_or(std::nan("")), "one run", f.paced_instructions ? 1U : 0U};
}
[[nodiscard]] Summary burst_instructions(const Figures& f) {
    return {f.burst_instructions.value_or(std::nan("")), "one run", f.burst_instructions ? 1U : 0U};
}

// The order matters beyond printing: the row constants further down index into this array, so
// adding or moving a row means adjusting them too.
const std::array<Row, 8> table_rows = {{
    {"start-up to first frame, ms", true, startup},
    {"key-to-echo latency median, us", true, latency_median},
    {"key-to-echo latency p99, us", true, latency_p99},
    {"burst to exit, ms", true, burst_time},
    {"burst, keys/s", false, burst_rate},
    {"peak resident (VmHWM), MiB", true, memory},
    {"instructions per paced key", true, paced_instructions},
    {"instructions per burst key", true, burst_instructions},
}};

// Gives the first bench of that name, or null. The pointer refers into the vector passed in and is
// valid only as long as that vector is unchanged.
[[nodiscard]] const Bench* find(const std::vector<Bench>& benches, std::string_view name) {
    for (const Bench& bench : benches) {
        if (bench.program.name == name) {
            return &bench;
        }
    }
    return nullptr;
}

void print_table(const Harness& harness) {
    const Options& options = harness.options();
    const std::vector<Bench>& benches = harness.benches();
    std::printf("%ux%u %s; %u rounds interleaved, %u paced keys a round, bursts of %u letters\n",
                screen_columns, screen_rows, std::string(terminal_type).c_str(), options.rounds,
                options.paced_keys, options.burst_bytes);
    for (const Bench& bench : benches) {
        std::printf("%-6s %s\n", bench.program.name.c_str(), bench.program.argv.front().c_str());
    }
    std::printf("medians; spread is the interquartile range unless marked\n\n");
    std::printf("%-32s %-6s %12s %9s  %-26s %s\n", "figure", "prog", "value", "x floor", "spread", "n");
    const Bench* floor = find(benches, "floor");
    for (const Row& row : table_rows) {
        // Worked out once per row, as every program in the row is divided by it; a value of 1.2
        // against a floor of 1.0 prints as "1.20".
        const double floor_value = floor != nullptr ? row.summarize(floor->figures).value : std::nan("");
        bool first = true;
        for (const Bench& bench : benches) {
            const Summary summary = row.summarize(bench.figures);
            std::array<char, 16> ratio{};
            std::snprintf(ratio.data(), ratio.size(), "%.2f", summary.value / floor_value);
            // The figure's name appears only on the first line of its group, so the lines below
            // read as belonging to it.
            std::printf("%-32s %-6s %12s %9s  %-26s %zu\n", first ? row.figure.c_str() : "",
                        bench.program.name.c_str(), format_number(summary.value).c_str(),
                        std::isnan(summary.value) ? "-" : ratio.data(), summary.spread.c_str(),
                        summary.samples);
            first = false;
        }
    }
}

// One target: tme's figure of a row against a factor of another program's.
enum class Bound : std::uint8_t { at_most, below, at_least };

struct Target {
    std::size_t row;  // index into table_rows
    const char* reference;
    double factor;
    Bound bound;
};

// Zero-based positions in table_rows, and they must be kept in step with it by hand.
constexpr std::size_t startup_row = 0;
constexpr std::size_t latency_row = 1;
constexpr std::size_t burst_rate_row = 4;
constexpr std::size_t memory_row = 5;
constexpr std::size_t paced_instructions_row = 6;
constexpr std::size_t burst_instructions_row = 7;

// Each limit is relative to a figure from the same run, not an absolute time: a floor start-up of
// 2.00 ms allows tme 2.10 ms. The key rate uses at_least because there a higher value is the
// better one.
constexpr std::array<Target, 12> targets = {{
    {startup_row, "floor", 1.05, Bound::at_most},
    {startup_row, "vim", 1.0, Bound::below},
    {startup_row, "nano", 1.0, Bound::below},
    {latency_row, "floor", 1.05, Bound::at_most},
    {latency_row, "vim", 1.0, Bound::below},
    {latency_row, "nano", 1.0, Bound::below},
    {memory_row, "floor", 1.05, Bound::at_most},
    {memory_row, "vim", 1.0, Bound::below},
    {memory_row, "nano", 1.0, Bound::below},
    {burst_rate_row, "nano", 2.0, Bound::at_least},
    {paced_instructions_row, "floor", 1.02, Bound::at_most},
    {burst_instructions_row, "floor", 0.1, Bound::at_most},
}};

[[nodiscard]] std::string target_name(const Target& target) {
    std::array<char, 16> factor{};
    // A factor of 1 is left out of the text, and the zeroed buffer then adds nothing: "start-up to
    // first frame, ms < vim", but "start-up to first frame, ms <= 1.05 x floor".
    if (target.factor != 1.0) {
        std::snprintf(factor.data(), factor.size(), "%g x ", target.factor);
    }
    const char* relation = target.bound == Bound::at_most ? " <= "
                           : target.bound == Bound::below ? " < "
                                                          : " >= ";
    return table_rows[target.row].figure + relation + factor.data() + target.reference;
}

void print_targets(const Harness& harness) {
    const std::vector<Bench>& benches = harness.benches();
    // Only the bench named "tme" is judged; further builds given as variants appear in the table
    // but not here.
    const Bench* tme = find(benches, "tme");
    if (tme == nullptr) {
        return;
    }
    std::printf("\ntargets for tme\n");
    for (const Target& target : targets) {
        const Bench* reference = find(benches, target.reference);
        if (reference == nullptr) {
            continue;  // a peer that is not installed
        }
        const Row& row = table_rows[target.row];
        const double own = row.summarize(tme->figures).value;
        const double bound = target.factor * row.summarize(reference->figures).value;
        // A comparison with NaN is false, so a figure without data is never met. The NaN check on
        // the bound comes first when printing, so such a line says "not measured" instead of
        // "MISSED".
        const bool met = target.bound == Bound::at_most ? own <= bound
                         : target.bound == Bound::below ? own < bound
                                                        : own >= bound;
        std::printf("  %-58s %12s vs %-12s %s\n", target_name(target).c_str(), format_number(own).c_str(),
                    format_number(bound).c_str(),
                    std::isnan(bound) ? "not measured"
                    : met             ? "met"
                                      : "MISSED");
    }
}

// The full path of a program found on PATH, or nothing.
[[nodiscard]] std::optional<std::string> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    std::stringstream directories(path);
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(directory) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            // Resolves symbolic links and gives an absolute path, which stays valid after the
            // child changes its directory, even if the PATH entry was relative.
            return std::filesystem::canonical(candidate).string();
        }
    }
    return std::nullopt;
}

[[nodiscard]] std::uint32_t parse_count(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    // Text without leading digits parses as 0 and is refused with it. A number too large for long
    // is clamped to the maximum and fails the upper limit, which also guarantees that the result
    // fits 32 bits.
    if (value <= 0 || value > 10'000'000) {
        fail(std::string("not a count: ") + text);
    }
    return static_cast<std::uint32_t>(value);
}

constexpr std::string_view usage =
    "usage: tme_pty_bench --tme PATH --floor PATH [--rounds N] [--keys N] [--burst N]\n"
    "                     [--callgrind-keys N] [--no-callgrind] [--variant NAME=PATH]...\n"
    "  --rounds N          interleaved rounds (16)\n"
    "  --keys N            paced keys per program and round, at most 50 (50)\n"
    "  --burst N           letters in a burst (20000)\n"
    "  --callgrind-keys N  paced keys in the instruction count (50)\n"
    "  --no-callgrind      leave the instruction counts out\n"
    "  --variant NAME=PATH run another build of tme alongside, named NAME";

[[nodiscard]] Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag(argv[i]);
        // Fetches the word after the current flag and moves the loop index past it, so the value
        // is not parsed as a flag itself. Call it at most once per flag.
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
        } else if (flag == "--variant") {
            const std::string_view named(value());
            const std::size_t equals = named.find('=');
            // Splits at the first '=', so a path may contain more of them: "a=b=c" names the build
            // "a" and runs "b=c". An empty name is refused.
            if (equals == std::string_view::npos || equals == 0) {
                fail("--variant takes NAME=PATH");
            }
            options.variants.emplace_back(named.substr(0, equals), named.substr(equals + 1));
        } else if (flag == "--no-callgrind") {
            options.callgrind = false;
        } else if (flag == "--help") {
            std::printf("%s\n", usage.data());
            std::exit(0);
        } else {
            fail(std::string(usage));
        }
    }
    // Checked after the loop, when both counts are final whatever the order of the flags.
    if (options.paced_keys > paced_keys_max || options.callgrind_paced_keys > paced_keys_max) {
        fail("at most " + std::to_string(paced_keys_max) + " paced keys a run fit the line's row");
    }
    if (options.tme.empty() || options.floor.empty()) {
        fail("both --tme and --floor are needed");
    }
    return options;
}

// Builds the list of contestants in the order in which the table shows them. The floor program and
// tme are required by parse_options; a missing vim or nano is only reported and left out.
[[nodiscard]] std::vector<Bench> programs(const Options& options) {
    std::vector<Bench> benches;
    benches.push_back({{"floor", {std::filesystem::absolute(options.floor).string()}, "", "\x1bq"}, {}});
    benches.push_back({{"tme", {std::filesystem::absolute(options.tme).string()}, "i", "\x1bq"}, {}});
    // A variant gets exactly the keys that tme gets, so any difference in the figures comes from
    // the build.
    for (const auto& [name, path] : options.variants) {
        benches.push_back({{name, {std::filesystem::absolute(path).string()}, "i", "\x1bq"}, {}});
    }
    if (const auto vim = find_on_path("vim")) {
        // The options make vim start without a vimrc, viminfo or swap file, and with line numbers
        // shown. Its quit keys leave insert mode with ESC and discard the changes with ":q!".
        benches.push_back({{"vim",
                            {*vim, "-u", "NONE", "-i", "NONE", "-N", "-n", "+set nu", "sample.txt"},
                            "i",
                            "\x1b:q!\r"},
                           {}});
    } else {
        std::fprintf(stderr, "vim is not installed; left out\n");
    }
    if (const auto nano = find_on_path("nano")) {
        // Starts without configuration files and with line numbers; Ctrl-X asks to leave and "n"
        // declines to save.
        benches.push_back({{"nano", {*nano, "--ignorercfiles", "-l", "sample.txt"}, "", "\x18n"}, {}});
    } else {
        std::fprintf(stderr, "nano is not installed; left out\n");
    }
    return benches;
}

// A directory of its own for the sample file, the peers' home and the
// instruction counts; removed at the end.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string;
        // afterwards it holds the name of the directory created.
        std::string pattern = (std::filesystem::temp_directory_path() / "tme-bench.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            fail_errno("mkdtemp");
        }
        path_ = pattern;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a program opens it.
        std::ofstream(path_ / "sample.txt") << SAMPLE_TEXT;
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        std::error_code ignored;
        // The overload with an error code reports failure without throwing, as a destructor that
        // may run during an exception must not throw another.
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse_options(argc, argv);
        // Created after the options are parsed, because --help leaves through std::exit, which
        // would skip this object's destructor. It must outlive the harness run, whose programs use
        // the directory as their home and working place.
        const ScratchDirectory scratch;
        std::vector<Bench> benches = programs(options);
        std::string valgrind;
        if (options.callgrind) {
            // An empty path is how the harness learns to skip the instruction counts, so a missing
            // valgrind shortens the benchmark but does not fail it.
            valgrind = find_on_path("valgrind").value_or("");
            if (valgrind.empty()) {
                std::fprintf(stderr, "valgrind is not installed; no instruction counts\n");
            }
        }
        Harness harness(options, std::move(benches), scratch.path(), valgrind);
        harness.run();
        print_table(harness);
        print_targets(harness);
        // Missed targets do not change the exit status; only an error that ends the benchmark
        // early returns 1.
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pty_bench: %s\n", error.what());
        return 1;
    }
}
