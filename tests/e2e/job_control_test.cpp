// The editor as a job of an interactive shell, as a user runs it: stopped and
// brought back with fg, its terminal changed meanwhile, resized, and ended by
// the shell's kill. What the editor itself does is read from the kernel's
// view of its process, not from the shell's.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

constexpr std::string_view LAUNCH_PATH = TME_E2E_LAUNCH;

[[nodiscard]] SessionOptions job_options(Launcher launcher = Launcher::interactive_sh) {
    SessionOptions options;
    options.record_terminal_modes = true;
    options.launcher = launcher;
    return options;
}

// Stopped by the kernel, with the terminal back on its normal screen and, for
// a shell that reads its lines as the terminal gives them, in line mode.
[[nodiscard]] bool wait_until_stopped(const TmuxSession& session, bool line_mode = true) {
    return wait_until([&] {
        return session.program_state() == 'T' && !session.alternate_screen_on() &&
               !(line_mode && session.terminal_is_raw());
    });
}

// Running again, with the terminal raw and the arrow keys sending what curses reads.
[[nodiscard]] bool wait_until_running(const TmuxSession& session) {
    return wait_until([&] {
        const std::optional<char> state = session.program_state();
        return (state == 'S' || state == 'R') && session.terminal_is_raw() &&
               session.cursor_keys_in_application_mode();
    });
}

// Stops the job as the terminal's suspend key would; raw input makes that key
// a plain byte, so the signal is sent to the job itself.
[[nodiscard]] bool stop_job(const TmuxSession& session, bool line_mode = true) {
    session.signal_job(SIGTSTP);
    return wait_until_stopped(session, line_mode);
}

[[nodiscard]] Screen typed_after_x(std::string_view bytes) {
    Screen screen = screen_after_typing_x();
    screen.rows[0].insert(6, bytes);
    screen.cursor_col += static_cast<std::int32_t>(bytes.size());
    return screen;
}

void quit_and_expect_modes(const TmuxSession& session, const std::string& modes) {
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_EQ(session.terminal_modes_after(), modes);
    EXPECT_EQ(session.error_output(), "");
}

