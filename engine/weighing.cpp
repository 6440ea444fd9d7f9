// The order in which evidence decides each layer, and why.
//
// A runtime, a hypervisor and whoever owns the machine each leave traces,
// and not all traces are alike: some the kernel keeps of the process and no
// variable can change, some anyone can write. Votes are therefore not
// counted across kinds of evidence: the first step of a layer's order that
// has evidence decides the layer, and what comes later can only refine that
// answer (a cloud's name on the KVM that the processor shows), never
// overturn it. Within a step each source counts once for a brand (the DMI
// files and the kernel log line that repeats them are one source), and a
// tie goes to the source that comes first in the order, then to the
// vote that comes first (techniques in registry order, each one's votes in
// the order it gave them); never to a brand's number.
#include "engine/weighing.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "engine/answer_parts.hpp"

namespace VM::weighing {

using K = evidence_kind;

namespace {

struct step_of_kind {
    K kind;
    int step;
};

// The container or sandbox the process is in.
constexpr step_of_kind container_order[] = {
    // 1. What the kernel shows of the process that a runtime made, which no
    //    variable can fake: its cgroup path, the runtime's mounts in its
    //    mountinfo, what the kernel writes of it.
    {K::process_cgroup, 1},
    {K::process_mounts, 1},
    {K::process_status, 1},
    // 2. The process's own variables: whoever started it set them, the
    //    runtime among others, and a caller can set them too.
    {K::own_environment, 2},
    // 3. PID 1 of its namespace: the runtime's init or what it started
    //    first, its variables and its name.
    {K::first_process, 3},
    // 4. Files on the root file system and the rest of the machine: a
    //    marker says how the root was made, which is usually, not always,
    //    where the process runs.
    {K::root_file, 4},
    {K::machine_state, 4},
    {K::machine_names, 4},
    {K::firmware_identity, 4},
    {K::kernel_log, 4},
    // Never: another tool's answer (systemd-detect-virt) comes from the
    // same files, so it may confirm a container but never makes one; and a
    // marker that is stale (in the machine's own namespaces) says nothing
    // of where the process runs.
};

// The virtual machine (and its confidential-computing layer).
constexpr step_of_kind vm_order[] = {
    // 1. What the hypervisor itself emulates: the processor's CPUID leaves
    //    (TCG's among them), its devices (QEMU's fw_cfg, its PCI and USB
    //    devices), the ACPI tables of its firmware and their OEM ids.
    {K::hypervisor_cpuid, 1},
    {K::hypervisor_device, 1},
    {K::acpi_tables, 1},
    // 2. Identity strings that the machine's owner sets: SMBIOS and DMI
    //    (QEMU's -smbios puts any vendor there), the host name, a hardware
    //    address.
    {K::firmware_identity, 2},
    {K::machine_names, 2},
    // 3. What the kernel log repeats of the above.
    {K::kernel_log, 3},
    // 4. The rest of the machine: processes, kernel texts, markers.
    {K::machine_state, 4},
    {K::process_status, 4},
    {K::process_cgroup, 4},
    {K::process_mounts, 4},
    {K::own_environment, 4},
    {K::first_process, 4},
    {K::root_file, 4},
    // 5. What systemd-detect-virt says, which may see what this process
    //    cannot read: it decides only when nothing else names a hypervisor.
    {K::other_tool, 5},
};

template <std::size_t N>
const step_of_kind* find_kind(const step_of_kind (&order)[N], K kind) {
    for (const step_of_kind& s : order)
        if (s.kind == kind) return &s;
    return nullptr;
}

// Where a kind stands in its layer's order, for ties; past the end if absent.
std::size_t position(layer_kind layer, K kind) {
    const auto index = [kind](const auto& order) {
        for (std::size_t i = 0; i < std::size(order); ++i)
            if (order[i].kind == kind) return i;
        return std::size(order);
    };
    return layer == layer_kind::container ? index(container_order) : index(vm_order);
}

std::size_t idx(brand_enum b) { return static_cast<std::size_t>(b); }

// How a candidate brand stands among those of one step: the sources that
// voted for it or for a brand merged into it, the first of them in the
// order, and its first vote (votes come in registry order of their
// techniques, and in the order each technique gave them).
struct standing {
    std::size_t sources = 0;
    std::size_t first_kind = SIZE_MAX;
    std::size_t first_vote = SIZE_MAX;
    bool better_than(const standing& o) const {
        if (sources != o.sources) return sources > o.sources;
        if (first_kind != o.first_kind) return first_kind < o.first_kind;
        return first_vote < o.first_vote;
    }
};

standing stand(layer_kind layer, const brand_set& members, const std::vector<vote>& votes) {
    standing s;
    std::vector<K> kinds;
    for (std::size_t i = 0; i < votes.size(); ++i) {
        const vote& v = votes[i];
        if (!members.test(idx(v.brand))) continue;
        if (std::find(kinds.begin(), kinds.end(), v.kind) == kinds.end()) kinds.push_back(v.kind);
        s.first_kind = std::min(s.first_kind, position(layer, v.kind));
        s.first_vote = std::min(s.first_vote, i);
    }
    s.sources = kinds.size();
    return s;
}

// The brands of some votes, each once, as a brand list to merge.
brands::brand_list_t found_in(const std::vector<vote>& votes) {
    brands::brand_list_t found;
    for (const vote& v : votes)
        if (std::none_of(found.begin(), found.end(), [&v](const auto& f) { return f.first == v.brand; }))
            found.emplace_back(v.brand, 1);
    std::sort(found.begin(), found.end());
    return found;
}

bool refines(brand_enum r, brand_enum base) {
    const std::vector<brand_enum> chain = brands::brand_chain(r);
    return std::find(chain.begin() + 1, chain.end(), base) != chain.end();
}

// The decision of one layer kind, if its votes have any.
bool decide_layer(layer_kind layer, const std::vector<vote>& all, decision& out) {
    std::vector<vote> votes;
    for (const vote& v : all)
        if (brands::brand_layer(v.brand) == layer && step(layer, v.kind) > 0) votes.push_back(v);
    for (int s = 1; s <= 5; ++s) {
        std::vector<vote> here, later;
        for (const vote& v : votes) {
            const int at = step(layer, v.kind);
            if (at == s) here.push_back(v);
            if (at > s) later.push_back(v);
        }
        if (here.empty()) continue;

        // The step's brands, merged where a rule joins them, weighed.
        const brands::merged_list merged = brands::merge(found_in(here));
        bool chosen = false;
        standing best;
        for (const auto& [b, n] : merged.list) {
            if (brands::brand_layer(b) != layer) continue;
            const standing st = stand(layer, merged.members[idx(b)], here);
            if (!chosen || st.better_than(best)) {
                out = {b, s, merged.members[idx(b)]};
                best = st;
                chosen = true;
            }
        }
        if (!chosen) continue;

        // Later steps may refine it, or name what a rule joins with it, but
        // only with it: a cloud's name on the KVM of step 1 gives the cloud,
        // a cloud's name on TCG's QEMU gives nothing.
        if (!later.empty()) {
            brands::brand_list_t found = found_in(later);
            if (std::none_of(found.begin(), found.end(), [&out](const auto& f) { return f.first == out.brand; }))
                found.emplace_back(out.brand, 1);
            std::sort(found.begin(), found.end());
            const brands::merged_list joined = brands::merge(found);
            bool better = false;
            std::pair<int, std::size_t> key{};  // a refinement first, then the earliest vote
            for (const auto& [b, n] : joined.list) {
                const brand_set& m = joined.members[idx(b)];
                if (b == out.brand || !m.test(idx(out.brand)) || brands::brand_layer(b) != layer) continue;
                const std::pair<int, std::size_t> k{refines(b, out.brand) ? 0 : 1, stand(layer, m, later).first_vote};
                if (!better || k < key) {
                    key = k;
                    out.brand = b;
                    better = true;
                }
            }
            if (better) out.members |= joined.members[idx(out.brand)];
        }
        return true;
    }
    return false;
}

}  // namespace

}  // namespace VM::weighing

