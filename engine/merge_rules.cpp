// Related brands found together merge into one. Most merges are
// refinements, which the refines column of registry/brands.def states: a
// brand absorbs what it refines (a cloud on KVM absorbs KVM, a VMware
// edition VMware, WSL 2 both WSL and the Hyper-V it runs in). The rules
// written here are the others, each with its reason. The refinements are
// applied first, the shallower before the deeper, then these in order.
#include <algorithm>

#include "engine/brand_table.hpp"

namespace VM::brands {

namespace {

constexpr std::size_t depth(brand_enum b) {
    std::size_t d = 0;
    for (brand_enum up = brand_table[static_cast<std::size_t>(b)].refines; up != B::UNKNOWN;
         up = brand_table[static_cast<std::size_t>(up)].refines)
        ++d;
    return d;
}

const std::vector<merge_rule> written_rules = {
    // Virtual PC's signs beside Hyper-V's: the Virtual PC/Hyper-V family.
    {B::VPC, B::HYPERV, B::UNKNOWN, B::HYPERV_VPC},
    // Azure's machines show Virtual PC's legacy signs too.
    {B::AZURE_HYPERV, B::VPC, B::UNKNOWN, B::AZURE_HYPERV},
    {B::AZURE_HYPERV, B::HYPERV_VPC, B::UNKNOWN, B::AZURE_HYPERV},
    // QEMU's devices on KVM's processor are one machine, QEMU+KVM; KVM that
    // offers Hyper-V's interface to its guests shows Hyper-V's signs (its
    // enlightenments), so Hyper-V beside KVM or QEMU is that interface.
    {B::QEMU, B::KVM, B::UNKNOWN, B::QEMU_KVM},
    {B::KVM, B::HYPERV, B::UNKNOWN, B::KVM_HYPERV},
    // (QEMU+KVM with Hyper-V's interface names KVM: without a sign of KVM,
    // QEMU and Hyper-V's signs are two products, TCG's QEMU beside a
    // Hyper-V identity that the machine's owner gave it, say.)
    {B::QEMU, B::HYPERV, B::UNKNOWN, B::QEMU_KVM_HYPERV, B::KVM},
    {B::QEMU_KVM, B::HYPERV, B::UNKNOWN, B::QEMU_KVM_HYPERV},
    {B::KVM, B::HYPERV_VPC, B::UNKNOWN, B::KVM_HYPERV},
    {B::QEMU, B::HYPERV_VPC, B::UNKNOWN, B::QEMU_KVM_HYPERV, B::KVM},
    {B::QEMU_KVM, B::HYPERV_VPC, B::UNKNOWN, B::QEMU_KVM_HYPERV},
    {B::QEMU, B::KVM_HYPERV, B::UNKNOWN, B::QEMU_KVM_HYPERV},
    {B::QEMU_KVM, B::KVM_HYPERV, B::UNKNOWN, B::QEMU_KVM_HYPERV},
    {B::HYPERV_VPC, B::KVM_HYPERV, B::UNKNOWN, B::KVM_HYPERV},
    {B::HYPERV, B::KVM_HYPERV, B::UNKNOWN, B::KVM_HYPERV},
    {B::HYPERV_VPC, B::QEMU_KVM_HYPERV, B::UNKNOWN, B::QEMU_KVM_HYPERV},
    {B::HYPERV, B::QEMU_KVM_HYPERV, B::UNKNOWN, B::QEMU_KVM_HYPERV},
    {B::QEMU, B::KVM, B::KVM_HYPERV, B::QEMU_KVM_HYPERV},
    // QEMU's ACPI tables carry the OEM ids it took over from Bochs ("BOCHS ",
    // "BXPC"): Bochs's signs beside QEMU's own are QEMU's.
    {B::QEMU, B::BOCHS, B::UNKNOWN, B::QEMU},
    // The hardened loader hides which edition of VMware runs: an edition's
    // signs beside it are VMware's.
    {B::VMWARE_HARD, B::VMWARE_FUSION, B::UNKNOWN, B::VMWARE_HARD},
    {B::VMWARE_HARD, B::VMWARE_EXPRESS, B::UNKNOWN, B::VMWARE_HARD},
    {B::VMWARE_HARD, B::VMWARE_ESX, B::UNKNOWN, B::VMWARE_HARD},
    {B::VMWARE_HARD, B::VMWARE_GSX, B::UNKNOWN, B::VMWARE_HARD},
    {B::VMWARE_HARD, B::VMWARE_WORKSTATION, B::UNKNOWN, B::VMWARE_HARD},
    // WSL's signs of either version beside WSL 1's own: WSL 1, which has no
    // virtual machine of its own (so it refines nothing).
    {B::WSL, B::WSL1, B::UNKNOWN, B::WSL1},
    // An orchestrator and the runtime that started the container: one
    // container, the orchestrator's kind of that runtime.
    {B::KUBERNETES, B::CONTAINERD, B::UNKNOWN, B::KUBERNETES_CONTAINERD},
    {B::KUBERNETES, B::CRIO, B::UNKNOWN, B::KUBERNETES_CRIO},
    {B::KUBERNETES, B::DOCKER, B::UNKNOWN, B::KUBERNETES_DOCKER},
};

std::vector<merge_rule> all_rules() {
    std::vector<brand_enum> refining;
    for (std::size_t b = 0; b < brand_count; ++b)
        if (brand_table[b].refines != B::UNKNOWN) refining.push_back(static_cast<brand_enum>(b));
    // Shallower refinements first: WSL absorbs Hyper-V before WSL 2 absorbs WSL.
    std::stable_sort(refining.begin(), refining.end(), [](brand_enum a, brand_enum b) { return depth(a) < depth(b); });
    std::vector<merge_rule> rules;
    for (const brand_enum b : refining)
        for (brand_enum up = brand_table[static_cast<std::size_t>(b)].refines; up != B::UNKNOWN;
             up = brand_table[static_cast<std::size_t>(up)].refines)
            rules.push_back({up, b, B::UNKNOWN, b});
    rules.insert(rules.end(), written_rules.begin(), written_rules.end());
    return rules;
}

}  // namespace

const std::vector<merge_rule> merge_rules = all_rules();

}  // namespace VM::brands
