// The key capabilities of curses' current terminal description, read from
// the description itself: the standard ones and the extended ones whose
// names begin with k, which ncurses also reads as keys.
#pragma once

#include <string>
#include <vector>

struct KeyCapability {
    std::string name;
    std::string bytes;  // as the terminal sends them: terminfo's \200 is a NUL
    bool extended;      // a user-defined capability (infocmp -x shows them)
};

// Every key capability that the description gives a value, standard ones
// first, each in the description's order.
[[nodiscard]] std::vector<KeyCapability> key_capabilities_of_terminal();

// The value of a string capability of the description, as sent; empty if absent.
[[nodiscard]] std::string capability_bytes(const char* name);
