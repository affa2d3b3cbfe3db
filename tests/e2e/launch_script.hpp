// The shell protocol: the command line that starts the program in the pane,
// with its streams, environment and terminal's modes recorded in files of
// the session's directory, and the program's exit status read back from
// those files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "session_options.hpp"

namespace e2e {

// A shell reports a job that a signal ended or stopped with 128 plus the signal's number.
inline constexpr int SIGNAL_STATUS_BASE = 128;

[[nodiscard]] constexpr int status_after_signal(int signal) { return SIGNAL_STATUS_BASE + signal; }

// The program's command line with its streams redirected. Under the
// command launcher the shell then records the exit status in "status",
// since tmux does not always report it; under an interactive one each prompt
// records the status of the command before it in "prompts". It runs in the
// session's directory, so its files are named relative to it; a leak
// suppression list is read from "leak.supp" there.
[[nodiscard]] std::string pane_script(const SessionOptions& options);

// The pane's first process: the command's shell, or an interactive shell with
// no start-up files and a prompt that records each status.
[[nodiscard]] std::vector<std::string> pane_command(const SessionOptions& options, const std::string& script);

// The status in the command launcher's "status" file; nothing until it is whole.
[[nodiscard]] std::optional<int> status_from_file(const std::string& text);

// Whether the prompts file ends with a whole line, so that its last line can be read.
[[nodiscard]] bool prompts_complete(const std::string& text);

// The prompts an interactive shell has shown so far.
[[nodiscard]] std::size_t prompt_count(const std::string& text);

// The status that the last prompt records, when more prompts than
// `prompts_before` show and it is an end: a job that a signal stopped is not.
[[nodiscard]] std::optional<int> status_from_prompts(const std::string& text, std::size_t prompts_before);

// Whether the shell's terminal was left non-blocking, from the record of
// its open file (a copy of /proc/PID/fdinfo/0) that the script makes.
[[nodiscard]] bool left_nonblocking(const std::string& fdinfo);

}  // namespace e2e
