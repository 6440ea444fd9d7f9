// The brands of registry/brands.def, and the scoreboard on which techniques
// vote.
#include <string_view>
#include <vector>

#include "engine/brand_table.hpp"

namespace VM {

namespace brands {

namespace {

// The argument is the article column of brands.def turned into text; any word but "an" counts as
// "a".
constexpr bool article_an(std::string_view article) { return article == "an"; }

// Each BRAND row becomes one comparison against a running count, so rows numbered 0, 1, 3 fail at
// the third, where 3 meets 2.
constexpr bool numbered_in_order() {
    std::size_t next = 0;
#define BRAND(number, ENUM, id, article, layer, name, type) \
    if (number != next++) return false;
#include "registry/brands.def"
#undef BRAND
    return true;
}
// brand_table is filled in file order but read by enum value, so a gap or a swap would give a
// brand another one's name and layer.
static_assert(numbered_in_order(), "registry/brands.def: brands are numbered 0, 1, 2... in order");

}  // namespace

const std::array<brand_info, brand_count> brand_table = {{
#define BRAND(number, ENUM, id, article, layer, name, type) {name, type, article_an(#article), id, layer_kind::layer},
#include "registry/brands.def"
#undef BRAND
}};

const char* brand_enum_to_string(brand_enum brand) {
    const auto n = static_cast<std::size_t>(brand);
    return n < brand_count ? brand_table[n].name : "Invalid";
}

const char* brand_type(brand_enum brand) {
    const auto n = static_cast<std::size_t>(brand);
    return n < brand_count ? brand_table[n].type : "Invalid";
}

const char* brand_id(brand_enum brand) {
    const auto n = static_cast<std::size_t>(brand);
    return n < brand_count ? brand_table[n].id : "invalid";
}

layer_kind brand_layer(brand_enum brand) {
    const auto n = static_cast<std::size_t>(brand);
    return n < brand_count ? brand_table[n].layer : layer_kind::none;
}

}  // namespace brands

namespace core {

// Entry b must hold brand b, because add_brand_point finds a brand's votes by its number.
scoreboard_t brand_scoreboard = [] {
    scoreboard_t s{};
    for (std::size_t b = 0; b < brand_count; ++b) s[b] = {static_cast<brand_enum>(b), 0};
    return s;
}();
brand_enum last_detected_brand = brand_enum::UNKNOWN;

namespace {
// One pointer per thread, so probes running at the same time collect their votes apart; while it
// is null, votes go straight to the scoreboard.
thread_local std::vector<brand_enum>* ballot = nullptr;
}

void collect_votes(std::vector<brand_enum>* into) { ballot = into; }

void add_brand_point(brand_enum brand) {
    if (brand == brand_enum::UNKNOWN) return;
    if (ballot) {
        // A vote on a ballot leaves the scoreboard and last_detected_brand alone; scoring replays
        // it through this function once the probe has answered true.
        ballot->push_back(brand);
        return;
    }
    last_detected_brand = brand;
    ++brand_scoreboard[static_cast<std::size_t>(brand)].second;
}

}  // namespace core

}  // namespace VM
