/*
 * Answers questions about one running program from files under /proc, read anew at each question.
 * A search among the shell's children runs until it finds the program; its number and start time
 * are then kept in mutable members, and the other methods start from that number. Those that go
 * through running_pid() throw while nothing is found; the others return nothing or false, so they
 * can be asked repeatedly while the program starts.
 */
#include "proc_probe.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "../proc_file.hpp"

namespace e2e {
namespace {

[[nodiscard]] std::vector<std::string> stat_fields(pid_t pid) {
    return proc_file::stat_fields(proc_file::read_text(proc_file::path_of(pid, "stat")));
}

// Kept as text, since it is only compared for equality. An empty result stands for a process that
// could not be read, and it never equals a stored start time, because pid() stores no empty one.
[[nodiscard]] std::string start_time(pid_t pid) {
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.size() > proc_file::START_TIME_FIELD ? fields[proc_file::START_TIME_FIELD] : std::string();
}

[[nodiscard]] std::optional<proc_file::BlockedCall> blocked_call(pid_t pid) {
    return proc_file::blocked_call(proc_file::read_text(proc_file::path_of(pid, "syscall")));
}

}  // namespace

ProgramProbe::ProgramProbe(pid_t shell, std::string program) : shell_(shell), program_(std::move(program)) {}

std::optional<pid_t> ProgramProbe::pid() const {
    if (pid_ > 0) {
        return pid_;
    }
    const std::string shell = std::to_string(shell_);
    // The kernel lists children by thread, and a process's first thread has the process's own
    // number: shell 4200 is read at task/4200/children.
    const std::string children =
        proc_file::read_text(proc_file::path_of(shell, "task/" + shell + "/children"));
    for (const std::string& word : proc_file::words(children)) {
        const std::optional<pid_t> child = proc_file::leading_number<pid_t>(word);
        if (!child.has_value()) {
            continue;
        }
        // Read before the command line: if the number is reused between the two reads, the older
        // start time is stored and later comparisons fail, instead of accepting the newcomer.
        const std::string child_start_time = start_time(*child);
        const std::string command_line = proc_file::read_text(proc_file::path_of(*child, "cmdline"));
        for (const std::string& argument : proc_file::words(command_line, '\0')) {
            // A whole argument must match. A child forked from "sh -c script" that has not yet
            // called exec still shows the script as one long argument, which contains the path but
            // does not equal it.
            if (argument == program_ && !child_start_time.empty()) {
                pid_ = *child;
                start_time_ = child_start_time;
                return pid_;
            }
        }
    }
    return std::nullopt;
}

pid_t ProgramProbe::running_pid() const {
    const std::optional<pid_t> found = pid();
    if (!found.has_value()) {
        throw std::runtime_error("the program is not running");
    }
    return *found;
}

bool ProgramProbe::still_the_program() const {
    const std::optional<pid_t> found = pid();
    return found.has_value() && start_time(*found) == start_time_;
}

std::optional<char> ProgramProbe::state() const {
    const std::optional<pid_t> found = pid();
    if (!found.has_value()) {
        return std::nullopt;
    }
    const std::vector<std::string> fields = stat_fields(*found);
    // State and start time come from the same read, so the letter belongs to the process that was
    // checked. The start time lies further along the line than the state, so one size check covers
    // both.
    if (fields.size() <= proc_file::START_TIME_FIELD || fields[proc_file::START_TIME_FIELD] != start_time_) {
        return std::nullopt;
    }
    return fields[proc_file::STATE_FIELD].front();
}

bool ProgramProbe::blocked_writing(int fd) const {
    const std::optional<pid_t> found = pid();
    if (!found.has_value()) {
        return false;
    }
    const std::optional<proc_file::BlockedCall> call = blocked_call(*found);
    return call.has_value() && call->number == SYS_write && !call->words.empty() &&
           call->words[0] == static_cast<std::uint64_t>(fd);
}

bool ProgramProbe::waiting_without_timeout() const {
    const std::optional<pid_t> found = pid();
    if (!found.has_value()) {
        return false;
    }
    // Counted from 0, so the third argument. For ppoll it points to the time limit, and the null
    // pointer that means no limit shows as 0.
    constexpr std::size_t TIME_LIMIT_WORD = 2;
    const std::optional<proc_file::BlockedCall> call = blocked_call(*found);
    return call.has_value() && call->words.size() > TIME_LIMIT_WORD && call->words[TIME_LIMIT_WORD] == 0;
}

bool ProgramProbe::blocked_outside_write() const {
    const std::optional<proc_file::BlockedCall> call = blocked_call(running_pid());
    return call.has_value() && call->number != SYS_write;
}

bool ProgramProbe::in_foreground() const {
    const std::vector<std::string> fields = stat_fields(running_pid());
    // A process without a controlling terminal has -1 as its foreground group, which equals no
    // process group.
    return fields.size() > proc_file::FOREGROUND_GROUP_FIELD &&
           fields[proc_file::GROUP_FIELD] == fields[proc_file::FOREGROUND_GROUP_FIELD];
}

std::int64_t ProgramProbe::io_count(std::string_view field) const {
    const std::optional<std::int64_t> count = proc_file::number(std::to_string(running_pid()), "io", field);
    if (!count.has_value()) {
        throw std::runtime_error("no " + std::string(field) + " count for the program");
    }
    return *count;
}

std::optional<std::int64_t> ProgramProbe::peak_memory_kib() const {
    const std::optional<pid_t> found = pid();
    if (!found.has_value()) {
        return std::nullopt;
    }
    return proc_file::number(std::to_string(*found), "status", "VmHWM");
}

void ProgramProbe::limit_address_space(std::int64_t headroom_kib) const {
    const pid_t found = running_pid();
    const std::optional<std::int64_t> mapped_kib =
        proc_file::number(std::to_string(found), "status", "VmSize");
    if (!mapped_kib.has_value()) {
        throw std::runtime_error("no VmSize for the program");
    }
    constexpr std::int64_t BYTES_PER_KIB = 1024;
    // The kernel reports KiB and the limit is in bytes: 20000 mapped plus 5000 of headroom gives
    // 25600000. Hard and soft limit are both set, so the program cannot raise it again without
    // privilege.
    const auto bytes = static_cast<rlim_t>((*mapped_kib + headroom_kib) * BYTES_PER_KIB);
    const rlimit limit{bytes, bytes};
    if (prlimit(found, RLIMIT_AS, &limit, nullptr) != 0) {
        throw std::runtime_error("prlimit failed");
    }
}

// Describes whichever process holds the number now, as there is no start time to compare.
std::optional<char> process_state(pid_t pid) {
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.empty() ? std::nullopt : std::optional<char>(fields[proc_file::STATE_FIELD].front());
}

}  // namespace e2e
