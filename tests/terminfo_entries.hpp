// The terminal descriptions installed on this machine, for tests that go
// through every one of them.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Each terminal description installed, once: aliases are links to one file.
[[nodiscard]] inline std::vector<std::string> terminfo_entries() {
    std::vector<std::string> names;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const char* root : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            struct stat file = {};
            if (it->is_regular_file() && stat(it->path().c_str(), &file) == 0 &&
                seen.insert({file.st_dev, file.st_ino}).second) {
                names.push_back(it->path().filename().string());
            }
        }
    }
    return names;
}
