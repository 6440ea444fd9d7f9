// A computation's answer, read from its outcomes alone: the score, the brand
// list with the brand, type and conclusion it gives, the layers and the
// evidence behind them, so that every part of one answer names the same
// brands.
#include <algorithm>

#include "engine/answer_parts.hpp"
#include "engine/computation.hpp"

namespace VM {

std::vector<brand_enum> counted_votes(const technique_run& t) {
    if (!t.found->answer || t.found->votes.empty()) return {};
    if (t.fresh) return t.found->votes;
    return {t.found->votes.back()};
}

namespace {

// The votes of one technique, by brand in the order of their first vote.
brands::brand_list_t grouped(const std::vector<brand_enum>& votes) {
    brands::brand_list_t out;
    for (const brand_enum b : votes) {
        const auto it = std::find_if(out.begin(), out.end(), [b](const auto& e) { return e.first == b; });
        if (it == out.end())
            out.emplace_back(b, 1);
        else
            ++it->second;
    }
    return out;
}

}  // namespace

result answer_of(const computation& c, const core::technique_table_t& table) {
    result r;
    std::array<int, brand_count> votes{};
    // The detected techniques, their counted votes and outcomes.
    struct counted_technique {
        enum_flags technique;
        std::vector<brand_enum> votes;
        const outcome* found;
    };
    std::vector<counted_technique> counted;
    for (const technique_run& t : c.techniques) {
        if (!t.found->answer) continue;
        r.score = static_cast<std::uint16_t>(r.score + table[t.technique].points);
        std::vector<brand_enum> mine = counted_votes(t);
        for (const brand_enum b : mine) ++votes[static_cast<std::size_t>(b)];
        r.detected.push_back(t.technique);
        r.evidence.push_back({t.technique, table[t.technique].points, grouped(mine), t.found->source, t.found->seen});
        counted.push_back({t.technique, std::move(mine), t.found.get()});
    }
    const brands::merged_list merged = brands::list_from_votes(votes, r.score);
    r.brand_list = merged.list;
    r.threshold = core::threshold(c.selection);
    r.is_vm = r.score >= r.threshold;
    r.percentage = r.is_vm ? 100 : static_cast<std::uint8_t>(std::min<std::uint16_t>(r.score, 99));

    const flagset& flags = c.selection;
    const brand_enum lead = r.brand_list.front().first;
    const bool several = flags.test(MULTIPLE) && r.brand_list.size() > 1;
    r.brand = flags.test(MULTIPLE) ? brands::brand_multiple(r.brand_list) : brands::brand_enum_to_string(lead);
    r.type = several ? "Unknown" : brands::brand_type(lead);
    r.conclusion = conclusion_text(r.percentage, flags, r.brand_list);
    if (r.is_vm) {
        for (const brand_enum b : brands::layers_of(r.brand_list)) {
            layer l{b, {}, {}};
            const brand_set& members = merged.members[static_cast<std::size_t>(b)];
            for (const counted_technique& c : counted) {
                if (!std::any_of(c.votes.begin(), c.votes.end(),
                                 [&members](brand_enum v) { return members.test(static_cast<std::size_t>(v)); }))
                    continue;
                l.techniques.push_back(c.technique);
                if (l.container_id.empty() && brands::brand_layer(b) == layer_kind::container)
                    l.container_id = c.found->container_id;
            }
            r.layers.push_back(std::move(l));
        }
    }
    return r;
}

}  // namespace VM
