// Runs a program (the editor this build made, by default) in a real
// terminal: a private tmux server with one window of a fixed size, driven
// with send-keys and read back with capture-pane. Every session lives in a
// fresh temporary directory (socket, stderr, exit status) that is removed,
// server, program and all, when it ends. It knows terminals, shells and
// processes; what the editor shows is in tme_screens.hpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Long enough for a loaded machine and a sanitizer build; only a failing test waits this long.
inline constexpr std::chrono::milliseconds DEFAULT_DEADLINE = 20s;

// The terminal description that matches what tmux sends for each key.
inline constexpr std::string_view DEFAULT_TERM = "tmux-256color";

inline constexpr std::int32_t DEFAULT_WIDTH = 80;
inline constexpr std::int32_t DEFAULT_HEIGHT = 24;

// What the pane shows: its rows with trailing blanks and trailing empty rows
// dropped, so screens of different heights compare by their text.
struct Screen {
    std::vector<std::string> rows;
    std::int32_t cursor_row = 0;
    std::int32_t cursor_col = 0;

    [[nodiscard]] bool operator==(const Screen&) const = default;
};

void PrintTo(const Screen& screen, std::ostream* out);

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
    // ESCDELAY for the program: how long curses waits after an Escape for the rest of a key.
    std::int32_t escape_delay_ms = 10;
};

class TmuxSession {
  public:
    explicit TmuxSession(const SessionOptions& options = {});
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;
    TmuxSession(TmuxSession&&) = delete;
    TmuxSession& operator=(TmuxSession&&) = delete;

    // Key names as tmux knows them ("Left", "BSpace", "C-c", "x").
    void send_keys(std::initializer_list<std::string_view> keys) const;
    void send_keys(const std::vector<std::string>& keys) const;
    // The bytes as they are, in one send-keys call.
    void send_bytes(std::string_view bytes) const;
    // The bytes pasted in one go, without bracketed-paste markers.
    void paste(std::string_view bytes) const;
    // Returns once the program's terminal has the new size.
    void resize(std::int32_t width, std::int32_t height) const;
    // Sets the terminal's size as a program on it would, beyond what tmux allows a window.
    void set_terminal_size(std::int32_t width, std::int32_t height) const;
    // Bytes that wait in the terminal for a reader, such as a paste not yet taken.
    [[nodiscard]] std::int32_t terminal_input_waiting() const;

    // A line typed at the shell's prompt, under an interactive launcher.
    void type_line(std::string_view line) const;

    [[nodiscard]] Screen screen() const;
    // The pane's rows as capture-pane -e gives them, with the escape
    // sequences of each cell's attributes; trailing empty rows dropped.
    [[nodiscard]] std::vector<std::string> styled_rows() const;
    [[nodiscard]] bool pane_dead() const;

