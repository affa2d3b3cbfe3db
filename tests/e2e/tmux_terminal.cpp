/*
 * Drives a tmux server through its command line and reads the results back from the text tmux
 * prints. Tmux commands funnel through one helper that names the private socket and turns a
 * failing exit status into an exception. Where tmux has no fitting command, the code asks it for
 * the pane's device path, opens that device beside the program, and closes it again within the
 * same call. start has to run first, because it creates the server and records the pid that
 * stopping and resuming output signal.
 */
#include "tmux_terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "../waiting.hpp"
#include "proc_probe.hpp"
#include "process.hpp"
#include "session_directory.hpp"

namespace e2e {
namespace {

// It comes from the build, so no path of a machine is written down.
constexpr std::string_view TMUX_PATH = TME_E2E_TMUX;

// Opens the pane's terminal without making it anybody's controlling terminal.
[[nodiscard]] int open_terminal(const std::string& tty) {
    // O_NONBLOCK belongs to this open alone, so the program's own descriptors keep their blocking
    // mode. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the terminal");
    }
    return fd;
}

}  // namespace

// GoogleTest finds this by its name and argument type when an assertion on a Screen fails. The
// bars make leading blanks and empty rows visible.
void PrintTo(const Screen& screen, std::ostream* out) {
    *out << "cursor (" << screen.cursor_row << ", " << screen.cursor_col << "), rows:";
    for (const std::string& row : screen.rows) {
        *out << "\n  |" << row << "|";
    }
}

TmuxTerminal::TmuxTerminal(std::filesystem::path socket) : socket_(std::move(socket)) {}

// The option is set ahead of new-session in the same tmux call, so even a command that ends at
// once leaves its pane behind. The "--" keeps tmux from reading the command's own dashes as
// options. With -P and -F tmux prints a line such as "4321 4300": 4321 is returned, 4300 is kept
// as the server's pid.
pid_t TmuxTerminal::start(const std::filesystem::path& directory, std::int32_t width, std::int32_t height,
                          const std::vector<std::string>& command) {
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
                                          directory.string(),
                                          "-x",
                                          std::to_string(width),
                                          "-y",
                                          std::to_string(height),
                                          "-P",
                                          "-F",
                                          "#{pane_pid} #{pid}",
                                          "--"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::istringstream pids(tmux(arguments));
    pid_t pane_pid = -1;
    pids >> pane_pid >> server_pid_;
    return pane_pid;
}

// Safe to repeat, since a failing tmux call is swallowed. A server halted by stop_output cannot
// answer, so resume_output has to come first.
void TmuxTerminal::kill_server() const {
    try {
        static_cast<void>(tmux({"kill-server"}));
    } catch (const std::runtime_error&) {
        // Already gone.
    }
}

