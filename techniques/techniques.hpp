// The probes, one function per technique, grouped by what they inspect.
// Each answers true on a sign of virtualisation, may vote for brands through
// VM::probe::credit, and throws nothing on any input: only a failed
// allocation can escape one.
#pragma once

namespace VM {

// techniques/cpuid.cpp: Signs that the processor itself gives through CPUID.
bool hypervisor_bit();
bool vmid();
bool timer();
bool cpu_brand();
bool hypervisor_str();
bool cpuid_signature();
bool bochs_cpu();
bool intel_kgt_signature();

// techniques/topology.cpp: The processor's claims against the machine around it: thread counts, memory encryption, the interrupt table.
bool system_registers();
bool amd_sev_msr();
bool thread_count();
bool thread_mismatch();
// Whether simultaneous multithreading is active: the kernel's SMT control,
// its SMT state, cpu0's thread siblings or the first processor block of
// /proc/cpuinfo, in that order. Used by thread_mismatch.
bool smt_enabled();

// techniques/firmware.cpp: What the firmware hands to the kernel: ACPI tables and the boot logo.
bool firmware();
bool boot_logo();

// techniques/dmi.cpp: The SMBIOS/DMI identity of the machine and its host name.
bool azure();
bool smbios_vm_bit();
bool chassis_vendor();
bool chassis_type();
bool dmidecode();
bool qemu_virtual_dmi();
bool dmi_scan();

// techniques/kernel.cpp: What the running kernel says: its log, modules, hypervisor nodes.
bool kmsg();
bool qemu_fw_cfg();
bool systemd_virt();
bool dmesg();
bool hypervisor_dir();
bool uml_cpu();
bool vbox_module();
bool sysinfo_proc();

// techniques/devices.cpp: The hardware the kernel found: PCI, disks, USB, sensors.
bool pci_devices();
bool disk();
bool hwmon();
bool qemu_usb();
bool temperature();

// techniques/environment.cpp: The process's surroundings: container markers, cgroups, identities, interfaces, processes.
bool dockerenv();
bool linux_user_host();
bool podman_file();
bool wsl_proc_subdir();
bool file_access_history();
bool mac_address_check();
bool container_proc_id();
bool bluestacks();
bool cgroup();
bool processes();

}  // namespace VM
