// The brands of registry/brands.def.
#include <string_view>
#include <vector>

#include "engine/brand_table.hpp"

namespace VM {

namespace brands {

namespace {

// The argument is the article column of brands.def turned into text; any word but "an" counts as
// "a".
constexpr bool article_an(std::string_view article) { return article == "an"; }

constexpr bool numbered_in_order() {
    std::size_t next = 0;
#define BRAND(number, ENUM, id, article, layer, name, type, refines) \
    if (number != next++) return false;
#include "registry/brands.def"
#undef BRAND
    return true;
}
static_assert(numbered_in_order(), "registry/brands.def: brands are numbered 0, 1, 2... in order");

// Following refines from any brand ends, within the brand count, at one that
// refines nothing, and stays in the brand's layer.
constexpr bool refinements_sound() {
    constexpr brand_enum up[] = {
#define BRAND(number, ENUM, id, article, layer, name, type, refines) brand_enum::refines,
#include "registry/brands.def"
#undef BRAND
    };
    constexpr layer_kind kind[] = {
#define BRAND(number, ENUM, id, article, layer, name, type, refines) layer_kind::layer,
#include "registry/brands.def"
#undef BRAND
    };
    for (std::size_t b = 0; b < brand_count; ++b) {
        std::size_t at = b, steps = 0;
        while (up[at] != brand_enum::UNKNOWN) {
            at = static_cast<std::size_t>(up[at]);
            if (++steps > brand_count || kind[at] != kind[b]) return false;
        }
    }
    return true;
}
static_assert(refinements_sound(), "registry/brands.def: refines leads up within a layer and never round");

}  // namespace

const std::array<brand_info, brand_count> brand_table = {{
#define BRAND(number, ENUM, id, article, layer, name, type, refines) \
    {name, type, article_an(#article), id, layer_kind::layer, brand_enum::refines},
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

brand_enum brand_refines(brand_enum brand) {
    const auto n = static_cast<std::size_t>(brand);
    return n < brand_count ? brand_table[n].refines : brand_enum::UNKNOWN;
}

std::vector<brand_enum> brand_chain(brand_enum brand) {
    std::vector<brand_enum> chain{brand};
    for (brand_enum up = brand_refines(brand); up != brand_enum::UNKNOWN; up = brand_refines(up)) chain.push_back(up);
    return chain;
}

}  // namespace brands

}  // namespace VM
