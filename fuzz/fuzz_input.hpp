// Reading a fuzzer's input as a stream of small decisions, and reporting a
// divergence as a crash so that libFuzzer keeps the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool empty() const { return next_ == bytes_.size(); }

    // Past the end every byte reads as 0, so a short input is still a whole program.
    [[nodiscard]] std::uint8_t byte() { return empty() ? std::uint8_t{0} : bytes_[next_++]; }

    [[nodiscard]] std::string text(std::size_t count) {
        std::string out;
        while (out.size() < count && !empty()) {
            out.push_back(static_cast<char>(byte()));
        }
        return out;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

// The report goes to the given stream so that it stays visible while the
// code under test has its standard error pointed elsewhere.
[[noreturn]] inline void fail(std::FILE* report, const std::string& what) {
    static_cast<void>(std::fprintf(report, "divergence: %s\n", what.c_str()));
    static_cast<void>(std::fflush(report));
    std::abort();
}