    // Polls until the condition holds; false when the deadline passed first.
    [[nodiscard]] static bool wait_until(const std::function<bool()>& condition,
                                         std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
    // The last screen seen, so that a failure can show it.
    [[nodiscard]] Screen wait_for_screen(const Screen& expected,
                                         std::chrono::milliseconds deadline = DEFAULT_DEADLINE) const;
    [[nodiscard]] std::optional<int> wait_for_exit(
        std::chrono::milliseconds deadline = DEFAULT_DEADLINE) const;
    [[nodiscard]] std::string wait_for_error_output(
        std::string_view expected, std::chrono::milliseconds deadline = DEFAULT_DEADLINE) const;
    // Raw mode with echo off: the program has taken over its terminal.
    [[nodiscard]] bool terminal_is_raw() const;
    [[nodiscard]] bool wait_for_raw_terminal(std::chrono::milliseconds deadline = DEFAULT_DEADLINE) const;

    // Sends a signal to the program alone, as kill(1) does; nothing once it has ended.
    void signal_program(int signal) const;
    // Sends a signal to the program's whole job, as a terminal's suspend key does.
    void signal_job(int signal) const;
    // Limits the program's address space to what it has mapped now plus the headroom.
    void limit_address_space(std::int64_t headroom_kib) const;
    // The program's own state as the kernel shows it: 'R' running, 'S' asleep, 'T' stopped,
    // 'Z' ended; nullopt once its parent has collected it.
    [[nodiscard]] std::optional<char> program_state() const;
    // True while the program is blocked in a write to that descriptor.
    [[nodiscard]] bool program_blocked_writing(int fd) const;
    // True while the program sleeps in a wait with no time limit, as the
    // editor waits for the next key; a wait with a timeout, such as curses'
    // for the rest of a key's sequence after an Escape, is not it.
    [[nodiscard]] bool program_waiting_without_timeout() const;
    // The terminal stops reading what the program writes, as a frozen emulator
    // does, until resumed: the tmux server itself is stopped. No other call may
    // go to tmux meanwhile; files of the session can still be read.
    void stop_terminal_output() const;
    void resume_terminal_output() const;
    // Writes to the pane's terminal as another program on it would, behind the program's back.
    void write_to_terminal(std::string_view bytes) const;
    // Writes a file in the session's directory, for a process that waits for it.
    void write_session_file(std::string_view name, std::string_view text) const;
    // Read system calls the program has made so far.
    [[nodiscard]] std::int64_t program_read_calls() const;
    // Write system calls the program has made so far.
    [[nodiscard]] std::int64_t program_write_calls() const;
    // Asleep, and in no write: the program waits for input.
    [[nodiscard]] bool program_waiting_for_input() const;
    // True while the program's process group is its terminal's foreground group.
    [[nodiscard]] bool program_in_foreground() const;
    // Bytes the program has read so far, from files and terminal alike.
    [[nodiscard]] std::int64_t program_read_bytes() const;

    // What the terminal emulator holds of the modes that the program sets with escape sequences.
    [[nodiscard]] bool alternate_screen_on() const;
    [[nodiscard]] bool cursor_keys_in_application_mode() const;
    // The stty -g line before and after the program; empty until saved.
    [[nodiscard]] std::string terminal_modes_before() const;
    [[nodiscard]] std::string terminal_modes_after() const;
    // Whether the open terminal that the shell shares with the program was
    // left non-blocking, as the shell found it after the program; recorded
    // with the modes after it.
    [[nodiscard]] bool terminal_left_nonblocking() const;

    [[nodiscard]] std::optional<int> exit_status() const;
    [[nodiscard]] std::string error_output() const;
    [[nodiscard]] std::string standard_output() const;
    [[nodiscard]] std::string file_text(std::string_view name) const;
    // Peak resident memory of the program while it runs, from the kernel's accounting.
    [[nodiscard]] std::optional<std::int64_t> peak_memory_kib() const;

  private:
    [[nodiscard]] std::string tmux(const std::vector<std::string>& arguments) const;
    [[nodiscard]] std::optional<pid_t> program_pid() const;
    [[nodiscard]] std::optional<int> status_from_prompts() const;
    [[nodiscard]] std::int64_t program_io_count(std::string_view field) const;
    void end_program() const;
    [[nodiscard]] pid_t running_program_pid() const;
    [[nodiscard]] bool pane_flag(std::string_view format) const;
    [[nodiscard]] std::string pane_tty() const;
    void stop_server() const;

    std::filesystem::path directory_;
    std::filesystem::path socket_;
    std::string program_;
    Launcher launcher_ = Launcher::command;
    pid_t shell_pid_ = -1;
    pid_t server_pid_ = -1;
    // The program once found, with its start time, so that a reused number is never taken for it.
    mutable pid_t program_pid_ = -1;
    mutable std::string program_start_time_;
    // Prompts the shell had shown when the program was last seen alive; under an
    // interactive launcher the next one after its end carries its status.
    mutable std::size_t prompts_while_running_ = 0;
};

}  // namespace e2e
