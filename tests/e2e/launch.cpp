// Starts a program in its place, with its terminal or streams left as an
// earlier program might have left them:
//   launch nonblocking-input PROGRAM...  standard input's open file non-blocking
//   launch closed-pipe-stderr PROGRAM... standard error a pipe that nobody reads
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <span>
#include <string_view>

namespace {

[[nodiscard]] bool make_input_nonblocking() {
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    return flags >= 0 && fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
}

[[nodiscard]] bool send_stderr_to_closed_pipe() {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
        return false;
    }
    close(ends[0]);
    const bool moved = dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
    close(ends[1]);
    return moved;
}

}  // namespace

int main(int argc, char** argv) {
    const std::span arguments(argv, static_cast<std::size_t>(argc));
    if (arguments.size() < 3) {
        std::fputs("usage: launch nonblocking-input|closed-pipe-stderr PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const std::string_view mode = arguments[1];
    const bool prepared = mode == "nonblocking-input"    ? make_input_nonblocking()
                          : mode == "closed-pipe-stderr" ? send_stderr_to_closed_pipe()
                                                         : false;
    if (!prepared) {
        std::perror(mode.data());
        return 2;
    }
    execv(arguments[2], &arguments[2]);
    std::perror(arguments[2]);
    return 2;
}
