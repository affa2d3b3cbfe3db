#include "key_capabilities.hpp"

#include <curses.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Last: its capability macros would clash with names of the headers above.
#include <term.h>

std::string capability_bytes(const char* name) {
    const char* text = tigetstr(name);
    if (text == nullptr || reinterpret_cast<std::intptr_t>(text) == -1) return {};
    std::string sent(text);
    for (char& byte : sent) {
        if (static_cast<unsigned char>(byte) == 0x80) byte = '\0';
    }
    return sent;
}

std::vector<KeyCapability> key_capabilities_of_terminal() {
    std::vector<KeyCapability> keys;
    const auto add = [&keys](const char* name, bool extended) {
        if (name[0] != 'k') return;
        std::string bytes = capability_bytes(name);
        if (!bytes.empty()) keys.push_back({name, std::move(bytes), extended});
    };
    for (std::size_t i = 0; strnames[i] != nullptr; ++i) add(strnames[i], false);
    // Read-only, as term.h allows: the extended names come after the
    // extended booleans' and numbers'.
    const TERMTYPE& type = cur_term->type;
    const std::size_t first = std::size_t{type.ext_Booleans} + type.ext_Numbers;
    for (std::size_t i = 0; i < type.ext_Strings; ++i) add(type.ext_Names[first + i], true);
    return keys;
}
