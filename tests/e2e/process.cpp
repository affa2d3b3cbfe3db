/*
 * Runs a helper command to its end while capturing its output, and kills or checks on processes by
 * number. run_command gives the child two pipes, drains both until they close and only then
 * collects its status, so it blocks as long as any process holds a write end. kill_job sends
 * SIGKILL and then polls process_gone until the deadline.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "../proc_file.hpp"
#include "../waiting.hpp"

extern char** environ;

namespace e2e {

CommandResult run_command(const std::vector<std::string>& argv) {
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    if (pipe2(out_pipe.data(), O_CLOEXEC) != 0 || pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The pipe ends are close-on-exec, but the copies dup2 makes are not, so the child keeps only
    // descriptors 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        args.push_back(const_cast<char*>(argument.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    CommandResult result;
    std::array<pollfd, 2> fds = {pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&result.out, &result.err};
    std::size_t open_count = fds.size();
    // Both pipes are read together, since a child blocked on a full one would never close the
    // other.
    while (open_count > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> chunk{};
            const ssize_t count = read(fds[i].fd, chunk.data(), chunk.size());
            if (count > 0) {
                sinks[i]->append(chunk.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores a negative descriptor and clears its revents.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Checked only now because, with no child, both reads have met end of file and closed their
    // descriptors.
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool process_gone(pid_t pid) {
    if (kill(pid, 0) != 0) {
        return true;
    }
    const std::vector<std::string> fields =
        proc_file::stat_fields(proc_file::read_text(proc_file::path_of(pid, "stat")));
    // The process may vanish after the kill check, which leaves no fields.
    return fields.empty() || fields[proc_file::STATE_FIELD] == "Z";
}

bool kill_job(pid_t pid, std::chrono::milliseconds deadline) {
    const pid_t group = getpgid(pid);
    // A failed getpgid gives -1, which negated would signal process 1.
    if (group > 0 && group != getpgrp()) {
        static_cast<void>(kill(-group, SIGKILL));
    }
    static_cast<void>(kill(pid, SIGKILL));
    return wait_until([&] { return process_gone(pid); }, deadline);
}

}  // namespace e2e
