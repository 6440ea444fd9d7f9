// The steps from a computation's votes to the answer, shared by the
// engine's sources.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/vm.hpp"

namespace VM {

namespace brands {

// The brand list that these votes (per brand, indexed by number) give for a
// computation with this score, and for each brand of it the brands that
// merged into it (itself among them).
struct merged_list {
    brand_list_t list;
    std::array<brand_set, brand_count> members{};
};
merged_list list_from_votes(const std::array<int, brand_count>& votes, std::uint16_t score);

// The merge rules applied to brands found with these votes (in brand
// order): the brands that remain, in brand order, a merged one with 2 votes.
merged_list merge(const brand_list_t& found);

// The leading brand of each layer kind in a brand list, innermost first.
std::vector<brand_enum> layers_of(const brand_list_t& list);

}  // namespace brands

// The one-sentence conclusion for a percentage and a brand list.
std::string conclusion_text(std::uint8_t percentage, const flagset& flags, const brands::brand_list_t& list);

}  // namespace VM
