#include "ending_states.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../waiting.hpp"
#include "tme_screens.hpp"

namespace e2e {

namespace {

constexpr std::string_view LAUNCH_PATH = TME_E2E_LAUNCH;

// Generous for a loaded machine and a sanitizer build; the signal should act
// within a fraction of a second, and each run prints what it took.
constexpr std::chrono::milliseconds ENDING_DEADLINE = 5s;
// Bytes read that show input pouring in, not just the first keys. Counted in
// bytes, not reads: one read takes a whole batch of what waits.
constexpr std::int64_t FLOOD_BYTES = 2000;
// Resizes enough to fill the reset's room many times over, had each added to it.
constexpr std::int32_t GROWING_RESIZES = 30;
// A paste that the shell would run, were it left to the shell.
constexpr std::string_view SHELL_PASTE = "echo ran >>ran\n";
constexpr std::int32_t SHELL_PASTE_LINES = 20;

[[nodiscard]] bool interactive(BusyWith state) {
    switch (state) {
        case BusyWith::stopped:
        case BusyWith::flood_resized:
        case BusyWith::resized_after_fg:
        case BusyWith::stopped_in_flood_twice:
        case BusyWith::stopped_by_bg:
        case BusyWith::stopped_with_paste_waiting:
        case BusyWith::stopped_at_start:
            return true;
        default:
            return false;
    }
}

// Stopped as a job at the end: ended as a shell's "kill %1" ends it.
[[nodiscard]] bool ends_stopped(BusyWith state) {
    return state == BusyWith::stopped || state == BusyWith::stopped_in_flood_twice ||
           state == BusyWith::stopped_by_bg || state == BusyWith::stopped_with_paste_waiting ||
           state == BusyWith::stopped_at_start;
}

}  // namespace

SessionOptions options_for(const BusyState& busy, std::initializer_list<int> signals) {
    SessionOptions options;
    options.record_terminal_modes = true;
    if (interactive(busy.state)) {
        options.launcher = Launcher::interactive_sh;
    }
    if (busy.term != nullptr) {
        options.term = busy.term;
        options.keep_pane = true;  // the cursor is checked where the editor left it
    }
    switch (busy.state) {
        case BusyWith::flood:
        case BusyWith::flood_resized:
        case BusyWith::stopped_in_flood_twice:
            options.wrapper = {std::string(LAUNCH_PATH), "flooded-input"};
            break;
        case BusyWith::stalled_terminal:
            options.wrapper = {std::string(LAUNCH_PATH), "paced-input"};
            break;
        case BusyWith::full_pipe:
        case BusyWith::stopped_with_paste_waiting:
            options.wrapper = {std::string(LAUNCH_PATH), "held-stderr"};
            break;
        default:
            break;
    }
    switch (busy.start) {
        case Start::shell:
            break;
        case Start::signals_blocked:
            options.wrapper.insert(options.wrapper.end(), {std::string(LAUNCH_PATH), "blocked-signals"});
            break;
        case Start::no_controlling_terminal:
            options.wrapper.insert(options.wrapper.end(),
                                   {std::string(LAUNCH_PATH), "no-controlling-terminal"});
            break;
        case Start::output_to_pipe:
            options.wrapper.insert(options.wrapper.end(), {std::string(LAUNCH_PATH), "output-to-pipe"});
            break;
        case Start::stopped_while_starting:
            options.wrapper.insert(options.wrapper.end(), {std::string(LAUNCH_PATH), "signal-at",
                                                           "stop-handler", std::to_string(SIGTSTP)});
            break;
        case Start::traced:
            options.wrapper.insert(options.wrapper.end(),
                                   {std::string(LAUNCH_PATH), "signal-at", "first-write"});
            for (const int signal : signals) {
                options.wrapper.push_back(std::to_string(signal));
            }
            break;
    }
    return options;
}

namespace {

[[nodiscard]] bool input_pours_in(const TmuxSession& session) {
    const std::int64_t bytes = session.program_state().has_value() ? session.program_read_bytes() : 0;
    return wait_until([&] {
        return session.program_state().has_value() && session.program_read_bytes() > bytes + FLOOD_BYTES;
    });
}

[[nodiscard]] bool program_ended(const TmuxSession& session) {
    const std::optional<char> state = session.program_state();
    return !state.has_value() || *state == 'Z';
}

// The prompts that the shell has shown so far.
[[nodiscard]] std::size_t prompts_shown(const TmuxSession& session) {
    const std::string text = session.file_text("prompts");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Stopped, with the shell holding the terminal in its line mode again and
// at its prompt, which records the stop.
[[nodiscard]] bool stop_job(const TmuxSession& session) {
    const std::size_t prompts = prompts_shown(session);
    session.signal_job(SIGTSTP);
    return wait_until([&] {
        return session.program_state() == 'T' && !session.program_in_foreground() &&
               !session.terminal_is_raw() && !session.alternate_screen_on() &&
               prompts_shown(session) > prompts;
    });
}

[[nodiscard]] bool fg(const TmuxSession& session) {
    session.type_line("fg");
    return wait_until([&] {
        const std::optional<char> state = session.program_state();
        return (state == 'S' || state == 'R') && session.program_in_foreground() && session.terminal_is_raw();
    });
}

// A line typed at the prompt, once the shell has run it and shown its next prompt.
[[nodiscard]] bool run_at_prompt(const TmuxSession& session, std::string_view line) {
    const std::size_t prompts = prompts_shown(session);
    session.type_line(line);
    return wait_until([&] { return prompts_shown(session) > prompts; });
}

// Resizes, and waits until the editor has drawn the new window and waits for
// input again; false if it stopped or never got there.
[[nodiscard]] bool resize_and_take_it(const TmuxSession& session, std::int32_t width, std::int32_t height) {
    const std::int64_t writes = session.program_write_calls();
    session.resize(width, height);
    return wait_until([&] {
               return session.program_write_calls() > writes &&
                      (session.program_waiting_for_input() || session.program_state() == 'T');
           }) &&
           session.program_state() != 'T';
}

}  // namespace

std::int32_t height_in(BusyWith state) {
    return state == BusyWith::resized_growing ? DEFAULT_HEIGHT + GROWING_RESIZES : DEFAULT_HEIGHT;
}

bool bring_to(const TmuxSession& session, const BusyState& busy) {
    switch (busy.state) {
        case BusyWith::starting:
            return true;  // the launcher sends the signals
        case BusyWith::waiting:
            if (busy.start == Start::output_to_pipe) {
                // The screen goes to the pipe; the terminal only takes the modes.
                return session.wait_for_raw_terminal() && wait_until([&] {
                           return session.file_text("stdout").find("3    and this is the third lol") !=
                                  std::string::npos;
                       });
            }
            return start_editing(session);
        case BusyWith::flood:
            // The screen is drawn only once input runs dry, which a flood may never let happen.
            return session.wait_for_raw_terminal() && input_pours_in(session);
        case BusyWith::stalled_terminal:
            if (!input_pours_in(session)) {
                return false;
            }
            session.stop_terminal_output();
            return wait_until([&] { return session.program_blocked_writing(STDOUT_FILENO); });
        case BusyWith::full_pipe:
            if (!at_startup_screen(session)) {
                return false;
            }
            session.send_keys({"i", "Down", "Down", "Down", "a"});
            return wait_until([&] { return session.program_blocked_writing(STDERR_FILENO); });
        case BusyWith::stopped:
            return start_editing(session) && stop_job(session);
        case BusyWith::stopped_at_start:
            // Held until the editor first waits for input, not lost; the shell's
            // first prompt is the one before the editor.
            return wait_until([&] {
                return session.program_state() == 'T' && !session.program_in_foreground() &&
                       !session.terminal_is_raw() && !session.alternate_screen_on() &&
                       prompts_shown(session) > 1;
            });
        case BusyWith::flood_resized: {
            if (!session.wait_for_raw_terminal() || !input_pours_in(session)) {
                return false;
            }
            session.resize(100, 30);
            // Taken, and neither a stop nor a spin: the flood goes on being read.
            return input_pours_in(session) && session.program_state() != 'T';
        }
        case BusyWith::resized_after_fg:
            return start_editing(session) && stop_job(session) && fg(session) &&
                   resize_and_take_it(session, 100, 30);
        case BusyWith::resized_growing:
            if (!start_editing(session)) {
                return false;
            }
            for (std::int32_t grown = 1; grown <= GROWING_RESIZES; ++grown) {
                if (!resize_and_take_it(session, DEFAULT_WIDTH, DEFAULT_HEIGHT + grown)) {
                    return false;
                }
            }
            return true;
        case BusyWith::stopped_in_flood_twice:
            return session.wait_for_raw_terminal() && input_pours_in(session) && stop_job(session) &&
                   fg(session) && input_pours_in(session) && stop_job(session);
        case BusyWith::stopped_by_bg:
            // In the background it must not draw: the terminal stops it at its first touch.
            return start_editing(session) && stop_job(session) && run_at_prompt(session, "bg") &&
                   wait_until([&] { return session.program_state() == 'T'; }) &&
                   run_at_prompt(session, "stty intr ^X && stty -g >modes_expected") &&
                   // Still stopped after that line, so that its prompt counts as one before the end.
                   session.program_state() == 'T';
        case BusyWith::stopped_with_paste_waiting: {
            if (!at_startup_screen(session)) {
                return false;
            }
            session.send_keys({"i", "Down", "Down", "Down", "a"});
            if (!wait_until([&] { return session.program_blocked_writing(STDERR_FILENO); })) {
                return false;
            }
            std::string paste;
            for (std::int32_t line = 0; line < SHELL_PASTE_LINES; ++line) {
                paste += SHELL_PASTE;
            }
            session.paste(paste);
            if (!wait_until([&] {
                    return session.terminal_input_waiting() >= static_cast<std::int32_t>(paste.size());
                })) {
                return false;
            }
            // The stop waits for the trace's write; then the paste is the editor's to drop.
            const std::size_t prompts = prompts_shown(session);
            session.signal_job(SIGTSTP);
            session.write_session_file("drain", "");
            return wait_until([&] {
                return session.program_state() == 'T' && !session.program_in_foreground() &&
                       !session.terminal_is_raw() && prompts_shown(session) > prompts;
            });
        }
    }
    return false;
}

std::optional<int> end_by(const TmuxSession& session, const BusyState& busy,
                          std::initializer_list<int> signals, std::chrono::milliseconds* took) {
    const auto start = std::chrono::steady_clock::now();
    if (busy.start != Start::traced) {
        for (const int signal : signals) {
            session.signal_program(signal);
        }
    }
    if (ends_stopped(busy.state)) {
        // As a shell's "kill %1" does: the stopped job is continued, in the background.
        session.signal_program(SIGCONT);
        if (!wait_until([&] { return program_ended(session); }, ENDING_DEADLINE)) {
            *took = ENDING_DEADLINE;
            return std::nullopt;
        }
        *took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The shell collects a background job when asked; its prompt then records the status.
        session.type_line("wait %1");
        return session.wait_for_exit();
    }
    const std::optional<int> status = session.wait_for_exit(ENDING_DEADLINE);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return status;
}

}  // namespace e2e
