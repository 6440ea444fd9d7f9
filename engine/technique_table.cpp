// Every technique's points and probe, indexed by flag number. Techniques of
// other operating systems and the settings have neither.
#include "engine/vm.hpp"
#include "techniques/techniques.hpp"

namespace VM::core {

namespace {

// Starts from an empty table, so a flag without a row keeps a null probe. run_all skips such a
// flag, while detected_in throws for it unless it belongs to another system or is marked not_here.
constexpr technique_table_t make_table() {
    technique_table_t t{};
    // Points are one byte, so a row can give at most 255; a larger constant in the braces does not
    // compile.
    struct row {
        enum_flags flag;
        std::uint8_t points;
        probe_fn probe;
    };
    // Row order has no effect on the run, which follows registry::techniques. Points of techniques
    // that answer true add up: AZURE and KMSG together give 30 + 5 = 35.
    constexpr row rows[] = {
        {SYSTEM_REGISTERS, 50, system_registers},
        {FIRMWARE, 100, firmware},
        {DEVICES, 95, pci_devices},
        {AZURE, 30, azure},
        {BOOT_LOGO, 90, boot_logo},
        {DISK, 150, disk},
        {SMBIOS_VM_BIT, 50, smbios_vm_bit},
        {KMSG, 5, kmsg},
        {CVENDOR, 65, chassis_vendor},
        {QEMU_FW_CFG, 70, qemu_fw_cfg},
        {SYSTEMD, 35, systemd_virt},
        {CTYPE, 20, chassis_type},
        {DOCKERENV, 100, dockerenv},
        {DMIDECODE, 55, dmidecode},
        {DMESG, 55, dmesg},
        {HWMON, 35, hwmon},
        {LINUX_USER_HOST, 10, linux_user_host},
        {QEMU_VIRTUAL_DMI, 40, qemu_virtual_dmi},
        {QEMU_USB, 20, qemu_usb},
        {HYPERVISOR_DIR, 20, hypervisor_dir},
        {UML_CPU, 80, uml_cpu},
        {VBOX_MODULE, 15, vbox_module},
        {SYSINFO_PROC, 15, sysinfo_proc},
        {DMI_SCAN, 50, dmi_scan},
        {PODMAN_FILE, 5, podman_file},
        {WSL_PROC, 30, wsl_proc_subdir},
        {FILE_ACCESS_HISTORY, 15, file_access_history},
        {MAC, 20, mac_address_check},
        {CONTAINER_PID, 75, container_proc_id},
        {BLUESTACKS_FOLDERS, 5, bluestacks},
        {AMD_SEV_MSR, 50, amd_sev_msr},
        {TEMPERATURE, 20, temperature},
        {CGROUP, 70, cgroup},
        {PROCESSES, 40, processes},
        {THREAD_COUNT, 35, thread_count},
        {HYPERVISOR_BIT, 150, hypervisor_bit},
        {VMID, 100, vmid},
        {THREAD_MISMATCH, 45, thread_mismatch},
        {TIMER, 45, timer},
        {CPU_BRAND, 95, cpu_brand},
        {HYPERVISOR_STR, 150, hypervisor_str},
        {CPUID_SIGNATURE, 95, cpuid_signature},
        {BOCHS_CPU, 100, bochs_cpu},
        {KGT_SIGNATURE, 80, intel_kgt_signature},
    };
    // Only points and probe are given, so the entry's other fields, such as waits and not_here,
    // take their defaults. Were a flag listed twice, the later row would win.
    for (const row& r : rows) t[r.flag] = {r.points, r.probe};
    return t;
}

}  // namespace

// use_techniques keeps the address of the table it is handed, not a copy, so a table must live as
// long as the engine uses it, as this constant does.
const technique_table_t technique_table = make_table();

}  // namespace VM::core
