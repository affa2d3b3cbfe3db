// Starts a program in its place, with its terminal or streams left as an
// earlier program might have left them, or kept busy by a child process:
//   launch nonblocking-input PROGRAM...  standard input's open file non-blocking
//   launch closed-pipe-stderr PROGRAM... standard error a pipe that nobody reads
//   launch held-stderr PROGRAM...        standard error a full pipe, read only once
//                                        a file "drain" appears in the working
//                                        directory; what is read then goes on to
//                                        the standard error launch was given
//   launch flooded-input PROGRAM...      standard input a pipe kept full of a key
//                                        that normal mode ignores
//   launch paced-input PROGRAM...        standard input a pipe that takes insert
//                                        mode, then letters typed at the start of
//                                        the first line in bursts, each once
//                                        the program waits for input again, so
//                                        that every burst is drawn
//   launch blocked-signals PROGRAM...    every signal that a shell may send
//                                        blocked, as a careless starter leaves them
//   launch no-controlling-terminal PROGRAM...
//                                        in a session of its own (setsid), so that
//                                        its terminal is nobody's controlling one
//   launch output-to-pipe PROGRAM...     standard output a pipe whose reader copies
//                                        it to a file "stdout" in the working
//                                        directory, standard error the terminal
//   launch signal-at POINT SIGNAL [SECOND] PROGRAM...
//                                        the program traced by a child process
//                                        until the POINT, then sent SIGNAL, and
//                                        with SECOND that one too, once the
//                                        program runs SIGNAL's handler; then it
//                                        runs on untraced. POINT first-write: as
//                                        its first write to standard output
//                                        returns; stop-handler: as the call that
//                                        sets SIGTSTP's handler returns
// The child processes leave the program's session, so that no signal for its job or
// terminal reaches them, and end once the program's end of the pipe closes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../proc_file.hpp"
#include "launch_trace.hpp"

namespace {

constexpr int POLL_INTERVAL_MS = 2;
constexpr std::string_view DRAIN_FILE = "drain";
// Normal mode's reserved key, which does nothing.
constexpr char IGNORED_KEY = 'w';
constexpr std::int32_t PACED_BURST = 32;
// The Left key as the terminal descriptions of the tests send it in keypad mode.
constexpr std::string_view LEFT_KEY = "\x1bOD";

[[nodiscard]] bool make_input_nonblocking() {
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    return flags >= 0 && fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
}

[[nodiscard]] bool send_stderr_to_closed_pipe() {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
        return false;
    }
    close(ends[0]);
    const bool moved = dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
    close(ends[1]);
    return moved;
}

[[nodiscard]] bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Fills a pipe to the brim; the number of bytes it took.
[[nodiscard]] std::int64_t fill_pipe(int write_end) {
    const int flags = fcntl(write_end, F_GETFL);
    fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
    const std::array<char, 4096> filler{};
    std::int64_t filled = 0;
    for (;;) {
        const ssize_t count = write(write_end, filler.data(), filler.size());
        if (count <= 0) {
            break;
        }
        filled += count;
    }
    // Single bytes too: a pipe takes whole pages, but a page may be left part full.
    for (;;) {
        if (write(write_end, filler.data(), 1) != 1) {
            break;
        }
        ++filled;
    }
    fcntl(write_end, F_SETFL, flags);
    return filled;
}

[[nodiscard]] bool writer_gone(int read_end) {
    pollfd end{read_end, 0, 0};
    return poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0;
}

// Waits for the drain file or for the program's end, then passes on all that
// the program wrote after the filler.
[[noreturn]] void drain_later(int read_end, std::int64_t filler) {
    while (access(DRAIN_FILE.data(), F_OK) != 0 && !writer_gone(read_end)) {
        static_cast<void>(poll(nullptr, 0, POLL_INTERVAL_MS));
    }
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t count = read(read_end, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        std::string_view bytes(chunk.data(), static_cast<std::size_t>(count));
        const std::int64_t skipped = std::min<std::int64_t>(filler, count);
        bytes.remove_prefix(static_cast<std::size_t>(skipped));
        filler -= skipped;
        if (!write_all(STDERR_FILENO, bytes)) {
            break;
        }
    }
    _exit(0);
}

[[nodiscard]] bool send_stderr_to_held_pipe() {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
        return false;
    }
    const std::int64_t filler = fill_pipe(ends[1]);
    const pid_t drainer = fork();
    if (drainer < 0) {
        return false;
    }
    if (drainer == 0) {
        setsid();
        close(ends[1]);
        drain_later(ends[0], filler);
    }
    close(ends[0]);
    const bool moved = dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
    close(ends[1]);
    return moved;
}

[[nodiscard]] bool reader_gone(int write_end, int timeout_ms) {
    pollfd end{write_end, 0, 0};
    return poll(&end, 1, timeout_ms) == 1 && (end.revents & (POLLERR | POLLHUP)) != 0;
}

[[nodiscard]] std::int32_t bytes_unread(int write_end) {
    int count = 0;
    return ioctl(write_end, FIONREAD, &count) == 0 ? count : 0;
}

[[noreturn]] void flood(int write_end) {
    const std::array<char, 4096> keys = [] {
        std::array<char, 4096> bytes{};
        bytes.fill(IGNORED_KEY);
        return bytes;
    }();
    while (write_all(write_end, std::string_view(keys.data(), keys.size()))) {
    }
    _exit(0);
}

