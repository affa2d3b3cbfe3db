// A process's figures as the kernel counts them in its files under /proc,
// for both benchmark programs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

// The number after `key`, colon included ("VmHWM:" in status, "syscw:" in
// io), in /proc/PROCESS/FILE, where PROCESS is a pid or "self"; nothing when
// the file or the key is missing, as for a process that is gone.
[[nodiscard]] inline std::optional<std::int64_t> proc_number(std::string_view process, std::string_view file,
                                                             std::string_view key) {
    std::ifstream lines("/proc/" + std::string(process) + "/" + std::string(file));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtoll(line.c_str() + key.size(), nullptr, 10);
        }
    }
    return std::nullopt;
}
