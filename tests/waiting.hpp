// The one wait of the tests, unit and end-to-end alike: a condition polled
// until it holds or a deadline passes. No test sleeps a fixed time; every
// wait is this poll with a probe of its own.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

// Long enough for a loaded machine and a sanitizer build; only a failing test waits this long.
inline constexpr std::chrono::milliseconds DEFAULT_DEADLINE = std::chrono::seconds(20);

inline constexpr std::chrono::milliseconds POLL_INTERVAL{2};

// Polls until the condition holds; false when the deadline passed first.
[[nodiscard]] inline bool wait_until(const std::function<bool()>& condition,
                                     std::chrono::milliseconds deadline = DEFAULT_DEADLINE) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

// Reads the probe until `done` accepts what it read; what it read last, so
// that a failure can show it.
template <typename Probe, typename Done>
[[nodiscard]] auto wait_for(Probe probe, Done done, std::chrono::milliseconds deadline = DEFAULT_DEADLINE) {
    decltype(probe()) seen{};
    static_cast<void>(wait_until(
        [&] {
            seen = probe();
            return done(std::as_const(seen));
        },
        deadline));
    return seen;
}
