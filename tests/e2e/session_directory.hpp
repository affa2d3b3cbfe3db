// The fresh temporary directory that a session lives in: the tmux socket,
// and the files that the launch script writes there (standard error, the
// exit status, the prompts, the terminal's modes). It goes, with all in it,
// when the session does.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

class SessionDirectory {
  public:
    SessionDirectory();
    ~SessionDirectory();
    SessionDirectory(const SessionDirectory&) = delete;
    SessionDirectory& operator=(const SessionDirectory&) = delete;
    SessionDirectory(SessionDirectory&&) = delete;
    SessionDirectory& operator=(SessionDirectory&&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // Whatever can be read of the file; empty while it does not exist.
    [[nodiscard]] std::string text(std::string_view name) const;
    void write(std::string_view name, std::string_view bytes) const;

  private:
    std::filesystem::path path_;
};

// The text's lines, each without its line feed.
[[nodiscard]] std::vector<std::string> split_lines(const std::string& text);

}  // namespace e2e
