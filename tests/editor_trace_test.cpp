// The append trace on standard error: the whole length of a huge line, and
// a write that a handled signal interrupts.
#include "editor.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "proc_file.hpp"
#include "row_name.hpp"
#include "test_support.hpp"
#include "waiting.hpp"

namespace {

using row_name::PrintTo;

// Only the length is read for a size line, so a small buffer stands in for a huge line.
struct HugeLength {
    const char* name;
    std::uint32_t length;
    const char* size_line;
};

class EditorTraceSize : public EditorScreen, public ::testing::WithParamInterface<HugeLength> {};

TEST_P(EditorTraceSize, ShowsTheWholeLength) {
    const HugeLength& c = GetParam();
    char buffer[4] = {'a', 'b', '\0', '\0'};
    auto* lines = static_cast<DynStr*>(std::malloc(sizeof(DynStr)));
    ASSERT_NE(lines, nullptr);
    lines[0] = DynStr{c.length, 2, buffer};
    Editor huge{1, 1, 0, true, lines};
    const std::string trace = captured(stderr, [&] { addchar(&huge, 'x'); });
    EXPECT_EQ(trace, std::string("buffer full\n") + c.size_line + "\nsize: 0\nok!");
    ASSERT_EQ(huge.line_count, 2U);
    static_cast<void>(str_dealloc(&huge.lines[1]));
    std::free(huge.lines);
}

INSTANTIATE_TEST_SUITE_P(Lengths, EditorTraceSize,
                         ::testing::Values(HugeLength{"OneDigit", 9, "size: 9"},
                                           HugeLength{"SevenDigits", 9'999'999, "size: 9999999"},
                                           HugeLength{"EightDigits", 10'000'000, "size: 10000000"},
                                           HugeLength{"Longest", STR_MAX_LEN, "size: 2147483647"}),
                         RowName{});

// Counts the signals that interrupt the trace's write; nothing else is safe in a handler.
std::atomic<int> interruptions_taken{0};

void count_interruption(int /*signal*/) { interruptions_taken.fetch_add(1); }

// Write calls a thread has finished, when it is blocked in one now.
[[nodiscard]] std::optional<std::int64_t> writes_done_while_blocked_in_write(pid_t thread) {
    const std::string task = "self/task/" + std::to_string(thread);
    const std::optional<proc_file::BlockedCall> call =
        proc_file::blocked_call(proc_file::read_text(proc_file::path_of(task, "syscall")));
    if (!call.has_value() || call->number != SYS_write) {
        return std::nullopt;
    }
    return proc_file::number(task, "io", "syscw");
}

// The pipe that stands for standard error is filled but for `room` bytes
// before an append writes a trace longer than the pipe holds; a handled
// signal then interrupts the blocked write `signals` times.
struct InterruptedTrace {
    const char* name;
    int room;
    int signals;
};

class EditorTraceWrite : public EditorScreen, public ::testing::WithParamInterface<InterruptedTrace> {};

TEST_P(EditorTraceWrite, ResumesAfterAHandledSignal) {
    const InterruptedTrace& c = GetParam();
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe2(ends.data(), O_CLOEXEC), 0);
    static_cast<void>(fcntl(ends[1], F_SETPIPE_SZ, 4096));
    const int pipe_size = fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(pipe_size, c.room);
    const std::string filling(static_cast<std::size_t>(pipe_size - c.room), 'f');
    ASSERT_EQ(write(ends[1], filling.data(), filling.size()), static_cast<ssize_t>(filling.size()));

    std::string text;
    std::string expected = "buffer full\n";
    const int line_total = pipe_size / 8 + 100;  // "size: 2\n" per line
    for (int i = 0; i < line_total; ++i) {
        text += "ab\n";
        expected += "size: 2\n";
    }
    expected += "size: 0\nok!";
    build(text.c_str());
    editor.row = editor.line_count;

    struct sigaction interrupt = {};
    interrupt.sa_handler = count_interruption;  // no SA_RESTART: the write fails with EINTR
    struct sigaction saved = {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &saved), 0);
    interruptions_taken = 0;
    std::fflush(stderr);
    const int saved_stderr = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);

    std::atomic<pid_t> writer_id{0};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        writer_id = gettid();
        addchar(&editor, 'x');
        written = true;
    });
    ASSERT_TRUE(wait_until([&] { return writer_id != 0; }));
    std::int64_t writes_seen = -1;
    for (int taken = 0; taken < c.signals; ++taken) {
        // Each signal goes to a write that blocks anew, and only once it blocks.
        const bool blocked = wait_until([&] {
            const std::optional<std::int64_t> done = writes_done_while_blocked_in_write(writer_id);
            return written || (done.has_value() && *done > writes_seen);
        });
        if (!blocked || written) break;
        writes_seen = *writes_done_while_blocked_in_write(writer_id);
        pthread_kill(writer.native_handle(), SIGUSR1);
        ASSERT_TRUE(wait_until([&] { return interruptions_taken > taken; }));
    }

    std::string arrived;
    const bool all_arrived = wait_until([&] {
        std::array<char, 4096> chunk{};
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        const ssize_t count = read(ends[0], chunk.data(), chunk.size());
        if (count > 0) arrived.append(chunk.data(), static_cast<std::size_t>(count));
        return arrived.size() >= filling.size() + expected.size() || (written && count <= 0);
    });
    writer.join();
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    sigaction(SIGUSR1, &saved, nullptr);
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(all_arrived);
    EXPECT_EQ(interruptions_taken, c.signals);
    EXPECT_EQ(arrived.size(), filling.size() + expected.size());
    EXPECT_TRUE(arrived == filling + expected) << "the trace arrived other than whole";
    EXPECT_EQ(editor.line_count, static_cast<std::uint32_t>(line_total + 1));
}

INSTANTIATE_TEST_SUITE_P(Signals, EditorTraceWrite,
                         ::testing::Values(InterruptedTrace{"FailsTheFirstWrite", 0, 1},
                                           InterruptedTrace{"CutsAWriteShortThenFailsTheNext", 1000, 2},
                                           InterruptedTrace{"FailsWriteAfterWrite", 0, 3}),
                         RowName{});

}  // namespace