// The list must not be empty, as the error message names its first entry. For commands chained
// with ";" that is the only one named.
std::string TmuxTerminal::tmux(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {std::string(TMUX_PATH), "-S", socket_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CommandResult result = run_command(argv);
    if (result.status != 0) {
        throw std::runtime_error("tmux " + arguments.front() + " failed: " + result.err);
    }
    // A member of a local is not moved implicitly on return, so the move is spelled out to spare a
    // copy.
    return std::move(result.out);
}

void TmuxTerminal::type_line(std::string_view line) const {
    // With -l the text is typed literally, so a line reading "Enter" arrives as five letters. The
    // real Enter key therefore needs a second send-keys without -l.
    static_cast<void>(tmux({"send-keys", "-l", "--", std::string(line), ";", "send-keys", "Enter"}));
}

void TmuxTerminal::send_keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> arguments = {"send-keys"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    static_cast<void>(tmux(arguments));
}

void TmuxTerminal::send_bytes(std::string_view bytes) const {
    // Checked before tmux is called, so a refused string sends nothing at all.
    if (bytes.size() > MAX_BYTES_PER_SEND) {
        throw std::length_error("send_bytes: " + std::to_string(bytes.size()) +
                                " bytes, more than tmux takes in one command");
    }
    std::vector<std::string> arguments = {"send-keys", "-H"};
    for (const char byte : bytes) {
        // Two hex digits and the closing NUL. Without the cast through unsigned char, a signed
        // byte 0xe9 would widen to ffffffe9 and be cut to "ff".
        std::array<char, 3> hex{};
        static_cast<void>(std::snprintf(hex.data(), hex.size(), "%02x",
                                        static_cast<unsigned>(static_cast<unsigned char>(byte))));
        arguments.emplace_back(hex.data());
    }
    static_cast<void>(tmux(arguments));
}

// Without -r, paste-buffer turns each line feed into a carriage return, as the Enter key sends.
// The -d drops the named buffer once it is pasted.
void TmuxTerminal::paste_file(const std::filesystem::path& file) const {
    static_cast<void>(
        tmux({"load-buffer", "-b", "e2e", file.string(), ";", "paste-buffer", "-d", "-b", "e2e"}));
}

void TmuxTerminal::resize(std::int32_t width, std::int32_t height) const {
    static_cast<void>(tmux({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)}));
    // The kernel signals the program when the terminal takes its new size; once
    // the size shows, the signal is out before any key sent afterwards.
    const std::string tty = pane_tty();
    // A failed open counts as "not yet" and is tried again until the deadline.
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

void TmuxTerminal::set_terminal_size(std::int32_t width, std::int32_t height) const {
    const int fd = open_terminal(pane_tty());
    // winsize takes rows before columns: a width of 80 and a height of 24 become {24, 80, 0, 0}.
    const winsize size{static_cast<unsigned short>(height), static_cast<unsigned short>(width), 0, 0};
    const int set = ioctl(fd, TIOCSWINSZ, &size);
    close(fd);
    if (set != 0) {
        throw std::runtime_error("cannot set the terminal's size");
    }
}

// A failed count reads as 0, whereas a terminal that cannot be opened throws.
std::int32_t TmuxTerminal::input_waiting() const {
    const int fd = open_terminal(pane_tty());
    int count = 0;
    const int got = ioctl(fd, FIONREAD, &count);
    close(fd);
    return got == 0 ? count : 0;
}

void TmuxTerminal::write(std::string_view bytes) const {
    const int fd = open(pane_tty().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the terminal");
    }
    // The leading :: reaches the system call, which this method's own name hides. A partial write
    // counts as failure.
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    close(fd);
    if (count != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write to the terminal");
    }
}

// Both line input and echo must be off; one alone is not enough. A terminal that cannot be opened
// reads as not raw, so a caller can simply poll again.
bool TmuxTerminal::is_raw() const {
    const int fd = open(pane_tty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    termios modes{};
    const bool got = tcgetattr(fd, &modes) == 0;
    close(fd);
    return got && (modes.c_lflag & (ICANON | ECHO)) == 0;
}

Screen TmuxTerminal::screen() const {
    // One tmux call, so that the rows and the cursor belong to the same moment.
    std::vector<std::string> lines =
        split_lines(tmux({"capture-pane", "-p", ";", "display-message", "-p", "#{cursor_y} #{cursor_x}"}));
    Screen screen;
    if (lines.empty()) {
        return screen;
    }
    // The cursor's line was printed last: "3 7" means row 3, column 7, both counted from 0. It
    // must be taken off before the rows are trimmed.
    std::istringstream cursor(lines.back());
    cursor >> screen.cursor_row >> screen.cursor_col;
    lines.pop_back();
    for (std::string& row : lines) {
        // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased. This has to precede the loop below, which drops only rows that are already
        // empty.
        row.erase(row.find_last_not_of(' ') + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    screen.rows = std::move(lines);
    return screen;
}

// Unlike in screen(), blanks at the end of a row stay, since they may carry attributes.
std::vector<std::string> TmuxTerminal::styled_rows() const {
    std::vector<std::string> rows = split_lines(tmux({"capture-pane", "-p", "-e"}));
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    return rows;
}

// Only an exact "1" and its newline count as set; "0" or an empty answer gives false.
bool TmuxTerminal::pane_flag(std::string_view format) const {
    return tmux({"display-message", "-p", std::string(format)}) == "1\n";
}

std::string TmuxTerminal::pane_tty() const {
    // The arguments are named, not a temporary: GCC 16, inlining the
    // temporary's destructor here, takes the pointer it frees for one into the
    // middle of a block (-Wfree-nonheap-object), which it is not.
    const std::vector<std::string> arguments = {"display-message", "-p", "#{pane_tty}"};
    const std::string tty = tmux(arguments);
    return tty.substr(0, tty.find('\n'));
}

void TmuxTerminal::stop_output() const {
    if (kill(server_pid_, SIGSTOP) != 0) {
        throw std::runtime_error("cannot stop the terminal");
    }
    // Stopped only once the kernel says so; before that it may still read.
    if (!wait_until([this] { return process_state(server_pid_) == 'T'; })) {
        throw std::runtime_error("the terminal did not stop");
    }
}

void TmuxTerminal::resume_output() const {
    // The pid is -1 until start has run, and kill would take -1 to mean every process it may
    // signal.
    if (server_pid_ > 0) {
        static_cast<void>(kill(server_pid_, SIGCONT));
    }
}

}  // namespace e2e
