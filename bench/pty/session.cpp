/*
 * Runs one program in a pseudo-terminal and lets a caller wait for its text, wait until it is
 * idle, send it keys and time its end. Output is read in pump(), which drains the terminal, passes
 * the bytes through a filter that keeps the text, and notes when output last came and when the
 * terminal hung up. The waiting methods loop around it until their condition holds or their
 * deadline passes. Idleness is judged from the system call that the kernel reports a thread to be
 * blocked in. Memory and write counts come from /proc, so they must be asked for before
 * wait_exit() reaps the process.
 */
#include "session.hpp"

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
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "failure.hpp"
#include "proc_file.hpp"

namespace pty_bench {

namespace {

// How often an idle check looks again while output is still flowing.
constexpr nanoseconds IDLE_POLL_INTERVAL{50'000};

constexpr unsigned char ESC = 0x1b;
constexpr unsigned char BEL = 0x07;

// Whether a system call number is one that a program blocks in while it
// waits for a key.
[[nodiscard]] bool waits_for_input(std::int64_t number) {
    constexpr std::array<std::int64_t, 4> EVERYWHERE = {SYS_read, SYS_pselect6, SYS_ppoll, SYS_epoll_pwait};
    if (std::find(EVERYWHERE.begin(), EVERYWHERE.end(), number) != EVERYWHERE.end()) {
        return true;
    }
#ifdef SYS_poll
    // Newer architectures such as arm64 lack these older calls, so their numbers may not be
    // defined; SYS_poll is tested on behalf of all three.
    if (number == SYS_poll || number == SYS_select || number == SYS_epoll_wait) {
        return true;
    }
#endif
    return false;
}

// Whether a system call is one that a thread other than the one that reads
// keys sleeps in while the program is idle.
[[nodiscard]] bool sleeps(std::int64_t number) {
    return number == SYS_futex || number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

[[nodiscard]] std::optional<std::int64_t> blocked_number(const std::filesystem::path& file) {
    std::ifstream stream(file);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    const std::optional<proc_file::BlockedCall> call = proc_file::blocked_call(text);
    if (!call) {
        return std::nullopt;
    }
    return call->number;
}

}  // namespace

// The state lasts from one call to the next, so an escape sequence split between two reads is
// still removed whole.
void TextFilter::feed(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        step(static_cast<unsigned char>(bytes[i]));
    }
}

// Appends text in the order it arrives and drops control bytes and escape sequences:
// \x1b[1mab\r\ncd adds abcd. Bytes from 0x80 up are kept, which lets UTF-8 through. Cursor
// movement is not applied, so text_ is a stream and no picture of the screen.
void TextFilter::step(unsigned char byte) {
    switch (state_) {
        case State::ground:
            if (byte == ESC) {
                state_ = State::escape;
            } else if (byte >= 0x20 && byte != 0x7f) {
                text_.push_back(static_cast<char>(byte));
            }
            break;
        case State::escape:
            state_ = after_escape(byte);
            break;
        case State::csi:
            // Parameters lie below 0x40, so the first byte in this range ends the sequence: in
            // \x1b[12;5H the digits and the semicolon are skipped and H is the end.
            if (byte >= 0x40 && byte <= 0x7e) {
                state_ = State::ground;
            }
            break;
        case State::string:
            if (byte == BEL) {
                state_ = State::ground;
            } else if (byte == ESC) {
                state_ = State::string_escape;
            }
            break;
        case State::string_escape:
            state_ = byte == '\\' ? State::ground : State::string;
            break;
        case State::designation:
            // One byte is swallowed here: in \x1b(B the B names a character set and would
            // otherwise turn up in the text.
            state_ = State::ground;
            break;
    }
}

TextFilter::State TextFilter::after_escape(unsigned char byte) {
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

// The argv and envp arrays are built before the fork, so that the child has little more than
// system calls left to make. They borrow the caller's strings, of which the child has its own
// copy. execve() does not search PATH and runs after chdir(), so the program's first word should
// be an absolute path.
Session::Session(const Program& program, const std::vector<std::string>& environment,
                 const std::filesystem::path& directory, StandardError standard_error)
    : name_(program.name) {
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
    size.ws_row = SCREEN_ROWS;
    size.ws_col = SCREEN_COLUMNS;

    // Taken before the fork, so that a time counted from here includes the fork and the exec.
    spawned_ = Clock::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) {
        fail_errno("forkpty");
    }
    // The child leaves by _exit(), which neither runs the parent's exit handlers nor flushes its
    // copied stdio buffers. Status 127 makes wait_exit() fail.
    if (pid_ == 0) {
        if (standard_error == StandardError::discarded) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, STDERR_FILENO) < 0) {
                _exit(127);
            }
            close(null);
        }
        if (chdir(directory.c_str()) == 0) {
            execve(argv[0], argv.data(), envp.data());
        }
        _exit(127);
    }
    // pump() reads until EAGAIN; on a blocking descriptor its last read would hang until more
    // output came.
    if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) < 0) {
        fail_errno("fcntl");
    }
    // Kept open, so that each look at the call costs one pread.
    syscall_file_ = open(proc_file::path_of(pid_, "syscall").c_str(), O_RDONLY | O_CLOEXEC);
}