namespace VM {

const char* evidence_kind_name(evidence_kind kind) {
    switch (kind) {
        case evidence_kind::none:
            return "none";
        case evidence_kind::process_cgroup:
            return "process_cgroup";
        case evidence_kind::process_mounts:
            return "process_mounts";
        case evidence_kind::process_status:
            return "process_status";
        case evidence_kind::own_environment:
            return "own_environment";
        case evidence_kind::first_process:
            return "first_process";
        case evidence_kind::root_file:
            return "root_file";
        case evidence_kind::stale_root_file:
            return "stale_root_file";
        case evidence_kind::hypervisor_cpuid:
            return "hypervisor_cpuid";
        case evidence_kind::hypervisor_device:
            return "hypervisor_device";
        case evidence_kind::acpi_tables:
            return "acpi_tables";
        case evidence_kind::firmware_identity:
            return "firmware_identity";
        case evidence_kind::machine_names:
            return "machine_names";
        case evidence_kind::kernel_log:
            return "kernel_log";
        case evidence_kind::machine_state:
            return "machine_state";
        case evidence_kind::other_tool:
            return "other_tool";
    }
    return "none";
}

const char* evidence_weight_name(evidence_weight weight) {
    switch (weight) {
        case evidence_weight::decides:
            return "decides";
        case evidence_weight::agrees:
            return "agrees";
        case evidence_weight::outranked:
            return "outranked";
        case evidence_weight::stale:
            return "stale";
        case evidence_weight::counts:
            return "counts";
    }
    return "counts";
}

}  // namespace VM

