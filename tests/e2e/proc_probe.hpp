// The driven program as the kernel shows it under /proc: its state, the call
// it is blocked in, its counts of reads and writes, its memory. The program
// is found among the children of the pane's shell by its path, and is then
// named by its number with its start time, so that a reused number is never
// taken for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace e2e {

class ProgramProbe {
  public:
    ProgramProbe(pid_t shell, std::string program);

    // The shell's child that runs the program, directly or under a wrapper
    // that names it; the shell's short-lived children (stty, a prompt's
    // expansion) do not. Once found, always that process, gone or not.
    [[nodiscard]] std::optional<pid_t> pid() const;
    // Throws when the program has not been found.
    [[nodiscard]] pid_t running_pid() const;
    // Whether the number found still names the program, and no process that came after it.
    [[nodiscard]] bool still_the_program() const;

    // 'R' running, 'S' asleep, 'T' stopped, 'Z' ended; nothing once its parent has collected it.
    [[nodiscard]] std::optional<char> state() const;
    // Blocked in a write to that descriptor.
    [[nodiscard]] bool blocked_writing(int fd) const;
    // Asleep in a wait with no time limit (poll's third argument, and ppoll's
    // pointer to one, zero).
    [[nodiscard]] bool waiting_without_timeout() const;
    // Blocked in a call other than a write, or outside any call: asleep
    // (or about to sleep) for something else than its output.
    [[nodiscard]] bool blocked_outside_write() const;
    // Its process group is its terminal's foreground group.
    [[nodiscard]] bool in_foreground() const;
    // A count of /proc/PID/io: "syscr", "syscw", "rchar"; throws when there is none.
    [[nodiscard]] std::int64_t io_count(std::string_view field) const;
    // Peak resident memory (VmHWM).
    [[nodiscard]] std::optional<std::int64_t> peak_memory_kib() const;
    // Limits its address space to what it has mapped now (VmSize) plus the headroom.
    void limit_address_space(std::int64_t headroom_kib) const;

  private:
    pid_t shell_;
    std::string program_;
    mutable pid_t pid_ = -1;
    mutable std::string start_time_;
};

// The state letter of any process; nothing when it is gone.
[[nodiscard]] std::optional<char> process_state(pid_t pid);

}  // namespace e2e
