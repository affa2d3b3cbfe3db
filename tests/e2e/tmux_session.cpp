#include "tmux_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// Both come from the build, so no path of a machine is written down.
constexpr std::string_view BUILT_PROGRAM_PATH = TME_E2E_PROGRAM;
constexpr std::string_view TMUX_PATH = TME_E2E_TMUX;

// Names the program to drive instead of the built one.
constexpr const char* PROGRAM_VARIABLE = "TME_E2E_PROGRAM";

constexpr std::chrono::milliseconds POLL_INTERVAL = 2ms;
constexpr std::chrono::milliseconds SHUTDOWN_DEADLINE = 5s;

// What the kernel shows of the shell's open terminal, its flags among them.
constexpr std::string_view TERMINAL_RECORD = "cat /proc/$$/fdinfo/0 >fdinfo_after";

// Under an interactive launcher each prompt records the status of the command
// before it, one line each, and the terminal's modes and flags at that
// prompt. The modes go first, so that they are written once the status shows,
// and by a rename, so that the next prompt never shows a reader an emptied file.
constexpr std::string_view PROMPT_RECORD =
    "s=$?; stty -g >modes_next; mv -f modes_next modes_after; cat /proc/$$/fdinfo/0 >fdinfo_next; "
    "mv -f fdinfo_next fdinfo_after; echo $s >>prompts";

