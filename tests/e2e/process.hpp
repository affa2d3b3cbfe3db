// Programs the driver runs itself (tmux), and the end of the ones it drives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct CommandResult {
    // The exit status; -1 when a signal ended the command.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program without a shell, so that no argument needs quoting, and
// collects both its output streams; throws when it cannot be started.
[[nodiscard]] CommandResult run_command(const std::vector<std::string>& argv);

// True once the process has ended: gone, or a zombie, whose parent may have
// gone too and left it waiting for a reaper that never comes.
[[nodiscard]] bool process_gone(pid_t pid);

// Kills the process and its job, when the job is not the caller's; false
// when it outlived the deadline.
[[nodiscard]] bool kill_job(pid_t pid, std::chrono::milliseconds deadline);

}  // namespace e2e
