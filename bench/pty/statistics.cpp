/*
 * Reduces samples to the numbers the report prints; an empty set gives NaN, which format_number
 * shows as a dash.
 */
#include "statistics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace pty_bench {

// Interpolates between the two nearest samples: for 1, 2, 3, 4 and q = 0.25 the position is 0.75,
// giving 1 * 0.25 + 2 * 0.75 = 1.75. Values are sorted in a copy; q must lie in 0 to 1.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    const double position = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    // At q = 1 there is no sample above the last.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double weight = position - static_cast<double>(below);
    return values[below] * (1.0 - weight) + values[above] * weight;
}

std::string format_number(double value) {
    std::array<char, 32> text{};
    if (std::isnan(value)) {
        return "-";
    }
    // No more decimals than three significant digits need.
    const double magnitude = std::fabs(value);
    // Thus 123.4 prints as 123, 12.34 as 12.3.
    const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.*f", decimals, value));
    return text.data();
}

Summary median_summary(const std::vector<double>& values) {
    return {quantile(values, 0.5),
            format_number(quantile(values, 0.25)) + "-" + format_number(quantile(values, 0.75)),
            values.size()};
}

}  // namespace pty_bench
