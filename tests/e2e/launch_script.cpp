#include "launch_script.hpp"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "../proc_file.hpp"
#include "session_directory.hpp"

namespace e2e {
namespace {

// It comes from the build, so no path of a machine is written down.
constexpr std::string_view BUILT_PROGRAM_PATH = TME_E2E_PROGRAM;

// Names the program to drive instead of the built one.
constexpr const char* PROGRAM_VARIABLE = "TME_E2E_PROGRAM";

// What the kernel shows of the shell's open terminal, its flags among them.
constexpr std::string_view TERMINAL_RECORD = "cat /proc/$$/fdinfo/0 >fdinfo_after";

// Under an interactive launcher each prompt records the status of the command
// before it, one line each, and the terminal's modes and flags at that
// prompt. The modes go first, so that they are written once the status shows,
// and by a rename, so that the next prompt never shows a reader an emptied file.
constexpr std::string_view PROMPT_RECORD =
    "s=$?; stty -g >modes_next; mv -f modes_next modes_after; cat /proc/$$/fdinfo/0 >fdinfo_next; "
    "mv -f fdinfo_next fdinfo_after; echo $s >>prompts";

[[nodiscard]] std::string sanitizer_options(const char* name, std::string_view extra) {
    const char* inherited = std::getenv(name);
    std::string options = inherited == nullptr ? "" : inherited;
    if (!extra.empty()) {
        if (!options.empty()) {
            options.append(":");
        }
        options.append(extra);
    }
    return options;
}

[[nodiscard]] std::string shell_quoted(std::string_view word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted.append(c == '\'' ? "'\\''" : std::string(1, c));
    }
    return quoted.append("'");
}

// A job that stops shows at the prompt as 128 plus the stop signal; no
// process ends by such a signal, so a prompt with that status is no end.
[[nodiscard]] bool stop_status(int status) {
    return std::ranges::any_of(std::array{SIGTSTP, SIGSTOP, SIGTTIN, SIGTTOU},
                               [status](int signal) { return status == status_after_signal(signal); });
}

}  // namespace

std::string default_program() {
    const char* chosen = std::getenv(PROGRAM_VARIABLE);
    return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(BUILT_PROGRAM_PATH);
}

std::string pane_script(const SessionOptions& options) {
    const bool interactive = options.launcher != Launcher::command;
    // Signals that the tests send would otherwise leave core files behind.
    std::string script = "ulimit -c 0;";
    if (options.record_terminal_modes || interactive) {
        script.append(" stty -g >modes_before;");
    }
    if (!options.term.has_value()) {
        script.append(" unset TERM;");
    }
    script.append(" ESCDELAY=").append(std::to_string(options.escape_delay_ms));
    if (options.term.has_value()) {
        script.append(" TERM=").append(shell_quoted(*options.term));
    }
    // The tmux server gives a new pane its own environment; pass these on explicitly.
    const std::string_view leak_options =
        options.leak_suppressions.empty() ? "" : "suppressions=leak.supp:print_suppressions=0";
    for (const auto& [name, extra] :
         {std::pair<const char*, std::string_view>{"ASAN_OPTIONS", options.extra_asan_options},
          std::pair<const char*, std::string_view>{"LSAN_OPTIONS", leak_options},
          std::pair<const char*, std::string_view>{"UBSAN_OPTIONS", ""}}) {
        const std::string value = sanitizer_options(name, extra);
        if (!value.empty()) {
            script.append(" ").append(name).append("=").append(shell_quoted(value));
        }
    }
    for (const std::string& word : options.wrapper) {
        script.append(" ").append(shell_quoted(word));
    }
    script.append(" ").append(shell_quoted(options.program));
    if (!options.stdin_path.empty()) {
        script.append(" <").append(shell_quoted(options.stdin_path));
    }
    if (options.stdout_to_file) {
        script.append(" >stdout");
    }
    script.append(" 2>stderr");
    if (interactive) {
        // The last command of the line, so that the program is the shell's job and nothing follows it.
        return script;
    }
    script.append("; status=$?;");
    if (options.record_terminal_modes) {
        script.append(" stty -g >modes_after; ").append(TERMINAL_RECORD).append(";");
    }
    script.append(" echo $status >status");
    return options.keep_pane ? script.append("; exec sleep infinity") : script;
}

std::vector<std::string> pane_command(const SessionOptions& options, const std::string& script) {
    const std::string prompt_record(PROMPT_RECORD);
    switch (options.launcher) {
        case Launcher::interactive_sh:
            // This shell runs no command of its own before a prompt, but it expands the prompt.
            return {"env", "-u", "ENV", "PS1=$(" + prompt_record + ")$ ", "sh", "-i"};
        case Launcher::interactive_bash:
            return {"env",
                    "-u",
                    "ENV",
                    "-u",
                    "BASH_ENV",
                    "PS1=$ ",
                    "PROMPT_COMMAND=" + prompt_record,
                    "bash",
                    "--norc",
                    "--noprofile",
                    "-i"};
        case Launcher::command:
            break;
    }
    return {"sh", "-c", script};
}

std::optional<int> status_from_file(const std::string& text) {
    // The shell writes the number and a newline; until the newline it may be half written.
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    return std::stoi(text);
}

bool prompts_complete(const std::string& text) { return text.ends_with('\n'); }

std::size_t prompt_count(const std::string& text) { return split_lines(text).size(); }

std::optional<int> status_from_prompts(const std::string& text, std::size_t prompts_before) {
    const std::vector<std::string> prompts = split_lines(text);
    if (prompts.size() <= prompts_before) {
        return std::nullopt;
    }
    const int status = std::stoi(prompts.back());
    return stop_status(status) ? std::nullopt : std::optional<int>(status);
}

bool left_nonblocking(const std::string& fdinfo) {
    constexpr int OCTAL = 8;
    const std::optional<std::int64_t> flags = proc_file::keyed_number(fdinfo, "flags", OCTAL);
    if (!flags.has_value()) {
        throw std::runtime_error("no record of the terminal's flags after the program");
    }
    return (*flags & O_NONBLOCK) != 0;
}

}  // namespace e2e
