// Runs a program (the editor this build made, by default) in a real
// terminal: a private tmux server with one window of a fixed size, driven
// with send-keys and read back with capture-pane. Every session lives in a
// fresh temporary directory (socket, stderr, exit status) that is removed,
// server, program and all, when it ends. It knows terminals, shells and
// processes; what the editor shows is in tme_screens.hpp.
//
// The facade of the driver's parts, each in a file pair of its own:
// process (programs run and ended), session_directory (the session's files),
// launch_script (the shell protocol: the command line, the recorded status),
// tmux_terminal (keys in, screens out, the pane's terminal device),
// proc_probe (the program under /proc) and waiting (the one poll with a deadline).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../waiting.hpp"
#include "launch_script.hpp"
#include "proc_probe.hpp"
#include "session_directory.hpp"
#include "session_options.hpp"
#include "tmux_terminal.hpp"

namespace e2e {

using namespace std::chrono_literals;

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
    // The bytes as they are, in one send-keys call: at most MAX_BYTES_PER_SEND.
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
    // editor waits for the next key; a wait with a timeout, such as the
    // editor's for the rest of a key's sequence after an Escape, is not it.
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
    [[nodiscard]] std::optional<int> status_from_prompts() const;
    void end_program() const;
    void stop_server() const;

    SessionDirectory directory_;
    TmuxTerminal terminal_;
    std::string program_;
    Launcher launcher_ = Launcher::command;
    pid_t shell_pid_ = -1;
    // Set once the shell runs, so always there in a session that was made.
    std::optional<ProgramProbe> probe_;
    // Prompts the shell had shown when the program was last seen alive; under an
    // interactive launcher the next one after its end carries its status.
    mutable std::size_t prompts_while_running_ = 0;
};

}  // namespace e2e
