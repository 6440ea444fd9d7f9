// A probe's answer and the brands it voted for, run apart (core::observe),
// and the check of both: EXPECT_OUTCOME(probe, answer, brands, what).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/computation.hpp"
#include "engine/vm.hpp"

namespace corvit_test {

// The answer of a probe and the brands it voted for, one entry per vote.
struct probe_outcome {
    bool answer;
    std::vector<VM::brand_enum> votes;
};

inline probe_outcome run(bool (*probe)()) {
    const VM::outcome found = VM::core::observe(probe);
    probe_outcome o{found.answer, found.votes};
    std::stable_sort(o.votes.begin(), o.votes.end());
    return o;
}

inline std::string names(const std::vector<VM::brand_enum>& brands) {
    std::string s;
    for (auto b : brands) s += std::string(VM::brands::brand_enum_to_string(b)) + ";";
    return s;
}

inline const std::vector<VM::brand_enum> none;
inline std::vector<VM::brand_enum> only(VM::brand_enum b) { return {b}; }

}  // namespace corvit_test

#define EXPECT_OUTCOME(probe, answer_, brands_, what)                                 \
    do {                                                                              \
        const corvit_test::probe_outcome o_ = corvit_test::run(probe);                \
        EXPECT_EQ(o_.answer, answer_) << what;                                        \
        EXPECT_EQ(corvit_test::names(o_.votes), corvit_test::names(brands_)) << what; \
    } while (0)
