// The kernel's files under /proc, read and parsed in one place for the unit
// tests, the end-to-end driver and its launcher, and the benchmarks. A file
// that is missing, or whose process has gone, reads as what could be read
// and parses as nothing, so that a caller asks again or gives up.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace proc_file {

// Whatever can be read of a file.
[[nodiscard]] inline std::string read_text(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t count = read(fd, chunk.data(), chunk.size());
        if (count > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return text;
}

// /proc/PROCESS/FILE, where PROCESS is a pid, "self" or "self/task/TID".
[[nodiscard]] inline std::string path_of(std::string_view process, std::string_view file) {
    return "/proc/" + std::string(process) + "/" + std::string(file);
}

[[nodiscard]] inline std::string path_of(pid_t process, std::string_view file) {
    return path_of(std::to_string(process), file);
}

// The number at the start of the text, after blanks (and a "0x" in base 16);
// nothing when none is there.
template <typename Number = std::int64_t>
[[nodiscard]] std::optional<Number> leading_number(std::string_view text, int base = 10) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(start);
    if (base == 16 && text.starts_with("0x")) {
        text.remove_prefix(2);
    }
    Number number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return number;
}

// The number after "KEY:" at the start of a line, as in status ("VmHWM"), io
// ("syscw") and fdinfo ("flags", in octal); nothing when no line has the key.
[[nodiscard]] inline std::optional<std::int64_t> keyed_number(std::string_view text, std::string_view key,
                                                              int base = 10) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            return leading_number(line.substr(key.size() + 1), base);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// KEY's number in /proc/PROCESS/FILE.
[[nodiscard]] inline std::optional<std::int64_t> number(std::string_view process, std::string_view file,
                                                        std::string_view key) {
    return keyed_number(read_text(path_of(process, file)), key);
}

// The blank-separated words of a text.
[[nodiscard]] inline std::vector<std::string> words(std::string_view text, char blank = ' ') {
    std::vector<std::string> found;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(std::string{blank, '\n'});
        if (start == std::string_view::npos) {
            break;
        }
        text.remove_prefix(start);
        const std::size_t end = text.find_first_of(std::string{blank, '\n'});
        found.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return found;
}

// /proc/PID/stat: the fields after the command name, which may hold blanks
// and parentheses of its own; none when the file could not be read.
[[nodiscard]] inline std::vector<std::string> stat_fields(std::string_view text) {
    const std::size_t name_end = text.rfind(')');
    return name_end == std::string_view::npos ? std::vector<std::string>() : words(text.substr(name_end + 1));
}

// Indices in stat_fields: the state ('R' running, 'S' asleep, 'T' stopped,
// 'Z' ended), the process group, its terminal's foreground group, and the
// start time, which with the number names one process for good.
inline constexpr std::size_t STATE_FIELD = 0;
inline constexpr std::size_t GROUP_FIELD = 2;
inline constexpr std::size_t FOREGROUND_GROUP_FIELD = 5;
inline constexpr std::size_t START_TIME_FIELD = 19;

// /proc/PID/syscall of a process that is blocked: the number of the call it
// waits in and its words in hex (the call's arguments, then its stack
// pointer and program counter), or -1 and the two pointers when it waits
// outside a call. The number is the platform's own (SYS_write is 1 on
// x86-64, 4 on i386, 64 on arm64).
struct BlockedCall {
    std::int64_t number = -1;
    std::vector<std::uint64_t> words;
};

// Nothing for a process that runs ("running"), or a file that could not be read.
[[nodiscard]] inline std::optional<BlockedCall> blocked_call(std::string_view text) {
    const std::vector<std::string> fields = words(text);
    if (fields.empty()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> number = leading_number(fields[0]);
    if (!number.has_value()) {
        return std::nullopt;
    }
    BlockedCall call{*number, {}};
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::optional<std::uint64_t> word = leading_number<std::uint64_t>(fields[i], 16);
        if (!word.has_value()) {
            return std::nullopt;
        }
        call.words.push_back(*word);
    }
    return call;
}

}  // namespace proc_file
