// The detection engine's public face: flags, brands, the technique table and
// the six queries that make up one answer.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace VM {

// 0..80 are techniques, 81..87 settings. The enumerators bear the names that
// flag_to_string returns (EXPERIMENTAL excepted, which it calls "Unknown flag").
enum enum_flags : std::uint8_t {
    // Techniques of other operating systems: named, never probed here.
    GPU_CAPABILITIES = 0, ACPI_SIGNATURE, POWER_CAPABILITIES, DRIVERS, HANDLES,
    VIRTUAL_PROCESSORS, DISPLAY, DLL, WINE, VIRTUAL_REGISTRY, MUTEX,
    VPC_INVALID, VMWARE_STR, GAMARUE, CUCKOO, TRAP, UD, INTERRUPT_SHADOW,
    VESMORVM, KERNEL_OBJECTS, NVRAM, CPU_HEURISTIC, CLOCK, MSR,
    KVM_INTERCEPTION, HYPERVISOR_HOOK, SINGLE_STEP, EIP_OVERFLOW,
    SVM_EXCEPTIONS, MEASURED_BOOT, TPM,
    // Techniques with a probe on Linux.
    SYSTEM_REGISTERS = 31, FIRMWARE, DEVICES, AZURE, BOOT_LOGO, DISK,
    SMBIOS_VM_BIT, KMSG, CVENDOR, QEMU_FW_CFG, SYSTEMD, CTYPE, DOCKERENV,
    DMIDECODE, DMESG, HWMON, LINUX_USER_HOST, QEMU_VIRTUAL_DMI, QEMU_USB,
    HYPERVISOR_DIR, UML_CPU, VBOX_MODULE, SYSINFO_PROC, DMI_SCAN, PODMAN_FILE,
    WSL_PROC, FILE_ACCESS_HISTORY, MAC, CONTAINER_PID, BLUESTACKS_FOLDERS,
    AMD_SEV_MSR, TEMPERATURE, CGROUP, PROCESSES, THREAD_COUNT,
    // macOS techniques: named, never probed here.
    MAC_MEMSIZE = 66, MAC_IOKIT, MAC_SIP, IOREG_GREP, HWMODEL, MAC_SYS,
    // More techniques with a Linux probe.
    HYPERVISOR_BIT = 72, VMID, THREAD_MISMATCH, TIMER, CPU_BRAND,
    HYPERVISOR_STR, CPUID_SIGNATURE, BOCHS_CPU, KGT_SIGNATURE,
    // Settings.
    DEFAULT = 81, ALL, NULL_ARG, HIGH_THRESHOLD, EXPERIMENTAL, DYNAMIC, MULTIPLE
};

constexpr std::size_t flag_count = 88;
constexpr std::size_t technique_count = 81;  // flags 0..80
constexpr std::size_t brand_count = 71;      // brands 0..70

// Bit n is set when flag n is in the set; the key of every memo cache.
using flagset = std::bitset<flag_count>;

enum class brand_enum : std::uint8_t {
    VBOX = 0, VMWARE, VMWARE_EXPRESS, VMWARE_ESX, VMWARE_GSX,
    VMWARE_WORKSTATION, VMWARE_FUSION, VMWARE_HARD, BHYVE, KVM, QEMU,
    QEMU_KVM, KVM_HYPERV, QEMU_KVM_HYPERV, HYPERV, HYPERV_VPC, PARALLELS, XEN,
    ACRN, QNX, HYBRID, SANDBOXIE, DOCKER, WINE, VPC, ANUBIS, JOEBOX,
    THREATEXPERT, CWSANDBOX, COMODO, BOCHS, NVMM, BSD_VMM, INTEL_HAXM, UNISYS,
    LMHS, CUCKOO, BLUESTACKS, JAILHOUSE, APPLE_VZ, INTEL_KGT, AZURE_HYPERV,
    SIMPLEVISOR, HYPERV_ROOT, UML, POWERVM, GCE, OPENSTACK, KUBEVIRT,
    AWS_NITRO, PODMAN, WSL, OPENVZ, BAREVISOR, HYPERPLATFORM, MINIVISOR,
    INTEL_TDX, LKVM, AMD_SEV, AMD_SEV_ES, AMD_SEV_SNP, NEKO_PROJECT, NOIRVISOR,
    QIHOO, VESMOR, UTM, COMPAQ, INSIGNIA, CONNECTIX, CONTAINERD,
    UNKNOWN = 70
};

// The names of the flags; "Unknown flag" for 85 and anything above 87.
std::string flag_to_string(enum_flags flag);

// The techniques that the default set leaves out and the all set brings back.
// Empty on this system.
extern std::vector<enum_flags> disabled_techniques;

namespace core {

// A probe answers true on a sign of virtualisation, may vote for brands with
// add_brand_point and never throws.
using probe_fn = bool (*)();

struct technique_entry {
    std::uint8_t points;
    probe_fn probe;  // null for techniques without a probe and for settings
};
using technique_table_t = std::array<technique_entry, flag_count>;

extern const technique_table_t technique_table;

using scoreboard_t = std::array<std::pair<brand_enum, int>, brand_count>;
extern scoreboard_t brand_scoreboard;
extern brand_enum last_detected_brand;

// A vote of a technique; nothing for brand 70.
void add_brand_point(brand_enum brand);

flagset arg_handler_list(const enum_flags* flags, std::size_t count);

template <typename... Flags>
flagset arg_handler(Flags... flags) {
    const enum_flags list[] = {static_cast<enum_flags>(flags)..., NULL_ARG};
    return arg_handler_list(list, sizeof...(Flags));
}

// Runs or replays every enabled technique and returns the score. With
// shortcut it stops once the threshold is reached.
std::uint16_t run_all(const flagset& flags, bool shortcut);

std::uint16_t threshold(const flagset& flags);

// Engine computations share process-wide caches and must never overlap; the
// host holds this lock for the whole of each computation.
std::mutex& computation_lock();

}  // namespace core

namespace memo {

struct cache_entry {
    bool result;
    std::uint8_t points;
    bool has_value;
    brand_enum brand;
};
extern std::array<cache_entry, flag_count> cache_table;

}  // namespace memo

namespace brands {

using brand_list_t = std::vector<std::pair<brand_enum, int>>;

const char* brand_enum_to_string(brand_enum brand);
const char* brand_type(brand_enum brand);
brand_list_t brand_list(const flagset& flags);
std::string brand_multiple(const brand_list_t& list);
std::string brand_multiple(const flagset& flags);

}  // namespace brands

bool verdict_of(const flagset& flags);
std::uint8_t likelihood_of(const flagset& flags);

template <typename... Flags>
bool verdict(Flags... flags) {
    return verdict_of(core::arg_handler(flags...));
}

template <typename... Flags>
std::uint8_t likelihood(Flags... flags) {
    return likelihood_of(core::arg_handler(flags...));
}

std::vector<enum_flags> detected_enums(const flagset& flags);

std::string brand(const flagset& flags);
std::string type(const flagset& flags);
std::string conclusion(const flagset& flags);

}  // namespace VM
