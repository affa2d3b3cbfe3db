// The printed results: one table of every figure for every program, each
// with its ratio to the floor, then the targets for tme.
#pragma once

#include "harness.hpp"

namespace pty_bench {

void print_table(const Harness& harness);

// Leaves out a target whose reference program is not installed.
void print_targets(const Harness& harness);

}  // namespace pty_bench
