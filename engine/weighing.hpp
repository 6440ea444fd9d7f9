// The layers of an answer as evidence weighed in a stated order decides
// them, not as votes counted (engine/weighing.cpp states the order).
#pragma once

#include <utility>
#include <vector>

#include "engine/vm.hpp"

namespace VM::weighing {

// One counted vote, with the kind of evidence it rests on.
struct vote {
    enum_flags technique;
    brand_enum brand;
    evidence_kind kind;
};

// The step of a layer's stated order at which a kind of evidence decides:
// 1 first; 0 for a kind that never decides that layer.
int step(layer_kind layer, evidence_kind kind);

// A layer as the stated order decides it.
struct decision {
    brand_enum brand;
    int step;           // the step that decided it
    brand_set members;  // the brands whose votes support it: itself and those merged into it
};

// Containers that a technique's evidence names around the one it found,
// innermost first.
using outer_containers = std::vector<std::pair<enum_flags, std::vector<brand_enum>>>;

// The layers of these votes, innermost first: the container or sandbox, the
// containers around it that its deciding evidence names, the virtual
// machine, the confidential layer; a kind of layer without votes has none.
std::vector<decision> decide(const std::vector<vote>& votes, const outer_containers& outer);

}  // namespace VM::weighing
