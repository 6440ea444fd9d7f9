// From the votes on the scoreboard to the brand list and the brand text.
#include <algorithm>
#include <bitset>

#include "engine/brand_table.hpp"
#include "engine/memo.hpp"

namespace VM::brands {

namespace {

constexpr std::size_t idx(brand_enum b) { return static_cast<std::size_t>(b); }

// Rules test the brands as found (the tested set never changes) and act on
// the result set in rule order; a merged brand counts 2 votes.
brand_list_t merge(const brand_list_t& found) {
    std::bitset<brand_count> tested, result;
    std::array<int, brand_count> votes{};
    for (const auto& [b, v] : found) {
        tested.set(idx(b));
        votes[idx(b)] = v;
    }
    result = tested;
    for (const merge_rule& r : merge_rules) {
        const bool third_ok = r.third == B::UNKNOWN || tested.test(idx(r.third));
        if (!tested.test(idx(r.first)) || !tested.test(idx(r.second)) || !third_ok) continue;
        result.reset(idx(r.first));
        result.reset(idx(r.second));
        if (r.third != B::UNKNOWN) result.reset(idx(r.third));
        result.set(idx(r.result));
        votes[idx(r.result)] = 2;
    }
    brand_list_t merged;
    for (std::size_t b = 0; b < brand_count; ++b)
        if (result.test(b)) merged.emplace_back(static_cast<brand_enum>(b), votes[b]);
    return merged;
}

}  // namespace

brand_list_t list_from_scoreboard(std::uint16_t score) {
    brand_list_t found;
    found.reserve(brand_count);
    for (const auto& entry : core::brand_scoreboard)
        if (entry.second > 0) found.push_back(entry);

    const brand_list_t unknown{{B::UNKNOWN, 0}};
    if (found.empty()) return unknown;
    if (found.size() == 1) {
        // A Hyper-V host alone is no virtual machine to name.
        return (found[0].first == B::HYPERV_ROOT && score > 0) ? unknown : found;
    }
    found.erase(std::remove_if(found.begin(), found.end(), [](const auto& p) { return p.first == B::HYPERV_ROOT; }),
                found.end());
    brand_list_t list = merge(found);
    // Stable: equal votes keep ascending brand order, however long the list.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return list;
}

std::vector<brand_enum> layers_of(const brand_list_t& list) {
    std::vector<brand_enum> layers;
    for (const layer_kind kind : {layer_kind::container, layer_kind::vm, layer_kind::confidential}) {
        // The list is sorted by votes, ties by brand number: the first of a
        // kind leads it.
        const auto lead =
            std::find_if(list.begin(), list.end(), [kind](const auto& e) { return brand_layer(e.first) == kind; });
        if (lead != list.end()) layers.push_back(lead->first);
    }
    return layers;
}

std::string brand_multiple(const brand_list_t& list) {
    std::string text;
    for (const auto& entry : list) {
        if (!text.empty()) text += " or ";
        text += brand_enum_to_string(entry.first);
    }
    return text;
}

brand_list_t brand_list(const flagset& flags) { return compute(flags).brand_list; }

std::string brand_multiple(const flagset& flags) { return brand_multiple(compute(flags).brand_list); }

}  // namespace VM::brands
