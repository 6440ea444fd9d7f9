// Evidence weighed in the stated order, not counted: the container and the
// machine below it as the captured runs and the spoofed machines left them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scripted_probes.hpp"

using namespace VM;
using corvit_test::scripted_engine;
using B = brand_enum;
using K = evidence_kind;

namespace {

struct found {
    enum_flags technique;
    std::vector<B> votes;
    std::optional<K> kind = std::nullopt;  // when not its row's
    std::vector<B> outer = {};
};

struct weighed {
    std::vector<std::string> layers;
    std::string brand;
    std::vector<std::pair<std::string, std::string>> weights;  // technique, weight
    int score;
};

weighed weigh(const std::vector<found>& machine) {
    scripted_engine e;
    std::vector<enum_flags> flags{HYPERVISOR_BIT};  // enough points for the verdict
    e.set(HYPERVISOR_BIT, true);
    for (const found& f : machine) {
        e.set(f.technique, true, f.votes);
        if (f.kind) e.kind(f.technique, *f.kind);
        if (!f.outer.empty()) e.outer(f.technique, f.outer);
        flags.push_back(f.technique);
    }
    const result& r = compute(core::arg_handler_list(flags.data(), flags.size()));
    weighed w{{}, r.brand, {}, r.score};
    for (const layer& l : r.layers) w.layers.emplace_back(brands::brand_id(l.brand));
    for (const evidence_record& ev : r.evidence)
        if (ev.technique != HYPERVISOR_BIT)
            w.weights.emplace_back(flag_to_string(ev.technique), evidence_weight_name(ev.weight));
    return w;
}

using Ids = std::vector<std::string>;
using Weights = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(Weighing, TheContainerLayerFollowsTheStatedOrder) {
    const struct {
        const char* what;
        std::vector<found> machine;
        Ids layers;
        Weights weights;
    } cases[] = {
        {"Firejail on a root that carries /.dockerenv: its masks and variable outrank the file and the tool",
         {{DOCKERENV, {B::DOCKER}},
          {VMID, {B::KVM}},
          {CONTAINER_ENV, {B::FIREJAIL}},
          {FIREJAIL_MOUNTS, {B::FIREJAIL}},
          {SYSTEMD_NAME, {B::DOCKER}}},
         {"firejail", "kvm"},
         {{"DOCKERENV", "outranked"},
          {"VMID", "decides"},
          {"CONTAINER_ENV", "agrees"},
          {"FIREJAIL_MOUNTS", "decides"},
          {"SYSTEMD_NAME", "outranked"}}},
        {"Docker started with -e container=podman: Docker's cgroup and mounts decide",
         {{DOCKERENV, {B::DOCKER}},
          {CGROUP, {B::DOCKER}},
          {CONTAINER_ENV, {B::PODMAN}},
          {CGROUP_RUNTIME, {B::DOCKER}},
          {MOUNTINFO_RUNTIME, {B::DOCKER}}},
         {"docker"},
         {{"DOCKERENV", "agrees"},
          {"CGROUP", "decides"},
          {"CONTAINER_ENV", "outranked"},
          {"CGROUP_RUNTIME", "decides"},
          {"MOUNTINFO_RUNTIME", "decides"}}},
        {"PID 1's container= yields to the process's own",
         {{CONTAINER_ENV, {B::LXC}, K::first_process}, {SNAP_ENV, {B::SNAP}}},
         {"snap"},
         {{"CONTAINER_ENV", "outranked"}, {"SNAP_ENV", "decides"}}},
        {"a marker of how the root was made, in the machine's own namespaces: no container, no points",
         {{DOCKERENV, {B::DOCKER}, K::stale_root_file}, {VMID, {B::KVM}}, {SYSTEMD_NAME, {B::DOCKER}}},
         {"kvm"},
         {{"DOCKERENV", "stale"}, {"VMID", "decides"}, {"SYSTEMD_NAME", "outranked"}}},
        {"systemd-detect-virt alone makes no container: it reads the same files",
         {{SYSTEMD_NAME, {B::PODMAN}}},
         {"vm-other"},
         {{"SYSTEMD_NAME", "outranked"}}},
        {"Docker inside a privileged Podman container: the innermost cgroup names it, the outer is below",
         {{CGROUP_RUNTIME, {B::DOCKER}, std::nullopt, {B::PODMAN}}, {VMID, {B::KVM}}},
         {"docker", "podman", "kvm"},
         {{"VMID", "decides"}, {"CGROUP_RUNTIME", "decides"}}},
        {"a pod: the runtime from the cgroup, the orchestrator from a variable, one container",
         {{KUBERNETES, {B::KUBERNETES}}, {CGROUP_RUNTIME, {B::CONTAINERD}}},
         {"kubernetes-containerd"},
         {{"CGROUP_RUNTIME", "decides"}, {"KUBERNETES", "agrees"}}},
        {"a runtime Corvit does not know",
         {{CONTAINER_ENV, {B::CONTAINER_OTHER}}},
         {"container-other"},
         {{"CONTAINER_ENV", "decides"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const weighed w = weigh(c.machine);
        EXPECT_EQ(w.layers, c.layers);
        EXPECT_EQ(w.weights, c.weights);
    }
}

TEST(Weighing, TheMachineLayerFollowsTheStatedOrder) {
    const struct {
        const char* what;
        std::vector<found> machine;
        Ids layers;
    } cases[] = {
        {"a spoofed SMBIOS, counted twice, against QEMU's own devices",
         {{QEMU_FW_CFG, {B::QEMU}},
          {DMESG, {B::VBOX}},
          {DMI_SCAN, {B::VBOX}},
          {CVENDOR, {B::VBOX}},
          {DEVICES, {B::QEMU}}},
         {"qemu"}},
        {"a spoofed Microsoft SMBIOS beside TCG's CPUID signature: QEMU, no KVM or Hyper-V merged in",
         {{VMID, {B::QEMU}}, {DMI_VENDOR, {B::HYPERV}}},
         {"qemu"}},
        {"a cloud's name on KVM's CPUID refines it",
         {{VMID, {B::KVM}}, {DMI_VENDOR, {B::DIGITALOCEAN}}},
         {"digitalocean"}},
        {"a KVM cloud's name on TCG's CPUID does not: an emulator contradicts KVM",
         {{VMID, {B::QEMU}}, {DMI_SCAN, {B::GCE}}},
         {"qemu"}},
        {"without CPUID a cloud's name stands", {{DMI_SCAN, {B::GCE}}}, {"gce"}},
        {"Azure's asset tag on Hyper-V's CPUID",
         {{VMID, {B::HYPERV}}, {DMI_VENDOR, {B::AZURE_HYPERV}}},
         {"azure-hyperv"}},
        {"Firecracker's ACPI tables on KVM", {{VMID, {B::KVM}}, {ACPI_OEM, {B::FIRECRACKER}}}, {"firecracker"}},
        {"QEMU's tables carry Bochs's OEM ids", {{FIRMWARE, {B::BOCHS}}, {QEMU_FW_CFG, {B::QEMU}}}, {"qemu"}},
        {"QEMU's SMBIOS vendor on KVM", {{VMID, {B::KVM}}, {DMI_SCAN, {B::QEMU}}}, {"qemu-kvm"}},
        {"systemd-detect-virt decides the machine only when nothing else names it",
         {{SYSTEMD_NAME, {B::KVM}}},
         {"kvm"}},
        {"... and yields to the processor", {{SYSTEMD_NAME, {B::VMWARE}}, {VMID, {B::KVM}}}, {"kvm"}},
        {"WSL 1: WSL's signs join its own, which has no virtual machine",
         {{WSL_PROC, {B::WSL}}, {WSL_MARKERS, {B::WSL1}}},
         {"wsl1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(weigh(c.machine).layers, c.layers);
    }
}

TEST(Weighing, TheBrandIsTheInnermostLayerAndStaleMarkersScoreNothing) {
    const weighed podman = weigh({{PODMAN_FILE, {B::PODMAN}}, {VMID, {B::KVM}}, {DMESG, {B::KVM}}});
    EXPECT_EQ(podman.brand, "Podman");
    const weighed stale = weigh({{DOCKERENV, {B::DOCKER}, K::stale_root_file}});
    EXPECT_EQ(stale.score, weigh({}).score);  // the hypervisor bit's alone
    EXPECT_EQ(stale.brand, "Unknown");
}
