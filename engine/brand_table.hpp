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
};
extern const std::array<brand_info, brand_count> brand_table;

using B = brand_enum;

// first and second (and third unless UNKNOWN) present: they become result.
struct merge_rule {
    brand_enum first, second, third, result;
};
extern const std::vector<merge_rule> merge_rules;

}  // namespace VM::brands
