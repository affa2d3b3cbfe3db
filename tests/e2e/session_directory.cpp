/*
 * Ties a temporary directory to an object's lifetime and reads and writes files in it by name. The
 * constructor creates it, and the destructor removes the whole tree.
 */
#include "session_directory.hpp"

#include <cstdlib>
#include <fstream>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "../proc_file.hpp"

namespace e2e {
namespace {

[[nodiscard]] std::filesystem::path make_temp_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tme-e2e-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so the pattern itself becomes the path returned.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

}  // namespace

SessionDirectory::SessionDirectory() : path_(make_temp_directory()) {}

SessionDirectory::~SessionDirectory() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the test run.
    std::filesystem::remove_all(path_, ignored);
}

std::string SessionDirectory::text(std::string_view name) const {
    return proc_file::read_text((path_ / name).string());
}

// Replaces earlier content. The name must be relative, since joining an absolute one would discard
// the directory.
void SessionDirectory::write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// "0\n130\n" gives two lines, and so does "0\n13": an unfinished last line counts. Empty text
// gives none.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace e2e
