// From a computation's votes to the brand list, its layers and the brand text.
#include <algorithm>
#include <bitset>

#include "engine/answer_parts.hpp"
#include "engine/brand_table.hpp"

namespace VM::brands {

namespace {

constexpr std::size_t idx(brand_enum b) { return static_cast<std::size_t>(b); }

}  // namespace

// Rules test the brands as found (the tested set never changes) and act on
// the result set in rule order; a merged brand counts 2 votes. A rule whose
// result names a product more than its inputs needs that one found too.
merged_list merge(const brand_list_t& found) {
    brand_set tested, result;
    std::array<int, brand_count> votes{};
    merged_list out;
    for (const auto& [b, v] : found) {
        tested.set(idx(b));
        votes[idx(b)] = v;
        out.members[idx(b)].set(idx(b));
    }
    result = tested;
    for (const merge_rule& r : merge_rules) {
        const bool third_ok = r.third == B::UNKNOWN || tested.test(idx(r.third));
        const bool needs_ok = r.needs == B::UNKNOWN || tested.test(idx(r.needs));
        if (!tested.test(idx(r.first)) || !tested.test(idx(r.second)) || !third_ok || !needs_ok) continue;
        result.reset(idx(r.first));
        result.reset(idx(r.second));
        if (r.third != B::UNKNOWN) result.reset(idx(r.third));
        result.set(idx(r.result));
        votes[idx(r.result)] = 2;
        brand_set& m = out.members[idx(r.result)];
        m.set(idx(r.result)).set(idx(r.first)).set(idx(r.second));
        if (r.third != B::UNKNOWN) m.set(idx(r.third));
    }
    for (std::size_t b = 0; b < brand_count; ++b)
        if (result.test(b)) out.list.emplace_back(static_cast<brand_enum>(b), votes[b]);
    return out;
}

merged_list list_from_votes(const std::array<int, brand_count>& votes, std::uint16_t score) {
    brand_list_t found;
    for (std::size_t b = 0; b < brand_count; ++b)
        if (votes[b] > 0) found.emplace_back(static_cast<brand_enum>(b), votes[b]);

    merged_list out;
    const auto alone = [&out](const brand_list_t& list) {
        out.list = list;
        for (const auto& [b, v] : list) out.members[idx(b)].set(idx(b));
        return out;
    };
    const brand_list_t unknown{{B::UNKNOWN, 0}};
    if (found.empty()) return alone(unknown);
    if (found.size() == 1) {
        // A Hyper-V host alone is no virtual machine to name.
        return alone((found[0].first == B::HYPERV_ROOT && score > 0) ? unknown : found);
    }
    found.erase(std::remove_if(found.begin(), found.end(), [](const auto& p) { return p.first == B::HYPERV_ROOT; }),
                found.end());
    out = merge(found);
    // Stable: equal votes keep ascending brand order, however long the list.
    std::stable_sort(out.list.begin(), out.list.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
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

}  // namespace VM::brands
