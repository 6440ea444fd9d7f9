// Constant brand data shared by the engine's sources.
#pragma once

#include <array>
#include <vector>

#include "engine/vm.hpp"

namespace VM::brands {

struct brand_info {
    const char* name;
    const char* type;
    bool article_an;  // the conclusion says "an" before it, else "a"
    const char* id;
    layer_kind layer;
    brand_enum refines;  // UNKNOWN: none
};
extern const std::array<brand_info, brand_count> brand_table;

using B = brand_enum;

// first and second (and third unless UNKNOWN) found: they become result;
// the result names `needs` too (unless UNKNOWN), which must be found as well.
struct merge_rule {
    brand_enum first, second, third, result;
    brand_enum needs = brand_enum::UNKNOWN;
};
// Every rule, in the order they are applied: those that the refines column
// of the brand registry gives, then those written by hand.
extern const std::vector<merge_rule> merge_rules;

}  // namespace VM::brands
