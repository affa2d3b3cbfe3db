// Random editing sessions, one after another for a while: keys, pastes,
// resizes, stops and continues, then an end at a random moment, by an ending
// signal or by "q". Each must end as asked (128 plus the signal's number, or
// 0), with the terminal's modes as before and no sanitizer report (the
// session checks that). Every session has a seed of its own, printed when it
// fails; TME_STRESS_SEED=N runs that one session again, TME_STRESS_SECONDS
// sets how long the run goes on (60 by default).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

constexpr std::int64_t DEFAULT_SECONDS = 60;
constexpr std::chrono::milliseconds ENDING_DEADLINE = 5s;
constexpr std::int64_t SHORT_PASTE = 3000;
constexpr std::int64_t LONG_PASTE = 100'000;

// No "q": it would end the session in normal mode before its planned end.
const std::vector<std::string> KEYS = {"i",  "Escape", "Up", "Down", "Left", "Right", "BSpace",
                                       "DC", "Home",   "a",  "b",    "x",    "Enter", "C-c"};
const std::vector<int> ENDING_SIGNALS = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM};

enum class Step : std::uint8_t { keys, paste, resize, stop_and_continue, count };

using Random = std::mt19937_64;

[[nodiscard]] std::int64_t pick(Random* random, std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(*random);
}

[[nodiscard]] std::optional<std::uint64_t> variable(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return std::stoull(text);
}

// What a session did, shown when it fails, so that a replay can be read along.
struct StepLog {
    std::vector<std::string> steps;

    StepLog() = default;
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;
    StepLog(StepLog&&) = delete;
    StepLog& operator=(StepLog&&) = delete;
    ~StepLog() {
        if (testing::Test::HasFailure()) {
            for (const std::string& step : steps) {
                std::cout << "  step: " << step << "\n";
            }
        }
    }
};

[[nodiscard]] const std::string& pick_key(Random* random) {
    return KEYS[static_cast<std::size_t>(pick(random, 0, static_cast<std::int64_t>(KEYS.size()) - 1))];
}

void send_random_keys(const TmuxSession& session, Random* random, StepLog* log) {
    std::vector<std::string> keys;
    std::string step = "keys";
    for (std::int64_t i = pick(random, 1, 30); i > 0; --i) {
        keys.push_back(pick_key(random));
        step += " " + keys.back();
    }
    log->steps.push_back(step);
    session.send_keys(keys);
}

// Pastes up to that many bytes; how many it pasted.
std::int64_t paste_random_text(const TmuxSession& session, Random* random, std::int64_t longest,
                               StepLog* log) {
    std::string text;
    for (std::int64_t i = pick(random, 1, longest); i > 0; --i) {
        text += static_cast<char>('a' + pick(random, 0, 15));  // a to p: no "q"
    }
    log->steps.push_back("paste of " + std::to_string(text.size()) + " bytes");
    session.paste(text);
    return static_cast<std::int64_t>(text.size());
}

// A stop in the middle of a paste hands the rest of it to the shell, which
// would take it for a command line; so a paste in the middle of a session is
// taken whole before the next step.
void paste_and_wait(const TmuxSession& session, Random* random, StepLog* log) {
    const std::int64_t before = session.program_read_bytes();
    const std::int64_t size = paste_random_text(session, random, SHORT_PASTE, log);
    ASSERT_TRUE(wait_until([&] { return session.program_read_bytes() >= before + size; }))
        << "the paste was not taken";
}

// Keys still on their way when a stop comes reach the shell once the editor
// has stopped, and the shell takes them for the start of the line that fg is
// typed on. So the stop waits until the editor has taken everything sent:
// nothing waits in the terminal, the editor waits for its next key, and its
// count of bytes read holds across a round trip to tmux, which by then has
// written all the keys that it was sent before.
void wait_until_keys_taken(const TmuxSession& session) {
    std::int64_t read_before = -1;
    ASSERT_TRUE(wait_until([&] {
        static_cast<void>(session.screen());
        const std::int64_t read = session.program_read_bytes();
        const bool taken = read == read_before && session.terminal_input_waiting() == 0 &&
                           session.program_waiting_without_timeout();
        read_before = read;
        return taken;
    })) << "the keys sent were not taken";
}

