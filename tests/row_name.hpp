// Names each row of a parameterised table after its `name` field, so that a
// test's name reads as the case it checks and is the same in every build.
#pragma once

#include <string>

#include <gtest/gtest.h>

struct RowName {
    template <typename Case>
    [[nodiscard]] std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};