constexpr std::array<std::string_view, 4> SANITIZER_MARKERS = {
    "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
    "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer"};

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program without a shell, so that no argument needs quoting.
[[nodiscard]] CommandResult run_command(const std::vector<std::string>& argv) {
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    if (pipe2(out_pipe.data(), O_CLOEXEC) != 0 || pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        args.push_back(const_cast<char*>(argument.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);

    CommandResult result;
    std::array<pollfd, 2> fds = {pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&result.out, &result.err};
    std::size_t open_count = fds.size();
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
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Whatever can be read; a missing file, or a process that vanished under its
// /proc file, reads as what was read so far.
[[nodiscard]] std::string read_file(const std::filesystem::path& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t count = read(fd, chunk.data(), chunk.size());
        if (count > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return text;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

[[nodiscard]] std::filesystem::path make_temp_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tme-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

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

// The program's command line with its streams redirected. Under the
// command launcher the shell then records the exit status, since tmux does
// not always report it; under an interactive one the prompt does (see
// PROMPT_RECORD). It runs in the session's directory, so its files are named
// relative to it.
[[nodiscard]] std::string pane_script(const SessionOptions& options) {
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

// The pane's first process: the command's shell, or an interactive shell with
// no start-up files and a prompt that records each status.
[[nodiscard]] std::vector<std::string> pane_command(const SessionOptions& options,
                                                    const std::string& script) {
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

// The fields of /proc/PID/stat after the command name, which may hold blanks.
[[nodiscard]] std::vector<std::string> process_stat_fields(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> fields;
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return fields;
    }
    std::istringstream in(stat.substr(name_end + 1));
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// The start time, which with the number names one process for good.
constexpr std::size_t START_TIME_FIELD = 19;

[[nodiscard]] std::string process_start_time(pid_t pid) {
    const std::vector<std::string> fields = process_stat_fields(pid);
    return fields.size() > START_TIME_FIELD ? fields[START_TIME_FIELD] : std::string();
}

[[nodiscard]] std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

[[nodiscard]] bool process_gone(pid_t pid) {
    if (kill(pid, 0) != 0) {
        return true;
    }
    // A zombie whose parent has gone may wait for a reaper that never comes.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
}

}  // namespace

void PrintTo(const Screen& screen, std::ostream* out) {
    *out << "cursor (" << screen.cursor_row << ", " << screen.cursor_col << "), rows:";
    for (const std::string& row : screen.rows) {
        *out << "\n  |" << row << "|";
    }
}

std::string default_program() {
    const char* chosen = std::getenv(PROGRAM_VARIABLE);
    return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(BUILT_PROGRAM_PATH);
}

TmuxSession::TmuxSession(const SessionOptions& options)
    : directory_(make_temp_directory()),
      socket_(directory_ / "tmux.socket"),
      program_(options.program),
      launcher_(options.launcher) {
    try {
        if (!options.leak_suppressions.empty()) {
            write_file(directory_ / "leak.supp", options.leak_suppressions);
        }
        const std::string width = std::to_string(options.width);
        const std::string height = std::to_string(options.height);
        const std::string directory = directory_.string();
        const std::string script = pane_script(options);
        // remain-on-exit keeps the pane, and so the server, after the program ends.
        std::vector<std::string> arguments = {"-f",
                                              "/dev/null",
                                              "set-option",
                                              "-g",
                                              "remain-on-exit",
                                              "on",
                                              ";",
                                              "new-session",
                                              "-d",
                                              "-c",
                                              directory,
                                              "-x",
                                              width,
                                              "-y",
                                              height,
                                              "-P",
                                              "-F",
                                              "#{pane_pid} #{pid}",
                                              "--"};
        const std::vector<std::string> command = pane_command(options, script);
        arguments.insert(arguments.end(), command.begin(), command.end());
        std::istringstream pids(tmux(arguments));
        pids >> shell_pid_ >> server_pid_;
        if (launcher_ != Launcher::command) {
            // Typed once the shell is ready, so that its prompts count from the first.
            if (!wait_until([this] { return !file_text("prompts").empty(); })) {
                throw std::runtime_error("the shell showed no prompt");
            }
            prompts_while_running_ = split_lines(file_text("prompts")).size();
            type_line(script);
        }
    } catch (...) {
        stop_server();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }
}

TmuxSession::~TmuxSession() {
    resume_terminal_output();
    end_program();
    stop_server();
    const std::string errors = error_output();
    for (const std::string_view marker : SANITIZER_MARKERS) {
        if (errors.find(marker) != std::string::npos) {
            ADD_FAILURE() << "sanitizer report on standard error:\n" << errors;
            break;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

// Whatever state a test left it in (spinning, stopped, blocked in a write),
// the program and its job go, and are gone before the next test starts.
void TmuxSession::end_program() const {
    const std::optional<pid_t> pid = program_pid();
    if (!pid.has_value() || process_gone(*pid) || process_start_time(*pid) != program_start_time_) {
        return;
    }
    const pid_t group = getpgid(*pid);
    if (group > 0 && group != getpgrp()) {
        static_cast<void>(kill(-group, SIGKILL));
    }
    static_cast<void>(kill(*pid, SIGKILL));
    if (!wait_until([&] { return process_gone(*pid); }, SHUTDOWN_DEADLINE)) {
        ADD_FAILURE() << "the program " << *pid << " outlived its session";
    }
}

std::string TmuxSession::tmux(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {std::string(TMUX_PATH), "-S", socket_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CommandResult result = run_command(argv);
    if (result.status != 0) {
        throw std::runtime_error("tmux " + arguments.front() + " failed: " + result.err);
    }
    return std::move(result.out);
}

void TmuxSession::stop_server() const {
    try {
        static_cast<void>(tmux({"kill-server"}));
    } catch (const std::runtime_error&) {
        // Already gone.
    }
    // The pane's shell may still write its status file; let it finish before the directory goes.
    if (shell_pid_ > 0) {
        static_cast<void>(wait_until([this] { return process_gone(shell_pid_); }, SHUTDOWN_DEADLINE));
    }
}

void TmuxSession::type_line(std::string_view line) const {
    static_cast<void>(tmux({"send-keys", "-l", "--", std::string(line), ";", "send-keys", "Enter"}));
}

void TmuxSession::send_keys(std::initializer_list<std::string_view> keys) const {
    send_keys(std::vector<std::string>(keys.begin(), keys.end()));
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> arguments = {"send-keys"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    static_cast<void>(tmux(arguments));
}

void TmuxSession::send_bytes(std::string_view bytes) const {
    std::vector<std::string> arguments = {"send-keys", "-H"};
    for (const char byte : bytes) {
        std::array<char, 3> hex{};
        std::snprintf(hex.data(), hex.size(), "%02x",
                      static_cast<unsigned>(static_cast<unsigned char>(byte)));
        arguments.emplace_back(hex.data());
    }
    static_cast<void>(tmux(arguments));
}

void TmuxSession::paste(std::string_view bytes) const {
    const std::filesystem::path file = directory_ / "paste";
    write_file(file, bytes);
    static_cast<void>(
        tmux({"load-buffer", "-b", "e2e", file.string(), ";", "paste-buffer", "-d", "-b", "e2e"}));
}

void TmuxSession::resize(std::int32_t width, std::int32_t height) const {
    static_cast<void>(tmux({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)}));
    // The kernel signals the program when the terminal takes its new size; once
    // the size shows, the signal is out before any key sent afterwards.
    const std::string tty = pane_tty();
    const bool resized = wait_until([&] {
        const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        winsize size{};
        const bool got = ioctl(fd, TIOCGWINSZ, &size) == 0;
        close(fd);
        return got && size.ws_col == width && size.ws_row == height;
    });
    if (!resized) {
        throw std::runtime_error("the terminal did not take the new size");
    }
}

namespace {

// Opens the pane's terminal without making it anybody's controlling terminal.
[[nodiscard]] int open_terminal(const std::string& tty) {
    const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the terminal");
    }
    return fd;
}

}  // namespace

void TmuxSession::set_terminal_size(std::int32_t width, std::int32_t height) const {
    const int fd = open_terminal(pane_tty());
    const winsize size{static_cast<unsigned short>(height), static_cast<unsigned short>(width), 0, 0};
    const int set = ioctl(fd, TIOCSWINSZ, &size);
    close(fd);
    if (set != 0) {
        throw std::runtime_error("cannot set the terminal's size");
    }
}

std::int32_t TmuxSession::terminal_input_waiting() const {
    const int fd = open_terminal(pane_tty());
    int count = 0;
    const int got = ioctl(fd, FIONREAD, &count);
    close(fd);
    return got == 0 ? count : 0;
}

Screen TmuxSession::screen() const {
    // One tmux call, so that the rows and the cursor belong to the same moment.
    std::vector<std::string> lines =
        split_lines(tmux({"capture-pane", "-p", ";", "display-message", "-p", "#{cursor_y} #{cursor_x}"}));
    Screen screen;
    if (lines.empty()) {
        return screen;
    }
    std::istringstream cursor(lines.back());
    cursor >> screen.cursor_row >> screen.cursor_col;
    lines.pop_back();
    for (std::string& row : lines) {
        row.erase(row.find_last_not_of(' ') + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    screen.rows = std::move(lines);
    return screen;
}

std::vector<std::string> TmuxSession::styled_rows() const {
    std::vector<std::string> rows = split_lines(tmux({"capture-pane", "-p", "-e"}));
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    return rows;
}

bool TmuxSession::pane_dead() const { return pane_flag("#{pane_dead}"); }

bool TmuxSession::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

Screen TmuxSession::wait_for_screen(const Screen& expected, std::chrono::milliseconds deadline) const {
    Screen seen;
    static_cast<void>(wait_until(
        [&] {
            seen = screen();
            return seen == expected;
        },
        deadline));
    return seen;
}

std::optional<int> TmuxSession::wait_for_exit(std::chrono::milliseconds deadline) const {
    std::optional<int> status;
    static_cast<void>(wait_until(
        [&] {
            status = exit_status();
            return status.has_value();
        },
        deadline));
    return status;
}

std::string TmuxSession::wait_for_error_output(std::string_view expected,
                                               std::chrono::milliseconds deadline) const {
    std::string seen;
    static_cast<void>(wait_until(
        [&] {
            seen = error_output();
            return seen == expected;
        },
        deadline));
    return seen;
}

bool TmuxSession::terminal_is_raw() const {
    const int fd = open(pane_tty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    termios modes{};
    const bool got = tcgetattr(fd, &modes) == 0;
    close(fd);
    return got && (modes.c_lflag & (ICANON | ECHO)) == 0;
}

bool TmuxSession::wait_for_raw_terminal(std::chrono::milliseconds deadline) const {
    return wait_until([this] { return terminal_is_raw(); }, deadline);
}

std::string TmuxSession::pane_tty() const {
    const std::string tty = tmux({"display-message", "-p", "#{pane_tty}"});
    return tty.substr(0, tty.find('\n'));
}

pid_t TmuxSession::running_program_pid() const {
    const std::optional<pid_t> pid = program_pid();
    if (!pid.has_value()) {
        throw std::runtime_error("the program is not running");
    }
    return *pid;
}

void TmuxSession::signal_program(int signal) const {
    const pid_t pid = running_program_pid();
    // Gone already, its pid perhaps taken by another process: an earlier
    // signal of the same test may have ended it, and its status tells.
    if (process_start_time(pid) != program_start_time_) {
        return;
    }
    if (kill(pid, signal) != 0 && errno != ESRCH) {
        throw std::runtime_error("kill failed");
    }
}

void TmuxSession::signal_job(int signal) const {
    const pid_t group = getpgid(running_program_pid());
    if (group < 0 || kill(-group, signal) != 0) {
        throw std::runtime_error("kill of the job failed");
    }
}

void TmuxSession::limit_address_space(std::int64_t headroom_kib) const {
    const pid_t pid = running_program_pid();
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) {
            const auto bytes = static_cast<rlim_t>((std::stoll(line.substr(7)) + headroom_kib) * 1024);
            const rlimit limit{bytes, bytes};
            if (prlimit(pid, RLIMIT_AS, &limit, nullptr) != 0) {
                throw std::runtime_error("prlimit failed");
            }
            return;
        }
    }
    throw std::runtime_error("no VmSize for the program");
}

std::int64_t TmuxSession::program_io_count(std::string_view field) const {
    std::istringstream io(read_file("/proc/" + std::to_string(running_program_pid()) + "/io"));
    for (std::string line; std::getline(io, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoll(line.substr(field.size() + 1));
        }
    }
    throw std::runtime_error("no " + std::string(field) + " count for the program");
}

std::int64_t TmuxSession::program_read_calls() const { return program_io_count("syscr"); }

std::int64_t TmuxSession::program_read_bytes() const { return program_io_count("rchar"); }

std::int64_t TmuxSession::program_write_calls() const { return program_io_count("syscw"); }

bool TmuxSession::program_waiting_for_input() const {
    if (program_state() != 'S') {
        return false;
    }
    // /proc/PID/syscall: the number of the call the process waits in, then its arguments.
    std::istringstream call(read_file("/proc/" + std::to_string(running_program_pid()) + "/syscall"));
    std::string number;
    call >> number;
    return !number.empty() && number != "running" && number != std::to_string(SYS_write);
}

bool TmuxSession::program_in_foreground() const {
    // After the state: the parent's process id, the group, the session, the
    // terminal and the terminal's foreground group.
    constexpr std::size_t group_field = 2;
    constexpr std::size_t foreground_field = 5;
    const std::vector<std::string> fields = process_stat_fields(running_program_pid());
    return fields.size() > foreground_field && fields[group_field] == fields[foreground_field];
}

bool TmuxSession::pane_flag(std::string_view format) const {
    return tmux({"display-message", "-p", std::string(format)}) == "1\n";
}

bool TmuxSession::alternate_screen_on() const { return pane_flag("#{alternate_on}"); }

bool TmuxSession::cursor_keys_in_application_mode() const { return pane_flag("#{keypad_cursor_flag}"); }

std::string TmuxSession::terminal_modes_before() const { return file_text("modes_before"); }

std::string TmuxSession::terminal_modes_after() const { return file_text("modes_after"); }

bool TmuxSession::terminal_left_nonblocking() const {
    std::istringstream record(file_text("fdinfo_after"));
    for (std::string line; std::getline(record, line);) {
        if (line.starts_with("flags:")) {
            return (std::stoll(line.substr(6), nullptr, 8) & O_NONBLOCK) != 0;
        }
    }
    throw std::runtime_error("no record of the terminal's flags after the program");
}

std::optional<int> TmuxSession::exit_status() const {
    if (launcher_ != Launcher::command) {
        return status_from_prompts();
    }
    const std::string text = file_text("status");
    // The shell writes the number and a newline; until the newline it may be half written.
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    return std::stoi(text);
}

std::string TmuxSession::error_output() const { return file_text("stderr"); }

std::string TmuxSession::standard_output() const { return file_text("stdout"); }

std::string TmuxSession::file_text(std::string_view name) const { return read_file(directory_ / name); }

// The shell's child that runs the program, directly or under a wrapper that
// names it; the shell's short-lived children (stty, a prompt's expansion) do not.
std::optional<pid_t> TmuxSession::program_pid() const {
    if (program_pid_ > 0) {
        return program_pid_;
    }
    const std::string shell = std::to_string(shell_pid_);
    std::istringstream children(read_file("/proc/" + shell + "/task/" + shell + "/children"));
    for (pid_t child = -1; children >> child;) {
        const std::string start_time = process_start_time(child);
        std::istringstream command_line(read_file("/proc/" + std::to_string(child) + "/cmdline"));
        for (std::string argument; std::getline(command_line, argument, '\0');) {
            if (argument == program_ && !start_time.empty()) {
                program_pid_ = child;
                program_start_time_ = start_time;
                return child;
            }
        }
    }
    return std::nullopt;
}

std::optional<char> TmuxSession::program_state() const {
    const std::string prompts = file_text("prompts");
    const std::optional<pid_t> pid = program_pid();
    if (!pid.has_value()) {
        return std::nullopt;
    }
    const std::vector<std::string> fields = process_stat_fields(*pid);
    if (fields.size() <= START_TIME_FIELD || fields[START_TIME_FIELD] != program_start_time_) {
        return std::nullopt;
    }
    prompts_while_running_ = split_lines(prompts).size();
    return fields[0].front();
}

namespace {

// A shell reports a job that a signal ended or stopped with this plus the signal's number.
constexpr int SIGNAL_STATUS_BASE = 128;

// A job that stops shows at the prompt as 128 plus the stop signal; no
// process ends by such a signal, so a prompt with that status is no end.
[[nodiscard]] bool stop_status(int status) {
    return std::ranges::any_of(std::array{SIGTSTP, SIGSTOP, SIGTTIN, SIGTTOU},
                               [status](int signal) { return status == SIGNAL_STATUS_BASE + signal; });
}

}  // namespace

std::optional<int> TmuxSession::status_from_prompts() const {
    // Read before the program is looked at: every prompt counted here came before its end.
    const std::string text = file_text("prompts");
    if (!text.ends_with('\n') || program_state().has_value()) {
        return std::nullopt;
    }
    const std::vector<std::string> prompts = split_lines(text);
    if (prompts.size() <= prompts_while_running_) {
        return std::nullopt;
    }
    const int status = std::stoi(prompts.back());
    return stop_status(status) ? std::nullopt : std::optional<int>(status);
}

bool TmuxSession::program_blocked_writing(int fd) const {
    // /proc/PID/syscall: the number of the call the process waits in, then its arguments in hex.
    // The number is the platform's own: 1 on x86-64, 4 on i386, 64 on arm64.
    const std::string write_call = std::to_string(SYS_write);
    const std::optional<pid_t> pid = program_pid();
    if (!pid.has_value()) {
        return false;
    }
    std::istringstream call(read_file("/proc/" + std::to_string(*pid) + "/syscall"));
    std::string number;
    std::string first_argument;
    call >> number >> first_argument;
    std::ostringstream descriptor;
    descriptor << "0x" << std::hex << fd;
    return number == write_call && first_argument == descriptor.str();
}

bool TmuxSession::program_waiting_without_timeout() const {
    const std::optional<pid_t> pid = program_pid();
    if (!pid.has_value()) {
        return false;
    }
    // /proc/PID/syscall: "running" for a process that is not blocked, else the
    // call's number and its arguments. The third is the time limit of poll,
    // and ppoll's pointer to one: zero for no limit.
    std::istringstream call(read_file("/proc/" + std::to_string(*pid) + "/syscall"));
    std::string number;
    std::string first;
    std::string second;
    std::string third;
    call >> number >> first >> second >> third;
    return number != "running" && third == "0x0";
}

void TmuxSession::stop_terminal_output() const {
    if (kill(server_pid_, SIGSTOP) != 0) {
        throw std::runtime_error("cannot stop the terminal");
    }
    // Stopped only once the kernel says so; before that it may still read.
    if (!wait_until([this] {
            const std::vector<std::string> fields = process_stat_fields(server_pid_);
            return !fields.empty() && fields[0] == "T";
        })) {
        throw std::runtime_error("the terminal did not stop");
    }
}

void TmuxSession::resume_terminal_output() const {
    if (server_pid_ > 0) {
        static_cast<void>(kill(server_pid_, SIGCONT));
    }
}

void TmuxSession::write_to_terminal(std::string_view bytes) const {
    const int fd = open(pane_tty().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the terminal");
    }
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    close(fd);
    if (count != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write to the terminal");
    }
}

void TmuxSession::write_session_file(std::string_view name, std::string_view text) const {
    write_file(directory_ / name, text);
}

std::optional<std::int64_t> TmuxSession::peak_memory_kib() const {
    const std::optional<pid_t> pid = program_pid();
    if (!pid.has_value()) {
        return std::nullopt;
    }
    std::istringstream status(read_file("/proc/" + std::to_string(*pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stoll(line.substr(line.find_first_of("0123456789")));
        }
    }
    return std::nullopt;
}

}  // namespace e2e
