// The part of the launcher that traces the program with ptrace to a precise
// moment (see launch.cpp's signal-at) and sends it a signal there.
#pragma once

#include <cstdint>

// Where a traced program is sent its signal.
enum class TracePoint : std::uint8_t {
    first_write,   // as its first write to standard output returns
    stop_handler,  // as the call that sets SIGTSTP's handler returns
};

// Starts a child process that traces this process from before its exec to
// the trace point, where it sends `first`, and `second` (when not 0) once
// the program runs the first one's handler; then it lets the program go.
// Returns once the tracing has begun; false when it could not.
[[nodiscard]] bool traced_from_here(TracePoint point, int first, int second);
