// A technique table of scripted probes for the engine's tests: each technique
// answers what the test says, votes for the brands it lists and counts how
// often it ran.
#pragma once

#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "techniques/techniques.hpp"

namespace corvit_test {

struct scripted_probe {
    bool answer = false;
    std::vector<VM::brand_enum> votes;
    int runs = 0;
    bool throws = false;  // after its votes
};

inline std::array<scripted_probe, VM::flag_count>& scripts() {
    static std::array<scripted_probe, VM::flag_count> s;
    return s;
}

template <std::size_t N>
bool scripted() {
    scripted_probe& p = scripts()[N];
    ++p.runs;
    for (VM::brand_enum b : p.votes) VM::core::add_brand_point(b);
    if (p.throws) throw std::runtime_error("scripted failure");
    return p.answer;
}

template <std::size_t... N>
VM::core::technique_table_t make_scripted_table(std::index_sequence<N...>) {
    VM::core::technique_table_t t{};
    const auto& production = VM::techniques::table();
    ((t[N] = {production[N].points, production[N].probe ? &scripted<N> : nullptr, production[N].waits}), ...);
    return t;
}

// Installs the scripted table with the production points (and the production
// set of techniques that have a probe) over a fresh engine.
class scripted_engine {
public:
    scripted_engine() : table_(make_scripted_table(std::make_index_sequence<VM::flag_count>{})) {
        for (auto& s : scripts()) s = {};
        VM::testing::reset_engine();
        VM::testing::use_technique_table(&table_);
    }
    ~scripted_engine() {
        VM::testing::use_technique_table(nullptr);
        VM::testing::reset_engine();
    }
    // Gives technique `flag` an answer, its votes and (optionally) its points.
    void set(VM::enum_flags flag, bool answer, std::vector<VM::brand_enum> votes = {}, int points = -1) {
        scripts()[flag] = {answer, std::move(votes), 0};
        if (points >= 0) table_[flag].points = static_cast<std::uint8_t>(points);
    }
    void points(VM::enum_flags flag, int points) { table_[flag].points = static_cast<std::uint8_t>(points); }
    int runs(VM::enum_flags flag) const { return scripts()[flag].runs; }
    void throws(VM::enum_flags flag) { scripts()[flag].throws = true; }
    // Leaves `flag` without a probe on this processor, as an arm64 build
    // leaves the x86-only techniques.
    void not_here(VM::enum_flags flag) { table_[flag] = {0, nullptr, false, true}; }

private:
    VM::core::technique_table_t table_;
};

}  // namespace corvit_test
