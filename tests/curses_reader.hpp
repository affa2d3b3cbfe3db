// The oracle of the key tests: curses' own wgetch reading keys from a pipe
// under a terminal description.
#pragma once

#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// A curses screen of a terminal description, set up as tme sets up its own
// (raw, no echo, keypad on), that reads keys from a pipe. Meta is on so
// that curses hands bytes over with all eight bits, as tme reads them.
class CursesReader {
  public:
    explicit CursesReader(const std::string& term) {
        if (pipe(pipe_.data()) != 0) return;
        // Never blocks on an empty pipe, not even when curses reads a mouse report.
        static_cast<void>(fcntl(pipe_[0], F_SETFL, O_NONBLOCK));
        input_ = fdopen(pipe_[0], "r");
        output_ = std::fopen("/dev/null", "w");
        if (input_ == nullptr || output_ == nullptr) return;
        screen_ = newterm(term.c_str(), output_, input_);
        if (screen_ == nullptr) return;
        raw();
        noecho();
        keypad(stdscr, TRUE);
        meta(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        // No wait for a second click after a mouse report: the comparison is
        // of what the bytes read as, never of when more comes.
        mouseinterval(0);
    }

    CursesReader(const CursesReader&) = delete;
    CursesReader& operator=(const CursesReader&) = delete;
    ~CursesReader() {
        if (screen_ != nullptr) {
            endwin();
            delscreen(screen_);
        }
        if (output_ != nullptr) static_cast<void>(std::fclose(output_));
        if (input_ != nullptr) {
            static_cast<void>(std::fclose(input_));
        } else if (pipe_[0] >= 0) {
            close(pipe_[0]);
        }
        if (pipe_[1] >= 0) close(pipe_[1]);
    }

    [[nodiscard]] bool ready() const { return screen_ != nullptr; }

    // The keys that wgetch reads from the bytes, all in the pipe before it
    // reads, until it finds no more.
    [[nodiscard]] std::vector<std::int32_t> keys_of(std::string_view bytes, int escape_delay) {
        set_escdelay(escape_delay);
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t count = write(pipe_[1], bytes.data() + written, bytes.size() - written);
            if (count <= 0) return {};
            written += static_cast<std::size_t>(count);
        }
        std::vector<std::int32_t> keys;
        // A bound on the keys, should curses ever hand over keys of its own.
        for (std::size_t read = 0; read <= bytes.size(); ++read) {
            const int key = wgetch(stdscr);
            if (key == ERR) break;
            keys.push_back(key);
        }
        return keys;
    }

  private:
    std::array<int, 2> pipe_ = {-1, -1};
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
    SCREEN* screen_ = nullptr;
};
