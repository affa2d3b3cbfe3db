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

// An editor that a user would pick instead, run with no user configuration
// (its home and XDG directories are empty, and the flags skip what rc files
// a flag can skip) on the sample file: its keys from the first frame into
// typing text, and from typing text to its end without saving.
struct Peer {
    std::string_view name;
    std::string_view command;
    std::vector<std::string> flags;
    std::string enter_keys;
    std::string quit_keys;
};

[[nodiscard]] const std::vector<Peer>& peers() {
    static const std::vector<Peer> table = {
        {"vim", "vim", {"-u", "NONE", "-i", "NONE", "-N", "-n", "+set nu"}, "i", "\x1b:q!\r"},
        {"nano", "nano", {"--ignorercfiles", "-l"}, "", "\x18n"},
        {"mg", "mg", {"-n"}, "", "\x18\x03nyes\r"},
        // dte takes a burst read at once as pasted text, its quit key too.
        {"dte", "dte", {"-R", "-H"}, "", "\xff\x11y"},
        {"ne", "ne", {"--no-config"}, "", "\x11y"},
        {"nvi", "nvi", {}, "i", "\x1b:q!\r"},
        {"kak", "kak", {"-n"}, "i", "\x1b\xff:q!\r"},
        {"micro", "micro", {}, "", "\x11n"},
        {"e3", "e3", {}, "", "\x0bq"},
        {"joe", "joe", {}, "", "\x03y"},
        {"zile", "zile", {"-q"}, "", "\x18\x03nyes\r"},
        {"jed", "jed", {"-n"}, "", "\x18\x03n"},
    };
    return table;
}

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
    for (const Peer& peer : peers()) {
        const std::optional<std::string> path = find_on_path(peer.command);
        if (!path) {
            static_cast<void>(std::fprintf(stderr, "%s is not installed; left out\n", peer.name.data()));
            continue;
        }
        Program program{std::string(peer.name), {*path}, peer.enter_keys, peer.quit_keys, "", "", true};
        program.argv.insert(program.argv.end(), peer.flags.begin(), peer.flags.end());
        program.argv.emplace_back("sample.txt");
        result.push_back(std::move(program));
    }
    return result;
}

}  // namespace pty_bench
