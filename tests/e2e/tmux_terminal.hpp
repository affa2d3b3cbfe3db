// The terminal: a private tmux server with one window of a fixed size,
// driven with send-keys and read back with capture-pane, and the pane's
// terminal device itself, opened beside the program for its size, its
// modes and what waits in it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// What the pane shows: its rows with trailing blanks and trailing empty rows
// dropped, so screens of different heights compare by their text.
struct Screen {
    std::vector<std::string> rows;
    std::int32_t cursor_row = 0;
    std::int32_t cursor_col = 0;

    [[nodiscard]] bool operator==(const Screen&) const = default;
};

void PrintTo(const Screen& screen, std::ostream* out);

// The most bytes that one send-keys call takes, one argument each: tmux 3.7
// and later refuse a command of more than 1000 arguments. Held to on every
// tmux, so that a test that sends more fails on an older one too.
inline constexpr std::size_t MAX_BYTES_PER_SEND = 900;

class TmuxTerminal {
  public:
    explicit TmuxTerminal(std::filesystem::path socket);

    // Starts the server, its window running the command in the directory, and
    // keeps the pane (and so the server) after the command ends. Returns the
    // pid of the pane's first process.
    [[nodiscard]] pid_t start(const std::filesystem::path& directory, std::int32_t width, std::int32_t height,
                              const std::vector<std::string>& command);
    // Ends the server, if it runs.
    void kill_server() const;

    // Key names as tmux knows them ("Left", "BSpace", "C-c", "x").
    void send_keys(const std::vector<std::string>& keys) const;
    // The bytes as they are, in one send-keys call: at most MAX_BYTES_PER_SEND.
    void send_bytes(std::string_view bytes) const;
    // The file's bytes pasted in one go, without bracketed-paste markers.
    void paste_file(const std::filesystem::path& file) const;
    // A line typed, then Enter.
    void type_line(std::string_view line) const;
    // Returns once the pane's terminal has the new size.
    void resize(std::int32_t width, std::int32_t height) const;
    // Sets the terminal's size as a program on it would, beyond what tmux allows a window.
    void set_terminal_size(std::int32_t width, std::int32_t height) const;
    // Bytes that wait in the terminal for a reader.
    [[nodiscard]] std::int32_t input_waiting() const;
    // Writes to the pane's terminal as another program on it would.
    void write(std::string_view bytes) const;
    // Raw mode with echo off.
    [[nodiscard]] bool is_raw() const;

    [[nodiscard]] Screen screen() const;
    // The rows with the escape sequences of each cell's attributes; trailing empty rows dropped.
    [[nodiscard]] std::vector<std::string> styled_rows() const;
    // A pane flag of tmux's formats ("#{pane_dead}", "#{alternate_on}") is set.
    [[nodiscard]] bool pane_flag(std::string_view format) const;

    // The server stops reading what the pane's program writes, as a frozen
    // emulator does, until resumed. No other call may go to tmux meanwhile.
    void stop_output() const;
    void resume_output() const;

  private:
    [[nodiscard]] std::string tmux(const std::vector<std::string>& arguments) const;
    [[nodiscard]] std::string pane_tty() const;

    std::filesystem::path socket_;
    pid_t server_pid_ = -1;
};

}  // namespace e2e
