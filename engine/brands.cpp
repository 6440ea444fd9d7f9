// The brands: display names, types and the article the conclusion puts
// before each; the scoreboard on which techniques vote.
#include "engine/brand_table.hpp"

namespace VM {

namespace brands {

const std::array<brand_info, brand_count> brand_table = {{
    {"VirtualBox", "Hypervisor (Type 2)", false},  // 0 VBOX
    {"VMware", "Hypervisor (Type 2)", false},  // 1 VMWARE
    {"VMware Express", "Hypervisor (Type 2)", false},  // 2 VMWARE_EXPRESS
    {"VMware ESX", "Hypervisor (Type 1)", false},  // 3 VMWARE_ESX
    {"VMware GSX", "Hypervisor (Type 2)", false},  // 4 VMWARE_GSX
    {"VMware Workstation", "Hypervisor (Type 2)", false},  // 5 VMWARE_WORKSTATION
    {"VMware Fusion", "Hypervisor (Type 2)", false},  // 6 VMWARE_FUSION
    {"VMware (with VmwareHardenedLoader)", "Hypervisor (Type 2)", false},  // 7 VMWARE_HARD
    {"bhyve", "Hypervisor (Type 2)", false},  // 8 BHYVE
    {"KVM", "Hypervisor (Type 1)", false},  // 9 KVM
    {"QEMU", "Emulator/Hypervisor (Type 2)", false},  // 10 QEMU
    {"QEMU+KVM", "Hypervisor (Type 1)", false},  // 11 QEMU_KVM
    {"KVM Hyper-V Enlightenment", "Hypervisor (Type 1)", false},  // 12 KVM_HYPERV
    {"QEMU+KVM Hyper-V Enlightenment", "Hypervisor (Type 1)", false},  // 13 QEMU_KVM_HYPERV
    {"Microsoft Hyper-V", "Hypervisor (Type 2)", false},  // 14 HYPERV
    {"Microsoft Virtual PC/Hyper-V", "Hypervisor (Type 2)", false},  // 15 HYPERV_VPC
    {"Parallels", "Hypervisor (Type 2)", false},  // 16 PARALLELS
    {"Xen HVM", "Hypervisor (Type 1)", false},  // 17 XEN
    {"ACRN", "Hypervisor (Type 1)", true},  // 18 ACRN
    {"QNX hypervisor", "Hypervisor (Type 1)", false},  // 19 QNX
    {"Hybrid Analysis", "Sandbox", false},  // 20 HYBRID
    {"Sandboxie", "Sandbox", false},  // 21 SANDBOXIE
    {"Docker", "Container", false},  // 22 DOCKER
    {"Wine", "Compatibility layer", false},  // 23 WINE
    {"Virtual PC", "Hypervisor (Type 2)", false},  // 24 VPC
    {"Anubis", "Sandbox", true},  // 25 ANUBIS
    {"JoeBox", "Sandbox", false},  // 26 JOEBOX
    {"ThreatExpert", "Sandbox", false},  // 27 THREATEXPERT
    {"CWSandbox", "Sandbox", false},  // 28 CWSANDBOX
    {"Comodo", "Sandbox", false},  // 29 COMODO
    {"Bochs", "Emulator", false},  // 30 BOCHS
    {"NetBSD NVMM", "Hypervisor (Type 2)", false},  // 31 NVMM
    {"OpenBSD VMM", "Hypervisor (Type 2)", true},  // 32 BSD_VMM
    {"Intel HAXM", "Hosted hypervisor / accelerator (Type 2)", true},  // 33 INTEL_HAXM
    {"Unisys s-Par", "Partitioning Hypervisor", false},  // 34 UNISYS
    {"Lockheed Martin LMHS", "Hypervisor (unknown type)", false},  // 35 LMHS
    {"Cuckoo", "Sandbox", false},  // 36 CUCKOO
    {"BlueStacks", "Emulator", false},  // 37 BLUESTACKS
    {"Jailhouse", "Partitioning Hypervisor", false},  // 38 JAILHOUSE
    {"Apple VZ", "Unknown", true},  // 39 APPLE_VZ
    {"Intel KGT (Trusty)", "Hypervisor (Type 1)", true},  // 40 INTEL_KGT
    {"Microsoft Azure Hyper-V", "Hypervisor (Type 1)", false},  // 41 AZURE_HYPERV
    {"SimpleVisor", "Hypervisor (Type 1)", false},  // 42 SIMPLEVISOR
    {"Hyper-V root partition (host system)", "Host machine", false},  // 43 HYPERV_ROOT
    {"User-mode Linux", "Paravirtualised/Hypervisor (Type 2)", false},  // 44 UML
    {"IBM PowerVM", "Hypervisor (Type 1)", true},  // 45 POWERVM
    {"Google Compute Engine (KVM)", "Cloud VM service", false},  // 46 GCE
    {"OpenStack (KVM)", "Hypervisor (Type 1)", true},  // 47 OPENSTACK
    {"KubeVirt (KVM)", "Hypervisor (Type 1)", false},  // 48 KUBEVIRT
    {"AWS Nitro System EC2 (KVM-based)", "Hypervisor (Type 1)", true},  // 49 AWS_NITRO
    {"Podman", "Container", false},  // 50 PODMAN
    {"WSL", "Hypervisor (Type 1)", false},  // 51 WSL
    {"OpenVZ", "Container", true},  // 52 OPENVZ
    {"Barevisor", "Hypervisor (Type 1)", false},  // 53 BAREVISOR
    {"HyperPlatform", "Hypervisor (Type 1)", false},  // 54 HYPERPLATFORM
    {"MiniVisor", "Hypervisor (Type 1)", false},  // 55 MINIVISOR
    {"Intel TDX", "Trusted Domain", true},  // 56 INTEL_TDX
    {"LKVM", "Hypervisor (Type 1)", false},  // 57 LKVM
    {"AMD SEV", "VM encryptor", true},  // 58 AMD_SEV
    {"AMD SEV-ES", "VM encryptor", true},  // 59 AMD_SEV_ES
    {"AMD SEV-SNP", "VM encryptor", true},  // 60 AMD_SEV_SNP
    {"Neko Project II", "Emulator", false},  // 61 NEKO_PROJECT
    {"NoirVisor", "Hypervisor (Type 1)", false},  // 62 NOIRVISOR
    {"Qihoo 360 Sandbox", "Sandbox", false},  // 63 QIHOO
    {"Vesmor's VM", "Hypervisor (Type 1)", false},  // 64 VESMOR
    {"UTM", "Hypervisor (Type 2)", false},  // 65 UTM
    {"Compaq FX!32", "Emulator", false},  // 66 COMPAQ
    {"Insignia RealPC", "Emulator", false},  // 67 INSIGNIA
    {"Connectix Virtual PC", "Emulator", false},  // 68 CONNECTIX
    {"Containerd", "Container", false},  // 69 CONTAINERD
    {"Unknown", "Unknown", true},  // 70 UNKNOWN
}};

const char* brand_enum_to_string(brand_enum brand) {
    const auto n = static_cast<std::size_t>(brand);
    return n < brand_count ? brand_table[n].name : "Invalid";
}

const char* brand_type(brand_enum brand) {
    const auto n = static_cast<std::size_t>(brand);
    return n < brand_count ? brand_table[n].type : "Invalid";
}

}  // namespace brands

namespace core {

scoreboard_t brand_scoreboard = [] {
    scoreboard_t s{};
    for (std::size_t b = 0; b < brand_count; ++b) s[b] = {static_cast<brand_enum>(b), 0};
    return s;
}();
brand_enum last_detected_brand = brand_enum::UNKNOWN;

void add_brand_point(brand_enum brand) {
    if (brand == brand_enum::UNKNOWN) return;
    last_detected_brand = brand;
    ++brand_scoreboard[static_cast<std::size_t>(brand)].second;
}

}  // namespace core

}  // namespace VM
