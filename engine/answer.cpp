// A computation's answer, read from its outcomes alone: the score, the brand
// list with the brand, type and conclusion it gives, the layers and the
// evidence behind them, so that every part of one answer names the same
// brands.
#include <algorithm>

#include "engine/answer_parts.hpp"
#include "engine/computation.hpp"
#include "engine/weighing.hpp"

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

namespace {

bool stale(const outcome& o) { return o.kind == evidence_kind::stale_root_file; }

// The brand list of an answer: the brands of the layers the weighing
// decided, innermost first, then the other brands found, by votes.
brands::brand_list_t ordered(const std::vector<weighing::decision>& layers, const brands::merged_list& merged) {
    brands::brand_list_t list;
    brand_set placed;
    for (const weighing::decision& d : layers) {
        int n = 0;
        for (const auto& [b, v] : merged.list)
            if (d.members.test(static_cast<std::size_t>(b))) n = std::max(n, v);
        list.emplace_back(d.brand, std::max(n, 1));
        placed |= d.members;
    }
    for (const auto& [b, v] : merged.list)
        if (!placed.test(static_cast<std::size_t>(b)) && (b != brand_enum::UNKNOWN || list.empty()))
            list.emplace_back(b, v);
    return list;
}

// How one technique's counted votes stood in the weighing.
evidence_weight weight_of(const outcome& found, const std::vector<brand_enum>& votes,
                          const std::vector<weighing::decision>& layers) {
    if (stale(found)) return evidence_weight::stale;
    if (votes.empty()) return evidence_weight::counts;
    evidence_weight w = evidence_weight::outranked;
    for (const brand_enum b : votes) {
        for (const weighing::decision& d : layers) {
            if (!d.members.test(static_cast<std::size_t>(b))) continue;
            const int step = weighing::step(brands::brand_layer(d.brand), *found.kind);
            if (step == d.step) return evidence_weight::decides;
            w = evidence_weight::agrees;
        }
    }
    return w;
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
    std::vector<weighing::vote> weighed;
    weighing::outer_containers outer;
    for (const technique_run& t : c.techniques) {
        if (!t.found->answer) continue;
        // A stale marker is listed for what it is, and weighs nothing.
        const std::uint8_t points = stale(*t.found) ? 0 : table[t.technique].points;
        r.score = static_cast<std::uint16_t>(r.score + points);
        std::vector<brand_enum> mine = stale(*t.found) ? std::vector<brand_enum>{} : counted_votes(t);
        for (const brand_enum b : mine) {
            ++votes[static_cast<std::size_t>(b)];
            weighed.push_back({t.technique, b, t.found->kind.value_or(table[t.technique].kind)});
        }
        if (!t.found->outer.empty()) outer.emplace_back(t.technique, t.found->outer);
        r.detected.push_back(t.technique);
        r.evidence.push_back(
            {t.technique, points, grouped(stale(*t.found) ? counted_votes(t) : mine), t.found->source, t.found->seen});
        counted.push_back({t.technique, std::move(mine), t.found.get()});
    }
    const brands::merged_list merged = brands::list_from_votes(votes, r.score);
    const std::vector<weighing::decision> decided = weighing::decide(weighed, outer);
    r.brand_list = ordered(decided, merged);
    r.threshold = core::threshold(c.selection);
    r.is_vm = r.score >= r.threshold;
    r.percentage = r.is_vm ? 100 : static_cast<std::uint8_t>(std::min<std::uint16_t>(r.score, 99));
    for (std::size_t i = 0; i < counted.size(); ++i)
        r.evidence[i].weight = weight_of(*counted[i].found, counted[i].votes, decided);

    const flagset& flags = c.selection;
    const brand_enum lead = r.brand_list.front().first;
    const bool several = flags.test(MULTIPLE) && r.brand_list.size() > 1;
    r.brand = flags.test(MULTIPLE) ? brands::brand_multiple(r.brand_list) : brands::brand_enum_to_string(lead);
    r.type = several ? "Unknown" : brands::brand_type(lead);
    r.conclusion = conclusion_text(r.percentage, flags, r.brand_list);
    if (!r.is_vm) return r;
    for (const weighing::decision& d : decided) {
        layer l{d.brand, {}, {}};
        for (const counted_technique& t : counted) {
            if (!std::any_of(t.votes.begin(), t.votes.end(),
                             [&d](brand_enum v) { return d.members.test(static_cast<std::size_t>(v)); }))
                continue;
            l.techniques.push_back(t.technique);
            if (l.container_id.empty() && brands::brand_layer(d.brand) == layer_kind::container)
                l.container_id = t.found->container_id;
        }
        r.layers.push_back(std::move(l));
    }
    // A verdict with no brand to name is a virtual machine of another kind.
    if (r.layers.empty()) r.layers.push_back({brand_enum::VM_OTHER, {}, {}});
    return r;
}

}  // namespace VM
