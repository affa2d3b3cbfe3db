// How a session starts the program: its terminal, its streams, its
// environment and the shell that runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The terminal description that matches what tmux sends for each key.
inline constexpr std::string_view DEFAULT_TERM = "tmux-256color";

inline constexpr std::int32_t DEFAULT_WIDTH = 80;
inline constexpr std::int32_t DEFAULT_HEIGHT = 24;

// The program the sessions run: TME_E2E_PROGRAM when it is set (an installed
// tme, say), otherwise the one this build made.
[[nodiscard]] std::string default_program();

// How the program is started from the pane.
enum class Launcher : std::uint8_t {
    // A shell that runs one command line and records the status itself.
    command,
    // An interactive shell with job control: the program is a job of its own,
    // typed at the prompt, which the shell stops, continues and reports. This
    // shell leaves the terminal's modes alone, so they show what the program left.
    interactive_sh,
    // The same under bash, whose "kill %1" also continues a stopped job; bash
    // puts back its own modes when a job stops or a signal ends it.
    interactive_bash,
};

struct SessionOptions {
    std::string program = default_program();
    std::int32_t width = DEFAULT_WIDTH;
    std::int32_t height = DEFAULT_HEIGHT;
    // nullopt leaves TERM unset for the program.
    std::optional<std::string> term = std::string(DEFAULT_TERM);
    // Empty: the pane's terminal.
    std::string stdin_path;
    // Send standard output to a file of the session instead of the terminal.
    bool stdout_to_file = false;
    // A command that runs the program, such as a memory checker; the program's path is appended.
    // It runs in the session's directory, so a file it names there can be read with file_text.
    std::vector<std::string> wrapper;
    // Appended to the sanitizer options that the test run was given.
    std::string extra_asan_options;
    // Leak reports to ignore, one "leak:<pattern>" per line, for leaks that are not the program's.
    std::string leak_suppressions;
    // Save the terminal's modes (stty -g) right before the program starts and right after it ends.
    bool record_terminal_modes = false;
    // Under the command launcher: keep the pane alive once the program has
    // ended, as tmux marks a dead pane on its screen and moves the cursor there.
    bool keep_pane = false;
    // Under an interactive launcher the exit status comes from the shell's prompt,
    // and the modes are always recorded.
    Launcher launcher = Launcher::command;
    // ESCDELAY for the program: how long it waits after an Escape for the rest of a key.
    std::int32_t escape_delay_ms = 10;
};

// The options of most sessions: all as above, under the description term.
[[nodiscard]] inline SessionOptions options_for_term(std::string_view term) {
    SessionOptions options;
    options.term = std::string(term);
    return options;
}

}  // namespace e2e
