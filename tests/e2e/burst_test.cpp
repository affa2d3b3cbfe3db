// A burst of keys leaves the screen that the same keys leave one by one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../cursor_model.hpp"
#include "../waiting.hpp"
#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

// Keys that each change the screen, so that a key-by-key run can wait for
// every one. A model of the line lengths and the cursor picks the keys and
// tells where each leaves the cursor; the screens come from the program.
class BurstScript {
  public:
    static constexpr std::size_t MAX_LINE_LENGTH = 50;
    static constexpr std::size_t MAX_LINES = 12;

    struct Key {
        std::string bytes;
        // Where the cursor is shown once the key has been taken.
        std::int32_t cursor_row;
        std::int32_t cursor_col;
    };

    [[nodiscard]] std::vector<Key> keys(std::size_t byte_count) {
        std::minstd_rand random(20240611);
        std::vector<Key> keys;
        std::size_t bytes = 0;
        while (bytes < byte_count) {
            std::string key = next_key(random);
            if (!key.empty()) {
                bytes += key.size();
                keys.push_back({std::move(key), static_cast<std::int32_t>(cursor_.row),
                                static_cast<std::int32_t>(cursor_.col) + 5});
            }
        }
        return keys;
    }

  private:
    [[nodiscard]] std::size_t line_count() const { return lengths_.size(); }
    [[nodiscard]] std::size_t length(std::size_t row) const { return row < line_count() ? lengths_[row] : 0; }

    // The cursor's step by the rules that the fuzzer's model follows too.
    void step(int dx, int dy) {
        cursor_.step(dx, dy, line_count(), [this](std::size_t row) { return length(row); });
    }

    // An empty string when the drawn key would change nothing visible.
    [[nodiscard]] std::string next_key(std::minstd_rand& random) {
        const std::size_t row = cursor_.row;
        const bool at_start = row == 0 && cursor_.col == 0;
        const bool on_append_row = row == line_count();
        switch (random() % 8) {
            case 0:
            case 1:
            case 2: {
                if (on_append_row ? line_count() >= MAX_LINES : length(row) >= MAX_LINE_LENGTH) {
                    return "";
                }
                if (on_append_row) {
                    lengths_.push_back(0);
                }
                ++lengths_[row];
                ++cursor_.col;
                return std::string(1, static_cast<char>('a' + random() % 26));
            }
            case 3:
                if (on_append_row) {
                    return "";
                }
                step(1, 0);
                return "\033OC";
            case 4:
                if (at_start) {
                    return "";
                }
                step(-1, 0);
                return "\033OD";
            case 5:
                if (row == 0) {
                    return "";
                }
                step(0, -1);
                return "\033OA";
            case 6:
                if (on_append_row) {
                    return "";
                }
                step(0, 1);
                return "\033OB";
            default:
                if (at_start && length(0) == 0) {
                    return "";
                }
                step(-1, 0);
                if (cursor_.col < length(cursor_.row)) {
                    --lengths_[cursor_.row];
                }
                return "\177";
        }
    }

    std::vector<std::size_t> lengths_ = {25, 23, 25};
    CursorModel cursor_;
};

// The keys' bytes cut into the parts that tmux takes in one command, each
// cut between two keys: a sequence split across two sends could be read as
// Escape and more, should the editor's wait for its rest run out between them.
[[nodiscard]] std::vector<std::string> sends_of(const std::vector<BurstScript::Key>& keys) {
    std::vector<std::string> sends(1);
    for (const BurstScript::Key& key : keys) {
        if (sends.back().size() + key.bytes.size() > MAX_BYTES_PER_SEND) {
            sends.emplace_back();
        }
        sends.back() += key.bytes;
    }
    return sends;
}

TEST(Burst, LeavesTheSameScreenAsTheSameKeysOneByOne) {
    const std::vector<BurstScript::Key> keys = BurstScript().keys(2000);

    const TmuxSession burst_session;
    const TmuxSession steady_session;
    ASSERT_TRUE(at_startup_screen(burst_session));
    ASSERT_TRUE(at_startup_screen(steady_session));
    // Back to back, with no wait between them: the editor finds far more
    // than one key waiting at each read.
    burst_session.send_keys({"i"});
    for (const std::string& send : sends_of(keys)) {
        burst_session.send_bytes(send);
    }

    steady_session.send_keys({"i"});
    Screen before = steady_session.screen();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        steady_session.send_bytes(keys[i].bytes);
        Screen seen;
        ASSERT_TRUE(wait_until([&] {
            seen = steady_session.screen();
            return seen != before && seen.cursor_row == keys[i].cursor_row &&
                   seen.cursor_col == keys[i].cursor_col;
        })) << "key "
            << i << " was not taken as expected: " << testing::PrintToString(seen);
        before = seen;
    }

    // Both converge on their final screens; only a different outcome keeps them apart.
    Screen steady;
    Screen bursted;
    const bool same = wait_until([&] {
        steady = steady_session.screen();
        bursted = burst_session.screen();
        return steady == bursted && steady.cursor_row == keys.back().cursor_row &&
               steady.cursor_col == keys.back().cursor_col;
    });
    EXPECT_TRUE(same) << "one by one: " << testing::PrintToString(steady)
                      << "\nburst: " << testing::PrintToString(bursted);
    EXPECT_EQ(burst_session.error_output(), steady_session.error_output());
}

}  // namespace
}  // namespace e2e