TEST(JobControl, StopsAndContinuesTwice) {
    const TmuxSession session(job_options());
    ASSERT_TRUE(start_editing(session));

    for (const char* key : {"y", "z"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(stop_job(session));
        session.type_line("fg");
        ASSERT_TRUE(wait_until_running(session));
        EXPECT_EQ(session.wait_for_screen(typed_after_x(key == std::string("y") ? "" : "y")),
                  typed_after_x(key == std::string("y") ? "" : "y"));
        session.send_keys({key});
    }
    EXPECT_EQ(session.wait_for_screen(typed_after_x("yz")), typed_after_x("yz"));
    quit_and_expect_modes(session, session.terminal_modes_before());
}

// What the user sets while the editor is stopped is what the terminal is left with at the end.
TEST(JobControl, KeepsTerminalModesSetWhileStopped) {
    const TmuxSession session(job_options());
    ASSERT_TRUE(start_editing(session));
    ASSERT_TRUE(stop_job(session));

    session.type_line("stty intr ^X && stty -g >modes_stopped");
    ASSERT_TRUE(wait_until([&] { return session.file_text("modes_stopped").ends_with('\n'); }));
    session.type_line("fg");
    ASSERT_TRUE(wait_until_running(session));

    const std::string changed = session.file_text("modes_stopped");
    EXPECT_NE(changed, session.terminal_modes_before());
    quit_and_expect_modes(session, changed);
}

// Keys typed while the editor is stopped belong to the shell's line, not to the text.
TEST(JobControl, DropsKeysTypedBeforeItContinues) {
    const TmuxSession session(job_options());
    ASSERT_TRUE(start_editing(session));
    ASSERT_TRUE(stop_job(session));

    // The shell reads its line up to Enter; what follows waits in the terminal.
    session.send_keys({"f", "g", "Enter", "y", "z"});
    ASSERT_TRUE(wait_until_running(session));
    session.send_keys({"k"});

    EXPECT_EQ(session.wait_for_screen(typed_after_x("k")), typed_after_x("k"));
    quit_and_expect_modes(session, session.terminal_modes_before());
}

// Stopped from outside and continued in the background, the editor no longer
// has the terminal when the next stop comes; giving it back must not stop it
// early, so one fg brings it back.
TEST(JobControl, StopInTheBackgroundTakesOneFg) {
    const TmuxSession session(job_options());
    ASSERT_TRUE(start_editing(session));
    session.signal_job(SIGSTOP);
    // Continued only once the shell has taken the terminal back.
    ASSERT_TRUE(
        wait_until([&] { return session.program_state() == 'T' && !session.program_in_foreground(); }));
    session.signal_job(SIGCONT);
    ASSERT_TRUE(wait_until([&] { return session.program_state() == 'S'; }));
    ASSERT_FALSE(session.program_in_foreground());

    ASSERT_TRUE(stop_job(session));
    session.type_line("fg");

    ASSERT_TRUE(wait_until_running(session)) << "state " << session.program_state().value_or('?');
    EXPECT_EQ(session.wait_for_screen(screen_after_typing_x()), screen_after_typing_x());
    quit_and_expect_modes(session, session.terminal_modes_before());
}

// A stop acts at once even while input pours in; fg takes the terminal again
// at once too, not only when the flood runs dry, and the flood goes on.
TEST(JobControl, StopsAtOnceDuringAFloodAndFgTakesTheTerminal) {
    constexpr std::int64_t FLOOD_BYTES = 2000;  // bytes, not reads: a read takes all that waits
    SessionOptions options = job_options();
    options.wrapper = {std::string(LAUNCH_PATH), "flooded-input"};
    const TmuxSession session(options);
    ASSERT_TRUE(session.wait_for_raw_terminal());
    ASSERT_TRUE(wait_until(
        [&] { return session.program_state().has_value() && session.program_read_bytes() > FLOOD_BYTES; }));

    ASSERT_TRUE(stop_job(session));
    session.type_line("fg");

    ASSERT_TRUE(wait_until([&] {
        const std::optional<char> state = session.program_state();
        return (state == 'S' || state == 'R') && session.terminal_is_raw();
    })) << "state "
        << session.program_state().value_or('?') << (session.terminal_is_raw() ? ", raw" : ", line mode")
        << "\n"
        << testing::PrintToString(session.screen());
    const std::int64_t bytes = session.program_read_bytes();
    EXPECT_TRUE(wait_until([&] { return session.program_read_bytes() > bytes + FLOOD_BYTES; }));
    session.signal_program(SIGTERM);
    EXPECT_EQ(session.wait_for_exit(), status_after_signal(SIGTERM));
    EXPECT_EQ(session.terminal_modes_after(), session.terminal_modes_before());
}

// A resize is no stop: the editor keeps its terminal and takes the next key.
TEST(JobControl, ResizeDoesNotStopIt) {
    const TmuxSession session(job_options());
    ASSERT_TRUE(start_editing(session));

    session.resize(100, 30);
    session.send_keys({"y"});

    EXPECT_EQ(session.wait_for_screen(typed_after_x("y")), typed_after_x("y"));
    EXPECT_NE(session.program_state(), 'T');
    quit_and_expect_modes(session, session.terminal_modes_before());
}

// Whatever else wrote to the terminal, a resize has the editor draw its whole
// screen again at once, without waiting for a key.
TEST(JobControl, ResizeRedrawsWithoutAKey) {
    const TmuxSession session(job_options());
    ASSERT_TRUE(start_editing(session));
    session.write_to_terminal("\x1b[10;1Hwritten behind the editor's back");
    ASSERT_TRUE(wait_until([&] { return session.screen().rows.size() == 10; }));

    session.resize(100, 30);

    EXPECT_EQ(session.wait_for_screen(screen_after_typing_x()), screen_after_typing_x());
    quit_and_expect_modes(session, session.terminal_modes_before());
}

// bash's "kill %1" sends the stopped job SIGTERM, then continues it in the
// background: the editor must end there, without taking the terminal again.
TEST(JobControl, KillOfTheStoppedJobEndsItWithoutARedraw) {
    const TmuxSession session(job_options(Launcher::interactive_bash));
    ASSERT_TRUE(start_editing(session));
    // bash edits its own line, so its prompt has the terminal raw.
    ASSERT_TRUE(stop_job(session, false));
    ASSERT_TRUE(wait_until([&] { return session.screen().rows.back().starts_with("$"); }));

    session.type_line("kill %1");

    bool redrawn = false;
    const bool ended = wait_until([&] {
        for (const std::string& row : session.screen().rows) {
            redrawn = redrawn || row.find("this is some text") != std::string::npos;
        }
        const std::optional<char> state = session.program_state();
        return !state.has_value() || *state == 'Z';
    });
    EXPECT_TRUE(ended) << "state " << session.program_state().value_or('?');
    EXPECT_FALSE(redrawn);
    // The shell collects the job at its next line and reports how it ended.
    session.type_line("wait %1");
    EXPECT_TRUE(wait_until([&] {
        for (const std::string& row : session.screen().rows) {
            if (row.find("Terminated") != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << testing::PrintToString(session.screen());
    EXPECT_FALSE(session.alternate_screen_on());
}

}  // namespace
}  // namespace e2e
