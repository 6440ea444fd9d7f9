// One computation as a value: the selection it was asked for and each
// technique's outcome, from which the answer is built and nothing else.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/vm.hpp"

namespace VM {

// What one probe found. A false answer keeps no votes and no evidence.
struct outcome {
    bool answer = false;
    std::vector<brand_enum> votes;  // in the order given, UNKNOWN never among them
    std::string source;
    std::string seen;
    // The container's identifier, where the probe read one (64 hexadecimal
    // digits from a cgroup path, a runtime's mount, its marker file).
    std::string container_id;
    // What the evidence is, when the probe named it; else its row's kind.
    std::optional<evidence_kind> kind;
    // Containers around the one found, innermost first.
    std::vector<brand_enum> outer;
};

// One technique's part in a computation.
struct technique_run {
    enum_flags technique;
    std::shared_ptr<const outcome> found;
    // The probe ran in this computation, and every vote of it counts. An
    // outcome kept from an earlier computation is replayed: it counts its
    // points and one vote, for the last brand it voted for.
    bool fresh;
};

struct computation {
    flagset selection;
    // The techniques of the selection that have a probe here, in table order.
    std::vector<technique_run> techniques;
};

// The votes that a technique's outcome counts in a computation.
std::vector<brand_enum> counted_votes(const technique_run& t);

// The answer of a computation: a function of its selection, its outcomes and
// the points of the table, and of nothing else.
result answer_of(const computation& c, const core::technique_table_t& table);

namespace core {

// Runs a probe, recording what it votes for and what it says it saw into an
// outcome of its own; anything it throws makes the answer false. A probe
// that asks another probe (techniques::ask) gets that probe's outcome apart
// from its own.
outcome observe(probe_fn probe);

}  // namespace core

}  // namespace VM
