/*
 * Builds the list of programs that take part in a run, each with its command line and the key
 * strings that drive it. The floor and the tme builds come from paths in the options, while vim
 * and nano are searched for on PATH and left out when absent.
 */
#include "programs.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace pty_bench {

std::optional<std::string> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    std::stringstream directories(path);
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(directory) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            // Symbolic links are resolved too, so the path names the real file and does not depend
            // on the working directory.
            return std::filesystem::canonical(candidate).string();
        }
    }
    return std::nullopt;
}

namespace {

// tme and its variants take the same keys.
[[nodiscard]] Program tme_build(std::string name, const std::string& path) {
    // A session changes directory before it executes the program, so a relative path would no
    // longer resolve there.
    Program program{std::move(name), {std::filesystem::absolute(path).string()}, "i", "\x1bq", "", ""};
    // One cursor-down for each sample line: three presses lead from the first line to the row
    // below the third.
    for (std::uint32_t line = 0; line < SAMPLE_LINE_COUNT; ++line) {
        program.append_row_keys += CURSOR_DOWN;
    }
    program.next_append_row_keys = CURSOR_DOWN;
    return program;
}

}  // namespace

std::vector<Program> programs(const Options& options) {
    std::vector<Program> result;
    result.push_back({"floor", {std::filesystem::absolute(options.floor).string()}, "", "\x1bq", "", ""});
    result.push_back(tme_build("tme", options.tme));
    for (const auto& [name, path] : options.variants) {
        result.push_back(tme_build(name, path));
    }
    if (const auto vim = find_on_path("vim")) {
        // Without vimrc, viminfo or swap file, the user's own setup does not affect the figures.
        // Escape leaves insert mode before the quit command is typed.
        result.push_back({"vim",
                          {*vim, "-u", "NONE", "-i", "NONE", "-N", "-n", "+set nu", "sample.txt"},
                          "i",
                          "\x1b:q!\r",
                          "",
                          ""});
    } else {
        static_cast<void>(std::fprintf(stderr, "vim is not installed; left out\n"));
    }
    if (const auto nano = find_on_path("nano")) {
        // nano has no insert mode to enter; Ctrl-X asks to quit and n declines to save.
        result.push_back({"nano", {*nano, "--ignorercfiles", "-l", "sample.txt"}, "", "\x18n", "", ""});
    } else {
        static_cast<void>(std::fprintf(stderr, "nano is not installed; left out\n"));
    }
    return result;
}

}  // namespace pty_bench