namespace VM::weighing {

int step(layer_kind layer, evidence_kind kind) {
    if (layer == layer_kind::none) return 0;
    const step_of_kind* s =
        layer == layer_kind::container ? find_kind(container_order, kind) : find_kind(vm_order, kind);
    return s ? s->step : 0;
}

std::vector<decision> decide(const std::vector<vote>& votes, const outer_containers& outer) {
    std::vector<decision> layers;
    decision d{};
    if (decide_layer(layer_kind::container, votes, d)) {
        layers.push_back(d);
        // Containers around it, as the evidence that decided it names them
        // (a Docker container's cgroup inside a Podman container's).
        for (const vote& v : votes) {
            if (!d.members.test(idx(v.brand)) || step(layer_kind::container, v.kind) != d.step) continue;
            for (const auto& [technique, brands_around] : outer) {
                if (technique != v.technique) continue;
                for (const brand_enum b : brands_around) {
                    const bool listed = std::any_of(layers.begin(), layers.end(),
                                                    [b](const decision& l) { return l.members.test(idx(b)); });
                    if (!listed && brands::brand_layer(b) == layer_kind::container)
                        layers.push_back({b, d.step, brand_set().set(idx(b))});
                }
            }
        }
    }
    if (decide_layer(layer_kind::vm, votes, d)) layers.push_back(d);
    if (decide_layer(layer_kind::confidential, votes, d)) layers.push_back(d);
    // A rule may join brands of two layers into one (WSL's signs with WSL 1's
    // own, which has no virtual machine): the layer it absorbs goes.
    const brands::merged_list all = brands::merge(found_in(votes));
    std::vector<bool> absorbed(layers.size(), false);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        for (std::size_t j = 0; j < layers.size(); ++j) {
            const bool other_kind = brands::brand_layer(layers[i].brand) != brands::brand_layer(layers[j].brand);
            if (i == j || !other_kind || absorbed[i] || !all.members[idx(layers[i].brand)].test(idx(layers[j].brand)))
                continue;
            layers[i].members |= layers[j].members;
            absorbed[j] = true;
        }
    }
    std::vector<decision> kept;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (!absorbed[i]) kept.push_back(layers[i]);
    layers = std::move(kept);
    return layers;
}

}  // namespace VM::weighing
