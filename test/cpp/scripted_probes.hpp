// A technique table of scripted probes for the engine's tests: each technique
// answers what the test says, votes for the brands it lists and counts how
// often it ran.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/detector.hpp"
#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "techniques/techniques.hpp"

namespace corvit_test {

struct scripted_probe {
    bool answer = false;
    std::vector<VM::brand_enum> votes;
    int runs = 0;
    bool throws = false;                    // after its votes
    std::optional<VM::evidence_kind> kind;  // when not its row's
    std::vector<VM::brand_enum> outer;      // containers around the one it names
    std::function<void()> while_running;    // called as it runs, on its thread
};

inline std::array<scripted_probe, VM::flag_count>& scripts() {
    static std::array<scripted_probe, VM::flag_count> s;
    return s;
}

template <std::size_t N>
bool scripted() {
    scripted_probe& p = scripts()[N];
    ++p.runs;
    if (p.while_running) p.while_running();
    for (VM::brand_enum b : p.votes) VM::core::add_brand_point(b);
    if (p.kind) VM::core::record_kind(*p.kind);
    for (VM::brand_enum b : p.outer) VM::core::record_outer_container(b);
    if (p.throws) throw std::runtime_error("scripted failure");
    return p.answer;
}

// Every technique row of the registry with its points and whether it waits,
// on every processor: the engine's tests do not depend on where the
// production probes run.
inline VM::core::technique_table_t make_scripted_table() {
    VM::core::technique_table_t t{};
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes) \
    t[number] = {points, &scripted<number>, std::string_view(#runs) == "waits", false, VM::evidence_kind::kind};
#define OTHER_OS(number, NAME)
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
    return t;
}

// Installs the scripted table with the registry's points (and its set of
// techniques with a probe) in a detector of its own, with nothing kept.
class scripted_engine {
public:
    scripted_engine() : table_(make_scripted_table()), engine_(&table_) {
        for (auto& s : scripts()) s = {};
        // Scripted probes vote as the test tells them, not as the registry says.
        engine_.get().check_declared_votes(false);
    }
    // Gives technique `flag` an answer, its votes and (optionally) its points.
    void set(VM::enum_flags flag, bool answer, std::vector<VM::brand_enum> votes = {}, int points = -1) {
        scripts()[flag] = {answer, std::move(votes), 0, false, {}, {}, {}};
        if (points >= 0) table_[flag].points = static_cast<std::uint8_t>(points);
    }
    void points(VM::enum_flags flag, int points) { table_[flag].points = static_cast<std::uint8_t>(points); }
    int runs(VM::enum_flags flag) const { return scripts()[flag].runs; }
    void throws(VM::enum_flags flag) { scripts()[flag].throws = true; }
    // Its evidence of another kind than its row's (CONTAINER_ENV's from PID 1, say).
    void kind(VM::enum_flags flag, VM::evidence_kind k) { scripts()[flag].kind = k; }
    void outer(VM::enum_flags flag, std::vector<VM::brand_enum> brands) { scripts()[flag].outer = std::move(brands); }
    // What it does while it runs (waits for another probe, say).
    void while_running(VM::enum_flags flag, std::function<void()> body) {
        scripts()[flag].while_running = std::move(body);
    }
    // Leaves `flag` without a probe on this processor, as an arm64 build
    // leaves the x86-only techniques.
    void not_here(VM::enum_flags flag) { table_[flag] = {0, nullptr, false, true}; }
    VM::detector& detector() { return engine_.get(); }

private:
    VM::core::technique_table_t table_;
    VM::testing::installed_detector engine_;
};

}  // namespace corvit_test