// Kills a program that is still there and waits for it, so that no zombie is left. Once
// wait_exit() has reaped it, the pid may belong to another process, and reaped_ keeps the signal
// from going there.
Session::~Session() {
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

// Searches the filtered text from the offset given, so an earlier showing of the same marker does
// not count. The result is the time of the latest read that brought output, not the time of the
// search.
TimePoint Session::wait_for_text(std::string_view marker, std::size_t from, nanoseconds patience) {
    const TimePoint deadline = Clock::now() + patience;
    for (;;) {
        const std::string& text = filter_.text();
        // Tested before hung_up_, so that a program which shows the marker and then ends still
        // succeeds.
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
        pump(deadline - now);
    }
}

void Session::wait_idle(nanoseconds patience) {
    const TimePoint deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        if (pump(IDLE_POLL_INTERVAL)) {
            continue;
        }
        if (hung_up_) {
            fail(name_ + " ended while it was expected to wait for a key" + tail());
        }
        // The program may have written something between the last pump() and the look at its
        // system call. The second pump() without a wait catches that, and the loop then starts
        // over.
        if (blocked_for_input() && !pump(nanoseconds{0})) {
            return;
        }
    }
    fail(name_ + " did not settle to wait for a key in time" + tail());
}

// A write may take only part of the keys, so written tracks how far it got and the rest follows
// when the terminal has room again.
void Session::send(std::string_view keys, nanoseconds patience) {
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
        // Output is watched for as well as room for keys: a program blocked on writing to a full
        // terminal would not read its keys, and both sides would wait until the deadline.
        pollfd watch{master_, POLLIN | POLLOUT, 0};
        const timespec timeout = to_timespec(deadline - now);
        if (ppoll(&watch, 1, &timeout, nullptr) < 0 && errno != EINTR) {
            fail_errno("ppoll");
        }
        if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            pump(nanoseconds{0});
        }
        if ((watch.revents & POLLOUT) != 0) {
            const ssize_t count = write(master_, keys.data() + written, keys.size() - written);
            if (count > 0) {
                written += static_cast<std::size_t>(count);
            } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
                fail_errno("write to " + name_);
            }
        }
    }
}

// The end is the moment pump() saw the terminal hang up, so the time spent in waitpid() is not
// part of it.
TimePoint Session::wait_exit(nanoseconds patience) {
    const TimePoint deadline = Clock::now() + patience;
    while (!hung_up_) {
        const TimePoint now = Clock::now();
        if (now >= deadline) {
            fail(name_ + " did not exit in time" + tail());
        }
        pump(deadline - now);
    }
    const TimePoint ended = hung_up_at_;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) {
        fail_errno("waitpid");
    }
    // Set before the status is checked, so that the destructor leaves the pid alone even when that
    // check fails.
    reaped_ = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(name_ + " did not exit with status 0 (wait status " + std::to_string(status) + ")" + tail());
    }
    return ended;
}

// The process must still be running, as the kernel drops this line from the status file once its
// memory is released.
std::int64_t Session::peak_resident_kib() const {
    const std::optional<std::int64_t> kib = proc_file::number(std::to_string(pid_), "status", "VmHWM");
    if (!kib) {
        fail("no VmHWM for " + name_);
    }
    return *kib;
}

// The count runs from the start of the process, so the writes of one step are the difference
// between two calls.
std::optional<std::int64_t> Session::write_calls() const {
    return proc_file::number(std::to_string(pid_), "io", "syscw");
}

// A negative span becomes zero, because ppoll() rejects a negative timeout. 1,500,000,000 ns gives
// 1 s and 500,000,000 ns.
timespec Session::to_timespec(nanoseconds span) {
    const std::int64_t count = std::max<std::int64_t>(span.count(), 0);
    constexpr std::int64_t PER_SECOND = 1'000'000'000;
    return timespec{static_cast<time_t>(count / PER_SECOND), static_cast<long>(count % PER_SECOND)};
}

// Waits for output no longer than the span given, then reads all there is. True means that bytes
// came, even if the terminal hung up in the same call; false covers a timeout, a signal and a
// hang-up without output, so callers look at hung_up_ themselves.
bool Session::pump(nanoseconds wait) {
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

// When the first thread waits for input, the others are not looked at. False also covers a call
// that could not be read; wait_idle() then simply tries again until its deadline.
bool Session::blocked_for_input() const {
    if (syscall_file_ < 0) {
        return false;
    }
    std::array<char, 256> buffer{};
    // Reading at offset 0 makes the kernel produce the current state afresh on each look.
    const ssize_t count = pread(syscall_file_, buffer.data(), buffer.size() - 1, 0);
    if (count <= 0) {
        return false;
    }
    const std::optional<proc_file::BlockedCall> call =
        proc_file::blocked_call(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (!call || (!waits_for_input(call->number) && !sleeps(call->number))) {
        return false;
    }
    if (waits_for_input(call->number)) {
        return true;
    }
    // A program of several threads whose first one sleeps is idle when each
    // thread either waits for input or sleeps, and one waits for input.
    bool waiting = false;
    // If the task directory cannot be listed, the loop has no entries and the answer is false, not
    // an exception.
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
        const std::optional<std::int64_t> number = blocked_number(task.path() / "syscall");
        if (!number || (!waits_for_input(*number) && !sleeps(*number))) {
            return false;
        }
        waiting = waiting || waits_for_input(*number);
    }
    return waiting;
}

// Ends a failure message with at most the last 160 bytes of filtered text, as a hint of what the
// program was showing.
std::string Session::tail() const {
    constexpr std::size_t SHOWN = 160;
    const std::string& text = filter_.text();
    const std::size_t start = text.size() > SHOWN ? text.size() - SHOWN : 0;
    return "; last text: \"" + text.substr(start) + "\"";
}

}  // namespace pty_bench
