#include "launch_trace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// A stop of the traced program at a system call, as PTRACE_O_TRACESYSGOOD marks it.
[[nodiscard]] bool system_call_stop(int status) {
    constexpr int MARKED_TRAP = SIGTRAP | 0x80;
    return WIFSTOPPED(status) && WSTOPSIG(status) == MARKED_TRAP;
}

// A stop that delivers a signal, as opposed to one the tracing itself makes.
[[nodiscard]] bool signal_stop(int status) {
    return WIFSTOPPED(status) && !system_call_stop(status) && (status >> 16) == 0;
}

// Resumes the traced program to its next system call, with the signal it stopped for, if any.
void resume_traced(pid_t program, int status) {
    const long signal = signal_stop(status) ? WSTOPSIG(status) : 0;
    ptrace(PTRACE_SYSCALL, program, nullptr, reinterpret_cast<void*>(signal));
}

// The traced program's next stop; false once it has ended.
[[nodiscard]] bool next_stop(pid_t program, int* status) {
    while (waitpid(program, status, __WALL) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFSTOPPED(*status);
}

[[nodiscard]] bool at_trace_point(TracePoint point, const __ptrace_syscall_info& call) {
    switch (point) {
        case TracePoint::first_write:
            return call.entry.nr == SYS_write && call.entry.args[0] == STDOUT_FILENO;
        case TracePoint::stop_handler:
            return call.entry.nr == SYS_rt_sigaction && call.entry.args[0] == SIGTSTP &&
                   call.entry.args[1] != 0;
    }
    return false;
}

// Traces the program, which is this process's parent, from before its exec
// to the trace point; there it sends the first signal, and the second once
// the program runs the first one's handler. Then it lets the program go.
[[noreturn]] void trace(pid_t program, int ready, TracePoint point, int first, int second) {
    if (ptrace(PTRACE_SEIZE, program, nullptr,
               reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACESYSGOOD))) != 0 ||
        ptrace(PTRACE_INTERRUPT, program, nullptr, nullptr) != 0) {
        _exit(2);
    }
    int status = 0;
    // Nothing here handles a signal, so no write is cut short.
    if (!next_stop(program, &status) || write(ready, "x", 1) != 1) {
        _exit(2);
    }
    close(ready);
    status = 0;       // the stop that the interrupt made passes no signal on
    bool at = false;  // in the call of the trace point
    bool sent = false;
    for (;;) {
        resume_traced(program, status);
        if (!next_stop(program, &status)) {
            _exit(0);
        }
        if (sent && signal_stop(status) && WSTOPSIG(status) == first) {
            // Into the handler, up to its first system call.
            ptrace(PTRACE_SYSCALL, program, nullptr, reinterpret_cast<void*>(static_cast<long>(first)));
            if (next_stop(program, &status)) {
                kill(program, second);
            }
            break;
        }
        if (sent || !system_call_stop(status)) {
            continue;
        }
        __ptrace_syscall_info call{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, program, reinterpret_cast<void*>(sizeof call), &call) <= 0) {
            continue;
        }
        if (call.op == PTRACE_SYSCALL_INFO_ENTRY) {
            at = at_trace_point(point, call);
        } else if (call.op == PTRACE_SYSCALL_INFO_EXIT && at) {
            kill(program, first);
            sent = true;
            if (second == 0) {
                break;
            }
            status = 0;
        }
    }
    ptrace(PTRACE_DETACH, program, nullptr, nullptr);
    _exit(0);
}

}  // namespace

// Starts the tracer and returns once it traces this process.
bool traced_from_here(TracePoint point, int first, int second) {
    std::array<int, 2> ready{};
    if (pipe2(ready.data(), O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t program = getpid();
    const pid_t tracer = fork();
    if (tracer < 0) {
        return false;
    }
    if (tracer == 0) {
        close(ready[0]);
        trace(program, ready[1], point, first, second);
    }
    close(ready[1]);
    char byte = 0;
    ssize_t count = -1;
    do {
        count = read(ready[0], &byte, 1);
    } while (count < 0 && errno == EINTR);
    close(ready[0]);
    return count == 1;
}
