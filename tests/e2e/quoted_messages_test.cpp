// The messages that README.md and the manual quote are the program's own:
// each ending that prints a message is brought about, and what the program
// printed is what the pages must quote, word for word, or up to a closing
// "..." that stands for the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tme_screens.hpp"
#include "tmux_session.hpp"

namespace e2e {
namespace {

constexpr bool PROGRAM_SANITIZED = TME_E2E_SANITIZED;
constexpr std::string_view SOURCE_DIR = TME_E2E_SOURCE_DIR;
constexpr std::string_view MESSAGE_PREFIX = "tme: ";

// The last line that the session's program wrote to standard error.
std::string last_error_line(const TmuxSession& session) {
    std::string errors = session.error_output();
    if (errors.ends_with('\n')) {
        errors.pop_back();
    }
    return errors.substr(errors.rfind('\n') + 1);
}

std::string message_when_input_ends() {
    SessionOptions options;
    options.stdin_path = "/dev/null";
    const TmuxSession session(options);
    static_cast<void>(session.wait_for_exit());
    return last_error_line(session);
}

std::string message_when_the_terminal_cannot_move_the_cursor() {
    SessionOptions options;
    options.term = "dumb";
    const TmuxSession session(options);
    static_cast<void>(session.wait_for_exit());
    return last_error_line(session);
}

std::string message_when_the_window_is_too_large() {
    SessionOptions options;
    options.wrapper = {"env", "LINES=40000"};
    const TmuxSession session(options);
    static_cast<void>(session.wait_for_exit());
    return last_error_line(session);
}

// Memory runs out in a paste into an address space limited once the editor
// runs; under the sanitizers their own limit on resident memory stands in.
std::string message_when_memory_runs_out() {
    SessionOptions options;
    options.extra_asan_options = "allocator_may_return_null=1:soft_rss_limit_mb=200";
    const TmuxSession session(options);
    if (!at_startup_screen(session)) {
        return "";
    }
    if (!PROGRAM_SANITIZED) {
        session.limit_address_space(1024);
    }
    session.send_keys({"i"});
    session.paste(std::string(std::size_t{4} * 1024 * 1024, 'a'));
    static_cast<void>(session.wait_for_exit());
    return last_error_line(session);
}

// Every message that the program prints, as it printed it.
const std::vector<std::string>& printed_messages() {
    static const std::vector<std::string> messages = {
        message_when_input_ends(), message_when_the_terminal_cannot_move_the_cursor(),
        message_when_the_window_is_too_large(), message_when_memory_runs_out()};
    return messages;
}

std::string file_text(std::string_view relative_path) {
    const std::ifstream file(std::string(SOURCE_DIR) + "/" + std::string(relative_path));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Lines joined, so that a quote broken over two lines reads as one.
std::string with_lines_joined(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return std::regex_replace(text, std::regex(" +"), " ");
}

// The manual's escapes that a quoted message may hold, as the reader sees them.
std::string without_roff_escapes(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\\(aq)"), "'");
    return std::regex_replace(text, std::regex(R"(\\&)"), "");
}

// The quotes in a page that begin as the program's messages do.
std::vector<std::string> quotes_of(const std::string& text, const std::regex& quote) {
    std::vector<std::string> quotes;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), quote); match != std::sregex_iterator();
         ++match) {
        quotes.push_back(without_roff_escapes((*match)[1].str()));
    }
    return quotes;
}

// A quote gives the message whole, or its start followed by "...".
bool quotes_message(std::string_view quote, std::string_view message) {
    constexpr std::string_view ELLIPSIS = "...";
    if (quote.ends_with(ELLIPSIS)) {
        quote.remove_suffix(ELLIPSIS.size());
        return quote.size() > MESSAGE_PREFIX.size() && message.starts_with(quote);
    }
    return quote == message;
}

struct Page {
    const char* path;
    const char* quote;  // a pattern whose first group is one quote
};

constexpr std::array<Page, 2> PAGES = {
    Page{"README.md", "`(tme: [^`]*)`"},
    Page{"man/tme.1", "\"(tme: [^\"]*)\""},
};

TEST(QuotedMessages, EveryMessageThatThePagesQuoteIsOneThatTmePrints) {
    const std::vector<std::string>& messages = printed_messages();
    for (const std::string& message : messages) {
        ASSERT_TRUE(message.starts_with(MESSAGE_PREFIX)) << "an ending printed no message: " << message;
    }
    for (const Page& page : PAGES) {
        SCOPED_TRACE(page.path);
        const std::string text = with_lines_joined(file_text(page.path));
        ASSERT_FALSE(text.empty()) << "cannot read " << SOURCE_DIR << "/" << page.path;
        const std::vector<std::string> quotes = quotes_of(text, std::regex(page.quote));
        for (const std::string& quote : quotes) {
            EXPECT_TRUE(std::ranges::any_of(
                messages, [&](const std::string& message) { return quotes_message(quote, message); }))
                << page.path << " quotes \"" << quote << "\", which tme does not print";
        }
        for (const std::string& message : messages) {
            EXPECT_TRUE(std::ranges::any_of(
                quotes, [&](const std::string& quote) { return quotes_message(quote, message); }))
                << page.path << " does not quote \"" << message << "\"";
        }
    }
}

}  // namespace
}  // namespace e2e
