// The terminal is given back whatever ends or interrupts the editor: signals
// that end it, a stop and continue, a standard error nobody reads, a
// terminal left non-blocking.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "../row_name.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

constexpr std::string_view LAUNCH_PATH = TME_E2E_LAUNCH;

// The modes the terminal had before the program, the normal screen and the
// cursor keys, and unless its starter made it so, a terminal that blocks.
void expect_terminal_given_back(const TmuxSession& session, bool started_nonblocking = false) {
    const std::string before = session.terminal_modes_before();
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(session.terminal_modes_after(), before);
    EXPECT_EQ(session.terminal_left_nonblocking(), started_nonblocking);
    EXPECT_FALSE(session.alternate_screen_on());
    EXPECT_FALSE(session.cursor_keys_in_application_mode());
}

struct EndingSignal {
    const char* name;
    int number;
};

void PrintTo(const EndingSignal& param, std::ostream* out) { *out << param.name; }

class EndingSignalTest : public testing::TestWithParam<EndingSignal> {};

TEST_P(EndingSignalTest, GivesTheTerminalBackThenEndsByThatSignal) {
    const EndingSignal& param = GetParam();
    SessionOptions options;
    options.record_terminal_modes = true;
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    session.signal_program(param.number);

    EXPECT_EQ(session.wait_for_exit(), status_after_signal(param.number));
    expect_terminal_given_back(session);
    // The shell may name the signal there; the editor itself says nothing.
    EXPECT_EQ(session.error_output().find("tme:"), std::string::npos) << session.error_output();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         testing::Values(EndingSignal{"Hangup", SIGHUP}, EndingSignal{"Interrupt", SIGINT},
                                         EndingSignal{"Quit", SIGQUIT}, EndingSignal{"Terminate", SIGTERM},
                                         EndingSignal{"Alarm", SIGALRM}, EndingSignal{"User1", SIGUSR1},
                                         EndingSignal{"User2", SIGUSR2}, EndingSignal{"CpuLimit", SIGXCPU},
                                         EndingSignal{"FileSizeLimit", SIGXFSZ},
                                         EndingSignal{"VirtualAlarm", SIGVTALRM},
                                         EndingSignal{"ProfilingAlarm", SIGPROF},
                                         EndingSignal{"Poll", SIGPOLL}, EndingSignal{"Power", SIGPWR},
                                         EndingSignal{"StackFault", SIGSTKFLT}),
                         RowName{});

// A hang-up that whoever started the editor ignores stays ignored.
TEST(IgnoredHangup, EditingGoesOn) {
    SessionOptions options;
    options.wrapper = {"sh", "-c", "trap '' HUP; exec \"$0\""};
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    session.signal_program(SIGHUP);
    session.send_keys({"y"});

    Screen typed = screen_after_typing_x();
    typed.rows[0].insert(6, 1, 'y');
    typed.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(typed), typed);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
}

// The stop comes as a terminal's suspend key sends it, to the whole job; raw
// input makes that key a plain byte, so the test sends the signal itself.
TEST(StopAndContinue, TheFirstArrowAfterFgMovesTheCursor) {
    SessionOptions options;
    options.record_terminal_modes = true;
    options.launcher = Launcher::interactive_sh;
    const TmuxSession session(options);
    ASSERT_TRUE(start_editing(session));

    session.signal_job(SIGTSTP);
    ASSERT_TRUE(wait_until([&] { return !session.terminal_is_raw() && !session.alternate_screen_on(); }));
    session.send_keys({"f", "g", "Enter"});
    ASSERT_EQ(session.wait_for_screen(screen_after_typing_x()), screen_after_typing_x());
    // Once the arrow keys send what the terminal description names, the next one is read as an arrow.
    ASSERT_TRUE(
        wait_until([&] { return session.terminal_is_raw() && session.cursor_keys_in_application_mode(); }));

    session.send_keys({"Down", "y"});

    Screen expected = screen_after_typing_x();
    expected.rows[1].insert(6, 1, 'y');
    expected.cursor_row = 1;
    expected.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    expect_terminal_given_back(session);
    EXPECT_EQ(session.error_output(), "");
}

