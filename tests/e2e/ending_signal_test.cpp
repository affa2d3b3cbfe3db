// An ending signal gives the terminal back and ends the editor by that
// signal, whatever it finds the editor busy with and however it was started;
// of two, the first decides.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>

#include "../row_name.hpp"
#include "ending_states.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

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

}  // namespace
}  // namespace e2e
