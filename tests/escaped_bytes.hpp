// Bytes as C writes them, for the messages of failing tests.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

// Printable ASCII except the backslash stays; other bytes always take three octal digits, so byte
// 1 before a '2' gives \0012 and the digit stays separate.
[[nodiscard]] inline std::string escaped(std::string_view bytes) {
    std::string text;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7F && value != '\\') {
            text += byte;
        } else {
            // Backslash, three digits and the terminator.
            std::array<char, 5> octal{};
            static_cast<void>(std::snprintf(octal.data(), octal.size(), "\\%03o", value));
            text += octal.data();
        }
    }
    return text;
}
