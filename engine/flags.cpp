#include <array>

#include "engine/vm.hpp"

namespace VM {

namespace {

// Indexed by flag number. 85 is EXPERIMENTAL, which only the host's options
// know by that name.
constexpr std::array<const char*, flag_count> flag_names = {
    "GPU_CAPABILITIES",  // 0
    "ACPI_SIGNATURE",  // 1
    "POWER_CAPABILITIES",  // 2
    "DRIVERS",  // 3
    "HANDLES",  // 4
    "VIRTUAL_PROCESSORS",  // 5
    "DISPLAY",  // 6
    "DLL",  // 7
    "WINE",  // 8
    "VIRTUAL_REGISTRY",  // 9
    "MUTEX",  // 10
    "VPC_INVALID",  // 11
    "VMWARE_STR",  // 12
    "GAMARUE",  // 13
    "CUCKOO",  // 14
    "TRAP",  // 15
    "UD",  // 16
    "INTERRUPT_SHADOW",  // 17
    "VESMORVM",  // 18
    "KERNEL_OBJECTS",  // 19
    "NVRAM",  // 20
    "CPU_HEURISTIC",  // 21
    "CLOCK",  // 22
    "MSR",  // 23
    "KVM_INTERCEPTION",  // 24
    "HYPERVISOR_HOOK",  // 25
    "SINGLE_STEP",  // 26
    "EIP_OVERFLOW",  // 27
    "SVM_EXCEPTIONS",  // 28
    "MEASURED_BOOT",  // 29
    "TPM",  // 30
    "SYSTEM_REGISTERS",  // 31
    "FIRMWARE",  // 32
    "DEVICES",  // 33
    "AZURE",  // 34
    "BOOT_LOGO",  // 35
    "DISK",  // 36
    "SMBIOS_VM_BIT",  // 37
    "KMSG",  // 38
    "CVENDOR",  // 39
    "QEMU_FW_CFG",  // 40
    "SYSTEMD",  // 41
    "CTYPE",  // 42
    "DOCKERENV",  // 43
    "DMIDECODE",  // 44
    "DMESG",  // 45
    "HWMON",  // 46
    "LINUX_USER_HOST",  // 47
    "QEMU_VIRTUAL_DMI",  // 48
    "QEMU_USB",  // 49
    "HYPERVISOR_DIR",  // 50
    "UML_CPU",  // 51
    "VBOX_MODULE",  // 52
    "SYSINFO_PROC",  // 53
    "DMI_SCAN",  // 54
    "PODMAN_FILE",  // 55
    "WSL_PROC",  // 56
    "FILE_ACCESS_HISTORY",  // 57
    "MAC",  // 58
    "CONTAINER_PID",  // 59
    "BLUESTACKS_FOLDERS",  // 60
    "AMD_SEV_MSR",  // 61
    "TEMPERATURE",  // 62
    "CGROUP",  // 63
    "PROCESSES",  // 64
    "THREAD_COUNT",  // 65
    "MAC_MEMSIZE",  // 66
    "MAC_IOKIT",  // 67
    "MAC_SIP",  // 68
    "IOREG_GREP",  // 69
    "HWMODEL",  // 70
    "MAC_SYS",  // 71
    "HYPERVISOR_BIT",  // 72
    "VMID",  // 73
    "THREAD_MISMATCH",  // 74
    "TIMER",  // 75
    "CPU_BRAND",  // 76
    "HYPERVISOR_STR",  // 77
    "CPUID_SIGNATURE",  // 78
    "BOCHS_CPU",  // 79
    "KGT_SIGNATURE",  // 80
    "DEFAULT",  // 81
    "ALL",  // 82
    "NULL_ARG",  // 83
    "HIGH_THRESHOLD",  // 84
    "Unknown flag",  // 85
    "DYNAMIC",  // 86
    "MULTIPLE",  // 87
};

}  // namespace

std::vector<enum_flags> disabled_techniques;

std::string flag_to_string(enum_flags flag) {
    const auto n = static_cast<std::size_t>(flag);
    return n < flag_names.size() ? flag_names[n] : "Unknown flag";
}

}  // namespace VM