// Asleep in a call other than a write: the program waits for input, so it
// has drawn what it took.
[[nodiscard]] bool waiting_for_input(pid_t program) {
    const std::vector<std::string> fields =
        proc_file::stat_fields(proc_file::read_text(proc_file::path_of(program, "stat")));
    if (fields.empty() || fields[proc_file::STATE_FIELD] != "S") {
        return false;
    }
    const std::optional<proc_file::BlockedCall> call =
        proc_file::blocked_call(proc_file::read_text(proc_file::path_of(program, "syscall")));
    return call.has_value() && call->number != SYS_write;
}

[[noreturn]] void pace(int write_end) {
    // The writer is forked before the program takes launch's place.
    const pid_t program = getppid();
    if (!write_all(write_end, "i")) {
        _exit(0);
    }
    for (std::uint32_t burst = 0;; ++burst) {
        while (bytes_unread(write_end) > 0 || !waiting_for_input(program)) {
            if (reader_gone(write_end, 1)) {
                _exit(0);
            }
        }
        // Each letter goes in before the one typed last, so the whole visible row changes.
        std::string keys;
        for (std::int32_t i = 0; i < PACED_BURST; ++i) {
            keys += static_cast<char>('a' + (burst + static_cast<std::uint32_t>(i)) % 26);
            keys += LEFT_KEY;
        }
        if (!write_all(write_end, keys)) {
            _exit(0);
        }
    }
}

[[nodiscard]] bool take_input_from_writer(void (*writer)(int)) {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        setsid();
        signal(SIGPIPE, SIG_IGN);
        close(ends[0]);
        writer(ends[1]);
    }
    close(ends[1]);
    const bool moved = dup2(ends[0], STDIN_FILENO) == STDIN_FILENO;
    close(ends[0]);
    return moved;
}

constexpr std::string_view USAGE =
    "usage: launch nonblocking-input|closed-pipe-stderr|held-stderr|flooded-input|paced-input|"
    "blocked-signals|no-controlling-terminal|output-to-pipe PROGRAM [ARGUMENT...]\n"
    "       launch signal-at first-write|stop-handler SIGNAL [SECOND] PROGRAM [ARGUMENT...]\n";

// What a shell may send: the signals that end a program by default, a stop, a resize.
constexpr std::array SHELL_SIGNALS = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1,
                                      SIGUSR2, SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL,
                                      SIGPWR,  SIGSTKFLT, SIGTSTP, SIGWINCH};

[[nodiscard]] bool block_shell_signals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : SHELL_SIGNALS) {
        sigaddset(&blocked, signal);
    }
    return sigprocmask(SIG_BLOCK, &blocked, nullptr) == 0;
}

[[noreturn]] void copy_to_file(int read_end) {
    const int file = open("stdout", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t count = read(read_end, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0 || !write_all(file, std::string_view(chunk.data(), static_cast<std::size_t>(count)))) {
            break;
        }
    }
    _exit(0);
}

[[nodiscard]] bool send_output_to_pipe() {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0 || dup2(STDOUT_FILENO, STDERR_FILENO) != STDERR_FILENO) {
        return false;
    }
    const pid_t reader = fork();
    if (reader < 0) {
        return false;
    }
    if (reader == 0) {
        setsid();
        close(ends[1]);
        copy_to_file(ends[0]);
    }
    close(ends[0]);
    const bool moved = dup2(ends[1], STDOUT_FILENO) == STDOUT_FILENO;
    close(ends[1]);
    return moved;
}

[[nodiscard]] int signal_number(std::string_view text) {
    int number = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        number = number * 10 + (digit - '0');
    }
    return number;
}

[[nodiscard]] bool prepare(std::string_view mode) {
    if (mode == "nonblocking-input") {
        return make_input_nonblocking();
    }
    if (mode == "closed-pipe-stderr") {
        return send_stderr_to_closed_pipe();
    }
    if (mode == "held-stderr") {
        return send_stderr_to_held_pipe();
    }
    if (mode == "flooded-input") {
        return take_input_from_writer(flood);
    }
    if (mode == "paced-input") {
        return take_input_from_writer(pace);
    }
    if (mode == "blocked-signals") {
        return block_shell_signals();
    }
    if (mode == "no-controlling-terminal") {
        return setsid() >= 0;
    }
    if (mode == "output-to-pipe") {
        return send_output_to_pipe();
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::span arguments(argv, static_cast<std::size_t>(argc));
    if (arguments.size() < 3) {
        std::fputs(USAGE.data(), stderr);
        return 2;
    }
    const std::string_view mode = arguments[1];
    std::size_t program_at = 2;
    if (mode == "signal-at") {
        const std::string_view where = arguments.size() > 2 ? arguments[2] : "";
        const int first = arguments.size() > 3 ? signal_number(arguments[3]) : 0;
        const int second = arguments.size() > 5 ? signal_number(arguments[4]) : 0;
        program_at = second != 0 ? 5 : 4;
        const bool known = where == "first-write" || where == "stop-handler";
        if (!known || first == 0 || arguments.size() <= program_at) {
            std::fputs(USAGE.data(), stderr);
            return 2;
        }
        const TracePoint point = where == "first-write" ? TracePoint::first_write : TracePoint::stop_handler;
        if (!traced_from_here(point, first, second)) {
            std::perror("trace");
            return 2;
        }
    } else if (!prepare(mode)) {
        std::perror(mode.data());
        return 2;
    }
    execv(arguments[program_at], &arguments[program_at]);
    std::perror(arguments[program_at]);
    return 2;
}
