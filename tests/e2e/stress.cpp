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
constexpr int SIGNAL_STATUS_BASE = 128;
constexpr std::chrono::milliseconds ENDING_DEADLINE = 5s;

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

void send_random_keys(const TmuxSession& session, Random* random) {
    std::vector<std::string> keys;
    for (std::int64_t i = pick(random, 1, 30); i > 0; --i) {
        keys.push_back(
            KEYS[static_cast<std::size_t>(pick(random, 0, static_cast<std::int64_t>(KEYS.size()) - 1))]);
    }
    session.send_keys(keys);
}

void paste_random_text(const TmuxSession& session, Random* random) {
    std::string text;
    for (std::int64_t i = pick(random, 1, 20000); i > 0; --i) {
        text += static_cast<char>('a' + pick(random, 0, 15));  // a to p: no "q"
    }
    session.paste(text);
}

// Stops the job, waits until the kernel shows it stopped, and brings it back with fg.
void stop_and_continue(const TmuxSession& session) {
    session.signal_job(SIGTSTP);
    ASSERT_TRUE(TmuxSession::wait_until([&] { return session.program_state() == 'T'; })) << "never stopped";
    session.type_line("fg");
    ASSERT_TRUE(TmuxSession::wait_until([&] {
        const std::optional<char> state = session.program_state();
        return (state == 'S' || state == 'R') && session.terminal_is_raw();
    })) << "never continued";
}

void run_session(std::uint64_t seed) {
    SCOPED_TRACE("TME_STRESS_SEED=" + std::to_string(seed));
    Random random(seed);
    SessionOptions options;
    options.launcher = Launcher::interactive_sh;
    options.record_terminal_modes = true;
    const TmuxSession session(options);
    ASSERT_EQ(session.wait_for_screen(startup_screen()), startup_screen());

    for (std::int64_t step = pick(&random, 0, 12); step > 0; --step) {
        switch (static_cast<Step>(pick(&random, 0, static_cast<std::int64_t>(Step::count) - 1))) {
            case Step::keys:
                send_random_keys(session, &random);
                break;
            case Step::paste:
                paste_random_text(session, &random);
                break;
            case Step::resize:
                session.resize(static_cast<std::int32_t>(pick(&random, 10, 120)),
                               static_cast<std::int32_t>(pick(&random, 3, 40)));
                break;
            case Step::stop_and_continue:
                stop_and_continue(session);
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
                break;
            case Step::count:
                break;
        }
    }

    int expected = 0;
    if (pick(&random, 0, 3) == 0) {
        session.send_keys({"Escape", "q"});
    } else {
        const int signal = ENDING_SIGNALS[static_cast<std::size_t>(
            pick(&random, 0, static_cast<std::int64_t>(ENDING_SIGNALS.size()) - 1))];
        expected = SIGNAL_STATUS_BASE + signal;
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