// The append trace is lost, nothing else: editing goes on and "q" ends as usual.
TEST(StandardErrorClosed, AppendsAndEditsOnWithoutTheTrace) {
    SessionOptions options;
    options.wrapper = {std::string(LAUNCH_PATH), "closed-pipe-stderr"};
    options.record_terminal_modes = true;
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys({"i", "Down", "Down", "Down", "a", "Right", "b", "Up", "c"});

    Screen expected = startup_screen();
    expected.rows.emplace_back("     a");
    expected.rows.emplace_back("     b");
    expected.rows[3].insert(6, 1, 'c');
    expected.cursor_row = 3;
    expected.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(expected), expected);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    expect_terminal_given_back(session);
}

// Reads that find nothing waiting must not come round again at once: the
// editor sleeps until a key arrives, so a few keys cost a few reads.
TEST(NonblockingTerminal, WaitsForKeysWithoutSpinning) {
    constexpr std::int64_t read_bound = 64;
    SessionOptions options;
    options.wrapper = {std::string(LAUNCH_PATH), "nonblocking-input"};
    options.record_terminal_modes = true;
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());
    const std::int64_t reads_at_start = session.program_read_calls();

    // An arrow too: curses waits for the rest of its sequence in its own way.
    session.send_keys({"i", "Down", "x"});

    const Screen expected = startup_screen_with_byte(1, 0, 'x');
    ASSERT_EQ(session.wait_for_screen(expected), expected);
    EXPECT_LT(session.program_read_calls() - reads_at_start, read_bound);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    expect_terminal_given_back(session, true);
    EXPECT_EQ(session.error_output(), "");
}

// What tme is busy with when an ending signal comes.
enum class BusyWith : std::uint8_t {
    starting,                // its first write to the terminal has just returned
    waiting,                 // for a key
    flood,                   // taking a stream of input that never runs dry
    stalled_terminal,        // writing the screen to a terminal that reads nothing
    full_pipe,               // writing the append trace to a pipe that nobody reads yet
    stopped,                 // stopped as a job, then continued in the background
    flood_resized,           // taking a flood, on through a resize
    resized_after_fg,        // waiting, after a stop, fg and a resize
    resized_growing,         // waiting, after the window grew many times
    stopped_in_flood_twice,  // stopped during a flood, fg, and stopped again
    stopped_by_bg,           // stopped, continued by bg and so stopped by the terminal; modes set meanwhile
    stopped_with_paste_waiting,  // stopped while a paste waited in the terminal
    stopped_at_start,            // stopped by a stop that came while it set its handlers
};

// How tme was started.
enum class Start : std::uint8_t {
    shell,                    // by the session's shell
    signals_blocked,          // with every signal that a shell sends blocked
    no_controlling_terminal,  // in a session of its own
    output_to_pipe,           // standard output a pipe, standard error the terminal
    traced,                   // sent the signals by its launcher, from its first write on
    stopped_while_starting,   // sent a stop as its handler for stops is set
};

struct BusyState {
    const char* name;
    BusyWith state;
    Start start = Start::shell;
    // A terminal without an alternate screen, where the cursor that the reset
    // sends stays in sight; nullptr for the default.
    const char* term = nullptr;
};

void PrintTo(const BusyState& param, std::ostream* out) { *out << param.name; }

// Generous for a loaded machine and a sanitizer build; the signal should act
// within a fraction of a second, and each run prints what it took.
constexpr std::chrono::milliseconds ENDING_DEADLINE = 5s;
// Reads that show input pouring in, not just the first keys.
constexpr std::int64_t FLOOD_READS = 2000;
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

