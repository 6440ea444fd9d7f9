// The layers of an answer from the techniques that detect and the brands
// they vote for: what a person would say of the process's surroundings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_probes.hpp"

using namespace VM;
using corvit_test::scripted_engine;
using B = brand_enum;

namespace {

// A technique that answers yes in a case, with the brands it votes for. An empty list is a
// detection that credits no brand, as HYPERVISOR_BIT does in the cases below.
struct detection {
    enum_flags technique;
    std::vector<B> votes;
};

std::vector<std::string> ids(const std::vector<layer>& layers) {
    std::vector<std::string> out;
    for (const layer& l : layers) out.emplace_back(brands::brand_id(l.brand));
    return out;
}

}  // namespace

TEST(Layers, WhatEachMachineIsInside) {
    const struct {
        const char* what;
        std::vector<detection> found;
        std::vector<std::string> layers;
        const char* brand;
    } cases[] = {
        {"Docker in a KVM guest",
         {{DOCKERENV, {B::DOCKER}}, {CGROUP, {B::DOCKER}}, {HYPERVISOR_BIT, {}}, {VMID, {B::KVM}}},
         {"docker", "kvm"},
         "Docker"},
        // The brand is the innermost layer, however the votes fall: it never
        // flips with a vote more for the machine below.
        {"Podman in a KVM guest, one vote each",
         {{PODMAN_FILE, {B::PODMAN}}, {HYPERVISOR_BIT, {}}, {VMID, {B::KVM}}},
         {"podman", "kvm"},
         "Podman"},
        {"Docker with a private cgroup namespace: the cgroup names no runtime",
         {{DOCKERENV, {B::DOCKER}}, {CGROUP, {}}, {HYPERVISOR_BIT, {}}, {VMID, {B::KVM}}},
         {"docker", "kvm"},
         "Docker"},
        {"as root the kernel log adds a KVM vote",
         {{DOCKERENV, {B::DOCKER}}, {HYPERVISOR_BIT, {}}, {VMID, {B::KVM}}, {DMESG, {B::KVM}}},
         {"docker", "kvm"},
         "Docker"},
        {"a cloud on KVM gives the cloud",
         {{HYPERVISOR_BIT, {}}, {VMID, {B::KVM}}, {DMI_SCAN, {B::GCE}}},
         {"gce"},
         "Google Compute Engine (KVM)"},
        {"QEMU and KVM give one QEMU+KVM layer",
         {{HYPERVISOR_BIT, {}}, {VMID, {B::KVM}}, {QEMU_FW_CFG, {B::QEMU}}},
         {"qemu-kvm"},
         "QEMU+KVM"},
        {"an SEV-SNP guest on KVM",
         {{HYPERVISOR_BIT, {}}, {VMID, {B::KVM}}, {AMD_SEV_MSR, {B::AMD_SEV_SNP}}},
         {"kvm", "amd-sev-snp"},
         "KVM"},
        {"WSL 2 in its Hyper-V VM", {{HYPERVISOR_BIT, {}}, {VMID, {B::HYPERV}}, {WSL_PROC, {B::WSL}}}, {"wsl"}, "WSL"},
        // A verdict that names nothing is a virtual machine of another kind.
        {"a Hyper-V host alone names no brand",
         {{HYPERVISOR_BIT, {}}, {VMID, {B::HYPERV_ROOT}}},
         {"vm-other"},
         "Unknown"},
        {"a verdict without a brand", {{HYPERVISOR_BIT, {}}}, {"vm-other"}, "Unknown"},
        {"below the verdict nothing is a layer, whatever was named", {{MAC, {B::VMWARE}}, {HWMON, {}}}, {}, "VMware"},
        {"a bare host", {}, {}, "Unknown"},
    };
    for (const auto& c : cases) {
        scripted_engine e;
        std::vector<enum_flags> flags{NULL_ARG};
        for (const auto& d : c.found) {
            e.set(d.technique, true, d.votes);
            flags.push_back(d.technique);
        }
        if (c.found.empty()) flags.push_back(DOCKERENV);  // one technique that finds nothing
        const result& r = compute(core::arg_handler_list(flags.data(), flags.size()));
        EXPECT_EQ(ids(r.layers), c.layers) << c.what;
        EXPECT_EQ(r.brand, c.brand) << c.what;
    }
}
