/*
 * Runs one program in a tmux pane and answers a test's questions about it from three sources: the
 * terminal, the process probe and the files in the session's directory. The constructor starts the
 * pane's shell, builds the probe from its pid and, under an interactive launcher, types the launch
 * script at the prompt. The destructor ends the program, then the server, then searches standard
 * error for sanitizer reports. Under an interactive launcher the exit status rests on
 * prompts_while_running_, which program_state() refreshes on each look that finds the program
 * alive.
 */
#include "tmux_session.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "process.hpp"

namespace e2e {
namespace {

constexpr std::chrono::milliseconds SHUTDOWN_DEADLINE = 5s;

constexpr std::array<std::string_view, 4> SANITIZER_MARKERS = {
    "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
    "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer"};

}  // namespace

// The socket's path comes from directory_, so the class must declare directory_ before terminal_.
TmuxSession::TmuxSession(const SessionOptions& options)
    : terminal_(directory_.path() / "tmux.socket"), program_(options.program), launcher_(options.launcher) {
    try {
        if (!options.leak_suppressions.empty()) {
            directory_.write("leak.supp", options.leak_suppressions);
        }
        const std::string script = pane_script(options);
        shell_pid_ =
            terminal_.start(directory_.path(), options.width, options.height, pane_command(options, script));
        // The probe needs the shell's pid, so it can only be made here. Other methods use it
        // unchecked, as a constructed session has one.
        probe_.emplace(shell_pid_, program_);
        if (launcher_ != Launcher::command) {
            // Typed once the shell is ready, so that its prompts count from the first.
            if (!wait_until([this] { return !file_text("prompts").empty(); })) {
                throw std::runtime_error("the shell showed no prompt");
            }
            // The baseline is taken before the script is typed: with one prompt shown it is 1, and
            // the prompt that follows the program's end lies past it.
            prompts_while_running_ = prompt_count(file_text("prompts"));
            type_line(script);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the server has to be stopped here.
        stop_server();
        throw;
    }
}

TmuxSession::~TmuxSession() {
    // Output that a test stopped flows again before the program is ended. Standard error is read
    // last, so that it includes reports written on the way out, but still before directory_ is
    // destroyed with the other members.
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
}

// Whatever state a test left it in (spinning, stopped, blocked in a write),
// the program and its job go, and are gone before the next test starts.
void TmuxSession::end_program() const {
    const std::optional<pid_t> pid = probe_->pid();
    // Nothing is left to kill when no pid was found, the process has gone, or its pid now belongs
    // to another program.
    if (!pid.has_value() || process_gone(*pid) || !probe_->still_the_program()) {
        return;
    }
    if (!kill_job(*pid, SHUTDOWN_DEADLINE)) {
        ADD_FAILURE() << "the program " << *pid << " outlived its session";
    }
}

void TmuxSession::stop_server() const {
    terminal_.kill_server();
    // The pane's shell may still write its status file; let it finish before the directory goes.
    if (shell_pid_ > 0) {
        // A shell that outlasts the deadline is not reported as a failure; the wait only gives it
        // time.
        static_cast<void>(wait_until([this] { return process_gone(shell_pid_); }, SHUTDOWN_DEADLINE));
    }
}

void TmuxSession::type_line(std::string_view line) const { terminal_.type_line(line); }

void TmuxSession::send_keys(std::initializer_list<std::string_view> keys) const {
    send_keys(std::vector<std::string>(keys.begin(), keys.end()));
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) const { terminal_.send_keys(keys); }

void TmuxSession::send_bytes(std::string_view bytes) const { terminal_.send_bytes(bytes); }

void TmuxSession::paste(std::string_view bytes) const {
    directory_.write("paste", bytes);
    terminal_.paste_file(directory_.path() / "paste");
}

void TmuxSession::resize(std::int32_t width, std::int32_t height) const { terminal_.resize(width, height); }

void TmuxSession::set_terminal_size(std::int32_t width, std::int32_t height) const {
    terminal_.set_terminal_size(width, height);
}

std::int32_t TmuxSession::terminal_input_waiting() const { return terminal_.input_waiting(); }

Screen TmuxSession::screen() const { return terminal_.screen(); }

std::vector<std::string> TmuxSession::styled_rows() const { return terminal_.styled_rows(); }

bool TmuxSession::pane_dead() const { return terminal_.pane_flag("#{pane_dead}"); }

Screen TmuxSession::wait_for_screen(const Screen& expected, std::chrono::milliseconds deadline) const {
    // Returns a screen whether it matched or not, so callers compare the result with the expected
    // one again.
    return wait_for([this] { return screen(); }, [&](const Screen& seen) { return seen == expected; },
                    deadline);
}

std::optional<int> TmuxSession::wait_for_exit(std::chrono::milliseconds deadline) const {
    // No status by the deadline gives nullopt, which fails a comparison with any number.
    return wait_for([this] { return exit_status(); },
                    [](const std::optional<int>& seen) { return seen.has_value(); }, deadline);
}

std::string TmuxSession::wait_for_error_output(std::string_view expected,
                                               std::chrono::milliseconds deadline) const {
    return wait_for([this] { return error_output(); },
                    [&](const std::string& seen) { return seen == expected; }, deadline);
}

bool TmuxSession::terminal_is_raw() const { return terminal_.is_raw(); }

bool TmuxSession::wait_for_raw_terminal(std::chrono::milliseconds deadline) const {
    return wait_until([this] { return terminal_is_raw(); }, deadline);
}

void TmuxSession::signal_program(int signal) const {
    const pid_t pid = probe_->running_pid();
    // Gone already, its pid perhaps taken by another process: an earlier
    // signal of the same test may have ended it, and its status tells.
    if (!probe_->still_the_program()) {
        return;
    }
    // The program may end between the check above and this call, so ESRCH is no error.
    if (kill(pid, signal) != 0 && errno != ESRCH) {
        throw std::runtime_error("kill failed");
    }
}

void TmuxSession::signal_job(int signal) const {
    const pid_t group = getpgid(probe_->running_pid());
    // A negative pid signals the whole process group. A failed lookup gives -1, which negated
    // would be process 1, so it is tested first. Unlike signal_program, this throws when the group
    // has gone.
    if (group < 0 || kill(-group, signal) != 0) {
        throw std::runtime_error("kill of the job failed");
    }
}

void TmuxSession::limit_address_space(std::int64_t headroom_kib) const {
    probe_->limit_address_space(headroom_kib);
}

// The counter covers the program's reads from all its files since it started, so a test takes a
// difference: 40 before and 52 after mean 12 calls.
std::int64_t TmuxSession::program_read_calls() const { return probe_->io_count("syscr"); }

std::int64_t TmuxSession::program_read_bytes() const { return probe_->io_count("rchar"); }

std::int64_t TmuxSession::program_write_calls() const { return probe_->io_count("syscw"); }

bool TmuxSession::program_waiting_for_input() const {
    // The state through the session, which keeps count of the prompts while the program lives.
    return program_state() == 'S' && probe_->blocked_outside_write();
}

bool TmuxSession::program_in_foreground() const { return probe_->in_foreground(); }

bool TmuxSession::alternate_screen_on() const { return terminal_.pane_flag("#{alternate_on}"); }

bool TmuxSession::cursor_keys_in_application_mode() const {
    return terminal_.pane_flag("#{keypad_cursor_flag}");
}

std::string TmuxSession::terminal_modes_before() const { return file_text("modes_before"); }

// Empty until the program has ended, so tests ask after wait_for_exit.
std::string TmuxSession::terminal_modes_after() const { return file_text("modes_after"); }

bool TmuxSession::terminal_left_nonblocking() const { return left_nonblocking(file_text("fdinfo_after")); }

std::optional<int> TmuxSession::exit_status() const {
    // Only the command launcher's shell records the status in a file; an interactive shell tells
    // it through its prompt.
    if (launcher_ != Launcher::command) {
        return status_from_prompts();
    }
    return status_from_file(file_text("status"));
}

std::string TmuxSession::error_output() const { return file_text("stderr"); }

std::string TmuxSession::standard_output() const { return file_text("stdout"); }

std::string TmuxSession::file_text(std::string_view name) const { return directory_.text(name); }

std::optional<char> TmuxSession::program_state() const {
    // Read before the program is looked at: every prompt counted here came before its end.
    const std::string prompts = file_text("prompts");
    const std::optional<char> state = probe_->state();
    if (state.has_value()) {
        // If the file showed two prompts and the program is then found alive, both came before its
        // end and the count becomes 2. Once it has gone the count stays, so the prompt that
        // reports its end is not taken for an earlier one.
        prompts_while_running_ = prompt_count(prompts);
    }
    return state;
}

std::optional<int> TmuxSession::status_from_prompts() const {
    // Read before the program is looked at: every prompt counted here came before its end.
    const std::string text = file_text("prompts");
    // An incomplete prompt may still be being written. Asking program_state() also brings the
    // count up to date while the program lives.
    if (!prompts_complete(text) || program_state().has_value()) {
        return std::nullopt;
    }
    // The namespace is needed: inside the class the plain name finds the member, which takes no
    // arguments and hides the free function.
    return e2e::status_from_prompts(text, prompts_while_running_);
}

bool TmuxSession::program_blocked_writing(int fd) const { return probe_->blocked_writing(fd); }

bool TmuxSession::program_waiting_without_timeout() const { return probe_->waiting_without_timeout(); }

void TmuxSession::stop_terminal_output() const { terminal_.stop_output(); }

// The destructor calls this as well, whether or not output was stopped.
void TmuxSession::resume_terminal_output() const { terminal_.resume_output(); }

void TmuxSession::write_to_terminal(std::string_view bytes) const { terminal_.write(bytes); }

void TmuxSession::write_session_file(std::string_view name, std::string_view text) const {
    directory_.write(name, text);
}

std::optional<std::int64_t> TmuxSession::peak_memory_kib() const { return probe_->peak_memory_kib(); }

}  // namespace e2e