// Stops the job once it has taken its keys, waits until the kernel shows it
// stopped, and brings it back with fg.
void stop_and_continue(const TmuxSession& session) {
    wait_until_keys_taken(session);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    session.signal_job(SIGTSTP);
    ASSERT_TRUE(wait_until([&] { return session.program_state() == 'T'; })) << "never stopped";
    session.type_line("fg");
    ASSERT_TRUE(wait_until([&] {
        const std::optional<char> state = session.program_state();
        return (state == 'S' || state == 'R') && session.terminal_is_raw();
    })) << "never continued: state "
        << session.program_state().value_or('?') << ", terminal "
        << (session.terminal_is_raw() ? "raw" : "in line mode") << "\n"
        << testing::PrintToString(session.screen());
}

void run_session(std::uint64_t seed) {
    SCOPED_TRACE("TME_STRESS_SEED=" + std::to_string(seed));
    Random random(seed);
    SessionOptions options;
    options.launcher = Launcher::interactive_sh;
    options.record_terminal_modes = true;
    const TmuxSession session(options);
    StepLog steps;
    ASSERT_TRUE(at_startup_screen(session));

    for (std::int64_t step = pick(&random, 0, 12); step > 0; --step) {
        switch (static_cast<Step>(pick(&random, 0, static_cast<std::int64_t>(Step::count) - 1))) {
            case Step::keys:
                send_random_keys(session, &random, &steps);
                break;
            case Step::paste:
                paste_and_wait(session, &random, &steps);
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
                break;
            case Step::resize: {
                const auto width = static_cast<std::int32_t>(pick(&random, 10, 120));
                const auto height = static_cast<std::int32_t>(pick(&random, 3, 40));
                steps.steps.push_back("resize to " + std::to_string(width) + "x" + std::to_string(height));
                session.resize(width, height);
                break;
            }
            case Step::stop_and_continue:
                steps.steps.emplace_back("stop, then fg");
                stop_and_continue(session);
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
                break;
            case Step::count:
                break;
        }
    }

    // Often the end comes while a long paste is still being taken.
    if (pick(&random, 0, 1) == 0) {
        static_cast<void>(paste_random_text(session, &random, LONG_PASTE, &steps));
    }
    int expected = 0;
    if (pick(&random, 0, 3) == 0) {
        steps.steps.emplace_back("Escape q");
        session.send_keys({"Escape", "q"});
    } else {
        const int signal = ENDING_SIGNALS[static_cast<std::size_t>(
            pick(&random, 0, static_cast<std::int64_t>(ENDING_SIGNALS.size()) - 1))];
        expected = status_after_signal(signal);
        steps.steps.push_back("signal " + std::to_string(signal));
        session.signal_program(signal);
    }
    // A paste may still be going in; the end must not wait for it to run dry.
    EXPECT_EQ(session.wait_for_exit(ENDING_DEADLINE + (expected == 0 ? DEFAULT_DEADLINE : 0s)), expected);
    EXPECT_EQ(session.terminal_modes_after(), session.terminal_modes_before());
}

TEST(Stress, RandomSessionsEndAsAsked) {
    if (const std::optional<std::uint64_t> seed = variable("TME_STRESS_SEED"); seed.has_value()) {
        run_session(*seed);
        return;
    }
    const auto seconds = static_cast<std::int64_t>(variable("TME_STRESS_SECONDS").value_or(DEFAULT_SECONDS));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Random seeds(std::random_device{}());
    std::int64_t sessions = 0;
    while (std::chrono::steady_clock::now() < end && !HasFailure()) {
        run_session(seeds());
        ++sessions;
    }
    std::cout << "[ stress   ] " << sessions << " sessions in " << seconds << " s\n";
}

}  // namespace
}  // namespace e2e
