// A parameterised table's rows by their names: each row's `name` becomes its
// test's name and what a failure prints of it, so that a test reads as the
// case it checks and is named the same in every build.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

// A test's name may hold letters, digits and underscores: a terminal's
// name, "xterm-256color", becomes "xterm_256color".
[[nodiscard]] inline std::string test_name_of(std::string text) {
    std::replace(text.begin(), text.end(), '-', '_');
    return text;
}

struct RowName {
    template <typename Case>
    [[nodiscard]] std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

namespace row_name {

template <typename Row, typename = void>
inline constexpr bool HAS_NAME = false;

template <typename Row>
inline constexpr bool HAS_NAME<Row, std::void_t<decltype(std::declval<const Row&>().name)>> = true;

template <typename Row>
concept NamedRow = HAS_NAME<Row>;

// GoogleTest finds a printer by the row's own namespace, so each file of
// tables brings this one in with `using row_name::PrintTo;`. Constrained, it
// wins over GoogleTest's own template, which prints the row's bytes.
template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

}  // namespace row_name