[[nodiscard]] SessionOptions options_for(const BusyState& busy, std::initializer_list<int> signals) {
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

[[nodiscard]] bool input_pours_in(const TmuxSession& session) {
    const std::int64_t reads = session.program_state().has_value() ? session.program_read_calls() : 0;
    return wait_until([&] {
        return session.program_state().has_value() && session.program_read_calls() > reads + FLOOD_READS;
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

// The window's height once the editor is in the state.
[[nodiscard]] std::int32_t height_in(BusyWith state) {
    return state == BusyWith::resized_growing ? DEFAULT_HEIGHT + GROWING_RESIZES : DEFAULT_HEIGHT;
}

// Brings the editor into the state; false when it did not get there.
[[nodiscard]] bool bring_to(const TmuxSession& session, const BusyState& busy) {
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
            if (session.wait_for_screen(startup_screen()) != startup_screen()) {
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
            if (session.wait_for_screen(startup_screen()) != startup_screen()) {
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

// Sends the signals as kill(1) would, in this order, and waits for the end:
// the exit status, or nullopt when the program outlived the deadline.
[[nodiscard]] std::optional<int> end_by(const TmuxSession& session, const BusyState& busy,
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

// The modes as before the editor, or as the user set them while it was stopped.
[[nodiscard]] std::string expected_modes(const TmuxSession& session) {
    const std::string set_meanwhile = session.file_text("modes_expected");
    return set_meanwhile.empty() ? session.terminal_modes_before() : set_meanwhile;
}

// What the terminal shows once the editor's reset has reached it.
void expect_screen_reset(const TmuxSession& session, const BusyState& busy) {
    EXPECT_FALSE(session.alternate_screen_on());
    EXPECT_FALSE(session.cursor_keys_in_application_mode());
    const Screen shown = session.screen();
    for (const std::string& row : shown.rows) {
        EXPECT_EQ(row.find("$<"), std::string::npos) << "a padding mark on the screen: " << row;
    }
    if (busy.term != nullptr) {
        // No alternate screen to leave: the prompt goes where the reset put the cursor.
        EXPECT_EQ(shown.cursor_row, height_in(busy.state) - 1) << testing::PrintToString(shown);
        EXPECT_EQ(shown.cursor_col, 0);
    }
    EXPECT_EQ(session.file_text("ran"), "") << "the shell ran a paste meant for the editor";
}

class EndingWhileBusyTest : public testing::TestWithParam<std::tuple<BusyState, EndingSignal>> {};

TEST_P(EndingWhileBusyTest, EndsAtOnceByThatSignalWithTheModesAsBefore) {
    const auto& [busy, signal] = GetParam();
    const TmuxSession session(options_for(busy, {signal.number}));
    ASSERT_TRUE(bring_to(session, busy)) << busy.name;

    std::chrono::milliseconds took{};
    const std::optional<int> status = end_by(session, busy, {signal.number}, &took);
    std::cout << "[ ended    ] " << busy.name << " by " << signal.name << " in " << took.count() << " ms\n";
    RecordProperty("ending_ms", static_cast<int>(took.count()));

    EXPECT_EQ(status, status_after_signal(signal.number))
        << session.error_output() << "prompts:\n"
        << session.file_text("prompts") << testing::PrintToString(session.screen());
    // The modes need no output; the screen's reset does, so a stalled terminal may miss it.
    EXPECT_FALSE(session.terminal_modes_before().empty());
    EXPECT_EQ(session.terminal_modes_after(), expected_modes(session));
    EXPECT_FALSE(session.terminal_left_nonblocking());
    session.resume_terminal_output();
    if (busy.state != BusyWith::stalled_terminal) {
        expect_screen_reset(session, busy);
    }
}

INSTANTIATE_TEST_SUITE_P(
    StatesAndSignals, EndingWhileBusyTest,
    testing::Combine(
        testing::Values(
            BusyState{"Starting", BusyWith::starting, Start::traced}, BusyState{"Waiting", BusyWith::waiting},
            BusyState{"Flood", BusyWith::flood}, BusyState{"StalledTerminal", BusyWith::stalled_terminal},
            BusyState{"FullPipe", BusyWith::full_pipe}, BusyState{"Stopped", BusyWith::stopped},
            BusyState{"FloodResized", BusyWith::flood_resized},
            BusyState{"ResizedAfterFg", BusyWith::resized_after_fg},
            BusyState{"StoppedInAFloodTwice", BusyWith::stopped_in_flood_twice},
            BusyState{"StoppedByBg", BusyWith::stopped_by_bg},
            BusyState{"StoppedWithAPasteWaiting", BusyWith::stopped_with_paste_waiting},
            BusyState{"StoppedWhileStarting", BusyWith::stopped_at_start, Start::stopped_while_starting},
            BusyState{"WaitingStartedBlocked", BusyWith::waiting, Start::signals_blocked},
            BusyState{"FloodStartedBlocked", BusyWith::flood, Start::signals_blocked},
            BusyState{"ResizedAfterFgStartedBlocked", BusyWith::resized_after_fg, Start::signals_blocked},
            BusyState{"WaitingWithoutControllingTerminal", BusyWith::waiting, Start::no_controlling_terminal},
            BusyState{"WaitingWithOutputToAPipe", BusyWith::waiting, Start::output_to_pipe},
            BusyState{"WaitingVt100", BusyWith::waiting, Start::shell, "vt100"},
            BusyState{"GrownVt100", BusyWith::resized_growing, Start::shell, "vt100"}),
        testing::Values(EndingSignal{"Terminate", SIGTERM}, EndingSignal{"Hangup", SIGHUP},
                        EndingSignal{"Interrupt", SIGINT})),
    [](const testing::TestParamInfo<std::tuple<BusyState, EndingSignal>>& case_info) {
        return std::string(std::get<0>(case_info.param).name) + std::get<1>(case_info.param).name;
    });

// Of two ending signals sent back to back, the first decides, as it would for
// a program that left them their default actions. Where the launcher sends
// the second once the first is being taken, the second is the lower-numbered
// one, which the kernel would hand over first had both waited together.
class TwoEndingSignalsTest : public testing::TestWithParam<BusyState> {};

TEST_P(TwoEndingSignalsTest, TheFirstDecides) {
    const BusyState& busy = GetParam();
    const bool traced = busy.start == Start::traced;
    const int first = traced ? SIGTERM : SIGINT;
    const int second = traced ? SIGINT : SIGTERM;
    const TmuxSession session(options_for(busy, {first, second}));
    ASSERT_TRUE(bring_to(session, busy)) << busy.name;

    std::chrono::milliseconds took{};
    EXPECT_EQ(end_by(session, busy, {first, second}, &took), status_after_signal(first));
    EXPECT_EQ(session.terminal_modes_after(), session.terminal_modes_before());
}

INSTANTIATE_TEST_SUITE_P(States, TwoEndingSignalsTest,
                         testing::Values(BusyState{"Waiting", BusyWith::waiting},
                                         BusyState{"Flood", BusyWith::flood},
                                         BusyState{"FullPipe", BusyWith::full_pipe},
                                         BusyState{"InTheFirstHandler", BusyWith::starting, Start::traced}),
                         RowName{});

// A resize while the append trace waits for its reader interrupts the write;
// the write goes on, so the reader gets the whole trace once it reads.
TEST(HeldTrace, ArrivesWholeAfterAResize) {
    SessionOptions options;
    options.wrapper = {std::string(LAUNCH_PATH), "held-stderr"};
    const TmuxSession session(options);
    ASSERT_TRUE(bring_to(session, BusyState{"FullPipe", BusyWith::full_pipe}));

    session.resize(100, 30);
    session.write_session_file("drain", "");

    const std::string trace = append_trace({25, 23, 25, 0});
    EXPECT_EQ(session.wait_for_error_output(trace), trace);
    session.send_keys({"b"});
    Screen typed = startup_screen();
    typed.rows.emplace_back("     ab");
    typed.cursor_row = 3;
    typed.cursor_col = 7;
    EXPECT_EQ(session.wait_for_screen(typed), typed);
    session.send_keys({"Escape", "q"});
    EXPECT_EQ(session.wait_for_exit(), 0);
}

// The bottom-left cell is the gutter's: when the text reaches the window's
// last row, what the editor may put there to speed up refreshes must leave
// the gutter as it is.
struct BottomRowCase {
    const char* name;
    std::int32_t height;
    std::vector<std::string> keys;
    Screen expected;
};

void PrintTo(const BottomRowCase& param, std::ostream* out) { *out << param.name; }

class BottomRowTest : public testing::TestWithParam<BottomRowCase> {};

TEST_P(BottomRowTest, KeepsTheGutterOfTheLastRow) {
    const BottomRowCase& param = GetParam();
    SessionOptions options;
    options.height = param.height;
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    session.send_keys(param.keys);

    EXPECT_EQ(session.wait_for_screen(param.expected), param.expected);
}

[[nodiscard]] Screen appended_on_last_row() {
    Screen screen = startup_screen_with_byte(3, 0, 'a');
    screen.rows[0].insert(5, 1, 'x');
    return screen;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BottomRowTest,
    testing::Values(
        BottomRowCase{"ThirdLineOnTheLastRow", 3, {"i", "x"}, startup_screen_with_byte(0, 0, 'x')},
        BottomRowCase{
            "AppendedLineOnTheLastRow", 4, {"i", "x", "Down", "Down", "Down", "a"}, appended_on_last_row()}),
    RowName{});

}  // namespace
}  // namespace e2e
