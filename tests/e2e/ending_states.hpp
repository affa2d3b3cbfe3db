// The states an ending signal finds the editor in: what it is busy with, how
// it was started, and the steps that bring it there and end it.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "../row_name.hpp"
#include "session_options.hpp"
#include "tmux_session.hpp"

namespace e2e {

using row_name::PrintTo;

struct EndingSignal {
    const char* name;
    int number;
};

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

// How a session starts the program for the state, the launcher sending it
// `signals` where the state is reached by a trace.
[[nodiscard]] SessionOptions options_for(const BusyState& busy, std::initializer_list<int> signals);

// The window's height once the editor is in the state.
[[nodiscard]] std::int32_t height_in(BusyWith state);

// Brings the editor into the state; false when it did not get there.
[[nodiscard]] bool bring_to(const TmuxSession& session, const BusyState& busy);

// Sends the signals as kill(1) would, in this order, and waits for the end:
// the exit status, or nullopt when the program outlived the deadline.
[[nodiscard]] std::optional<int> end_by(const TmuxSession& session, const BusyState& busy,
                                        std::initializer_list<int> signals, std::chrono::milliseconds* took);

}  // namespace e2e
