// The signal layer's fixture: the layer runs in a forked child whose standard
// streams are a pseudo-terminal, so that its handlers and masks never touch
// the test's own process; the parent reads back what the child left.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "waiting.hpp"

// A pseudo-terminal in the shell's modes (canonical, echoing), as a shell
// leaves it for the program it starts.
struct Pty {
    int master = -1;
    int slave = -1;

    Pty() {
        winsize size{24, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            master = -1;
            slave = -1;
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() {
        if (master != -1) close(master);
        if (slave != -1) close(slave);
    }

    [[nodiscard]] termios modes() const {
        termios now{};
        static_cast<void>(tcgetattr(slave, &now));
        return now;
    }

    // What the terminal got, once it is `expected` or the deadline passed:
    // the bytes a child wrote before it ended may still be on their way.
    [[nodiscard]] std::string output(std::string_view expected, std::chrono::milliseconds deadline) const {
        std::string got;
        const int flags = fcntl(master, F_GETFL);
        static_cast<void>(fcntl(master, F_SETFL, flags | O_NONBLOCK));
        static_cast<void>(wait_until(
            [&] {
                std::array<char, 256> buffer{};
                for (ssize_t count = 0; (count = read(master, buffer.data(), buffer.size())) > 0;) {
                    got.append(buffer.data(), static_cast<std::size_t>(count));
                }
                return got.size() > expected.size() || (got == expected && !expected.empty());
            },
            deadline));
        static_cast<void>(fcntl(master, F_SETFL, flags));
        return got;
    }
};

[[nodiscard]] inline bool canonical_and_echoing(const termios& modes) {
    return (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
}

// A child and the pipe it tells its progress on.
struct Child {
    pid_t pid = -1;
    int from_child = -1;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            static_cast<void>(waitpid(pid, nullptr, 0));
        }
        if (from_child != -1) close(from_child);
    }

    // The next number that the child sent, or nothing by the deadline.
    [[nodiscard]] std::optional<std::int32_t> receive() const {
        std::int32_t value = 0;
        std::size_t got = 0;
        bool broken = false;
        const bool whole = wait_until([&] {
            pollfd ready{from_child, POLLIN, 0};
            if (poll(&ready, 1, 0) <= 0) {
                return false;
            }
            const ssize_t count = read(from_child, reinterpret_cast<char*>(&value) + got, sizeof value - got);
            broken = count <= 0;
            got += broken ? 0 : static_cast<std::size_t>(count);
            return broken || got == sizeof value;
        });
        if (!whole || broken) {
            return std::nullopt;
        }
        return value;
    }

    // The child's status once it has ended, or nothing by the deadline.
    [[nodiscard]] std::optional<int> status() {
        int status = 0;
        pid_t ended = 0;
        if (!wait_until([&] { return (ended = waitpid(pid, &status, WNOHANG)) != 0; }) || ended != pid) {
            return std::nullopt;
        }
        pid = -1;
        return status;
    }
};

#ifdef TME_COVERAGE
extern "C" void __gcov_dump();
extern "C" void __gcov_reset();
#endif

// Writes what the child ran so far to the coverage counts, in a build with
// gcov: a child ends by _exit or by a signal, and neither writes them. Its
// counts start from zero, so the parent's are not added twice.
inline void write_child_coverage() {
#ifdef TME_COVERAGE
    __gcov_dump();
#endif
}

// Ends a child: _exit, so that no exit handler of the test's process runs twice.
[[noreturn]] inline void end_child(int status) {
    write_child_coverage();
    _exit(status);
}

// Status of a child whose value did not reach the parent.
constexpr int SEND_FAILED_STATUS = 121;

// In a child: a value that cannot be sent ends it with SEND_FAILED_STATUS,
// which the parent's check of the status shows (glibc marks write's result
// as one that must be used, and a cast to void does not drop it for GCC).
inline void send_to_parent(int to_parent, std::int32_t value) {
    if (write(to_parent, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
        end_child(SEND_FAILED_STATUS);
    }
}

// Runs `body` in a child whose standard streams are the terminal; the body
// gets the pipe to the parent and never returns.
template <typename Body>
void start_child(Child* child, const Pty& pty, Body body) {
    std::array<int, 2> pipe_ends{};
    ASSERT_EQ(pipe(pipe_ends.data()), 0);
    child->pid = fork();
    ASSERT_NE(child->pid, -1);
    if (child->pid == 0) {
#ifdef TME_COVERAGE
        __gcov_reset();
#endif
        close(pipe_ends[0]);
        const rlimit no_core{0, 0};
        static_cast<void>(setrlimit(RLIMIT_CORE, &no_core));  // SIGQUIT dumps none
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            dup2(pty.slave, fd);
        }
        body(pipe_ends[1]);
        end_child(120);
    }
    close(pipe_ends[1]);
    child->from_child = pipe_ends[0];
}
