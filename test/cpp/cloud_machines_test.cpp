// Hypervisors, clouds and confidential VMs as their guests see them, on
// scripted machines through the engine: the DMI identity, the ACPI tables'
// OEM identifier, the confidential guest devices, TDX's CPUID leaf and
// Xen's dom0 together.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cloud_fixtures.hpp"
#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "techniques/acpi_analysis.hpp"
#include "techniques/techniques.hpp"

namespace {

using VM::enum_flags;
using Names = std::vector<std::string>;
using namespace corvit_test;

// The processor of a guest: a maximum basic leaf and the hypervisor's vendor
// text at 0x40000000 (none: no hypervisor leaves).
struct processor {
    std::uint32_t max_leaf = 0x16;
    std::string hypervisor;
};
const processor bare_intel{};
const processor kvm{0x16, std::string("KVMKVMKVM\0\0\0", 12)};
const processor xen{0x16, "XenVMMXenVMM"};
const processor hyperv{0x16, "Microsoft Hv"};

void script(corvit_test::fixture_machine& m, const processor& p) {
    m.leaf(0, vendor_id(p.max_leaf, "GenuineIntel"));
    if (!p.hypervisor.empty()) m.leaf(0x40000000u, vendor_leaf(0x40000001u, p.hypervisor));
}

// Leaf 0x21 of a TDX guest, subleaf 0: "IntelTDX    " in EBX, EDX, ECX.
const VM::sys::cpuid_result tdx_leaf = {0, reg("Inte"), reg("    "), reg("lTDX")};

// --- the machines --------------------------------------------------------------

struct environment {
    const char* what;
    Files files;
    processor cpu;
    std::vector<enum_flags> detected;
    const char* brand;
    int percentage;
    Names layers;  // brand identifiers, innermost first
};

// What the engine answers with these techniques on; VMID stands for the
// hypervisor's own CPUID leaf.
const std::vector<enum_flags> technique_set = {VM::CVENDOR,    VM::DMI_SCAN, VM::PROCESSES,           VM::VMID,
                                               VM::DMI_VENDOR, VM::ACPI_OEM, VM::CONFIDENTIAL_DEVICE, VM::TDX_CPUID};

const environment environments[] = {
    {"Xen HVM guest",
     with(vendor_product("Xen", "HVM domU"), {{dmi + "bios_vendor", "Xen\n"}, {"/proc/xen/capabilities", ""}}),
     xen,
     {VM::PROCESSES, VM::VMID, VM::DMI_VENDOR},
     "Xen HVM",
     100,
     {"xen"}},
    {"Xen dom0: the host, its hardware's DMI",
     with(laptop, {{"/proc/xen/capabilities", "control_d\n"}}),
     bare_intel,
     {},
     "Unknown",
     0,
     {}},
    {"Hyper-V guest",
     vendor_product("Microsoft Corporation", "Virtual Machine"),
     hyperv,
     {VM::VMID, VM::DMI_VENDOR},
     "Microsoft Hyper-V",
     100,
     {"hyperv"}},
    {"Azure guest",
     with(vendor_product("Microsoft Corporation", "Virtual Machine"),
          {{dmi + "chassis_asset_tag", "7783-7084-3265-9085-8269-3286-77\n"}}),
     hyperv,
     {VM::VMID, VM::DMI_VENDOR},
     "Microsoft Azure Hyper-V",
     100,
     {"azure-hyperv"}},
    {"Surface laptop", vendor_product("Microsoft Corporation", "Surface Laptop 3"), bare_intel, {}, "Unknown", 0, {}},
    {"Alibaba Cloud ECS",
     vendor_product("Alibaba Cloud", "Alibaba Cloud ECS"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Alibaba Cloud ECS",
     100,
     {"alibaba-cloud"}},
    {"Nutanix AHV",
     vendor_product("Nutanix", "AHV"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Nutanix AHV",
     100,
     {"nutanix-ahv"}},
    {"Red Hat KVM",
     vendor_product("Red Hat", "KVM"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Red Hat Virtualization (KVM)",
     100,
     {"red-hat-kvm"}},
    {"RHEV",
     vendor_product("Red Hat", "RHEV Hypervisor"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Red Hat Virtualization (KVM)",
     100,
     {"red-hat-kvm"}},
    {"Red Hat OpenStack",
     vendor_product("Red Hat", "OpenStack Compute"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Red Hat Virtualization (KVM)",
     100,
     {"red-hat-kvm"}},
    {"oVirt", {{dmi + "product_name", "oVirt Node\n"}}, kvm, {VM::VMID, VM::DMI_VENDOR}, "oVirt (KVM)", 100, {"ovirt"}},
    {"DigitalOcean",
     vendor_product("DigitalOcean", "Droplet"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "DigitalOcean Droplet",
     100,
     {"digitalocean"}},
    {"Hetzner",
     vendor_product("Hetzner", "vServer"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Hetzner Cloud",
     100,
     {"hetzner"}},
    {"Vultr", {{dmi + "sys_vendor", "Vultr\n"}}, kvm, {VM::VMID, VM::DMI_VENDOR}, "Vultr", 100, {"vultr"}},
    {"Scaleway", {{dmi + "sys_vendor", "Scaleway\n"}}, kvm, {VM::VMID, VM::DMI_VENDOR}, "Scaleway", 100, {"scaleway"}},
    {"UpCloud", {{dmi + "sys_vendor", "UpCloud\n"}}, kvm, {VM::VMID, VM::DMI_VENDOR}, "UpCloud", 100, {"upcloud"}},
    {"Oracle Cloud",
     {{dmi + "chassis_asset_tag", "OracleCloud.com\n"}},
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Oracle Cloud Infrastructure",
     100,
     {"oracle-cloud"}},
    {"a cloud's DMI alone stays below the verdict",
     vendor_product("DigitalOcean", "Droplet"),
     bare_intel,
     {VM::DMI_VENDOR},
     "DigitalOcean Droplet",
     99,
     {}},
    {"Cloud Hypervisor",
     {{dmi + "sys_vendor", "Cloud Hypervisor\n"}, {tables + "APIC", acpi_header("APIC", "CLOUDH")}},
     kvm,
     {VM::VMID, VM::DMI_VENDOR, VM::ACPI_OEM},
     "Cloud Hypervisor",
     100,
     {"cloud-hypervisor"}},
    {"Firecracker", firecracker_tables, kvm, {VM::VMID, VM::ACPI_OEM}, "Firecracker", 100, {"firecracker"}},
    {"a laptop's tables",
     with(laptop, {{tables + "APIC", acpi_header("APIC", "DELL  ")}}),
     bare_intel,
     {},
     "Unknown",
     0,
     {}},
    {"AMD SEV-SNP guest on KVM",
     {{"/dev/sev-guest", ""}},
     kvm,
     {VM::VMID, VM::CONFIDENTIAL_DEVICE},
     "KVM",
     100,
     {"kvm", "amd-sev-snp"}},
    {"Intel TDX guest on KVM",
     {{"/dev/tdx_guest", ""}},
     {0x23, kvm.hypervisor},
     {VM::VMID, VM::CONFIDENTIAL_DEVICE, VM::TDX_CPUID},
     "KVM",  // the machine; TDX is its confidential layer
     100,
     {"kvm", "intel-tdx"}},
    {"VirtualBox guest",
     with(vendor_product("innotek GmbH", "VirtualBox"),
          {{dmi + "board_vendor", "Oracle Corporation\n"},
           {"/sys/devices/virtual/dmi/id/chassis_vendor", "Oracle Corporation\n"}}),
     bare_intel,
     {VM::CVENDOR, VM::DMI_SCAN},
     "VirtualBox",
     99,
     {}},
    {"Oracle server",
     {{dmi + "sys_vendor", "Oracle Corporation\n"},
      {dmi + "board_vendor", "Oracle Corporation\n"},
      {"/sys/devices/virtual/dmi/id/chassis_vendor", "Oracle Corporation\n"}},
     bare_intel,
     {},
     "Unknown",
     0,
     {}},
    {"a laptop", laptop, bare_intel, {}, "Unknown", 0, {}},
};

TEST(CloudMachines, WhatTheEngineAnswers) {
    for (const environment& e : environments) {
        SCOPED_TRACE(e.what);
        if (!corvit_test::probes_here(e.detected)) continue;  // an x86 guest, by its CPUID
        scene s;
        for (const auto& [path, content] : e.files) s.m.file(path, content);
        script(s.m, e.cpu);
        if (e.cpu.max_leaf >= 0x21) s.m.leaf(0x21, tdx_leaf, 0);
        const VM::result& r = VM::compute(VM::core::arg_handler_list(technique_set.data(), technique_set.size()));
        EXPECT_EQ(r.detected, e.detected);
        EXPECT_EQ(r.brand, e.brand);
        EXPECT_EQ(r.percentage, e.percentage);
        Names layers;
        for (const VM::layer& l : r.layers) layers.emplace_back(VM::brands::brand_id(l.brand));
        EXPECT_EQ(layers, e.layers);
    }
}

}  // namespace
