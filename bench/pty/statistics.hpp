// Samples reduced to one figure and its spread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pty_bench {

// The q-quantile by linear interpolation between the nearest ranks; NaN for none.
[[nodiscard]] double quantile(std::vector<double> values, double q);

struct Summary {
    double value;
    std::string spread;
    std::size_t samples;
};

// Three significant digits at least; "-" for NaN.
[[nodiscard]] std::string format_number(double value);

// The median with the interquartile range as its spread.
[[nodiscard]] Summary median_summary(const std::vector<double>& values);

}  // namespace pty_bench
