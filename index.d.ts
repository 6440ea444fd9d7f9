// Types of the corvit module.

/** Names of the detection techniques, in flag order (0 to 80). */
export type TechniqueName =
  | "GPU_CAPABILITIES"
  | "ACPI_SIGNATURE"
  | "POWER_CAPABILITIES"
  | "DRIVERS"
  | "HANDLES"
  | "VIRTUAL_PROCESSORS"
  | "DISPLAY"
  | "DLL"
  | "WINE"
  | "VIRTUAL_REGISTRY"
  | "MUTEX"
  | "VPC_INVALID"
  | "VMWARE_STR"
  | "GAMARUE"
  | "CUCKOO"
  | "TRAP"
  | "UD"
  | "INTERRUPT_SHADOW"
  | "VESMORVM"
  | "KERNEL_OBJECTS"
  | "NVRAM"
  | "CPU_HEURISTIC"
  | "CLOCK"
  | "MSR"
  | "KVM_INTERCEPTION"
  | "HYPERVISOR_HOOK"
  | "SINGLE_STEP"
  | "EIP_OVERFLOW"
  | "SVM_EXCEPTIONS"
  | "MEASURED_BOOT"
  | "TPM"
  | "SYSTEM_REGISTERS"
  | "FIRMWARE"
  | "DEVICES"
  | "AZURE"
  | "BOOT_LOGO"
  | "DISK"
  | "SMBIOS_VM_BIT"
  | "KMSG"
  | "CVENDOR"
  | "QEMU_FW_CFG"
  | "SYSTEMD"
  | "CTYPE"
  | "DOCKERENV"
  | "DMIDECODE"
  | "DMESG"
  | "HWMON"
  | "LINUX_USER_HOST"
  | "QEMU_VIRTUAL_DMI"
  | "QEMU_USB"
  | "HYPERVISOR_DIR"
  | "UML_CPU"
  | "VBOX_MODULE"
  | "SYSINFO_PROC"
  | "DMI_SCAN"
  | "PODMAN_FILE"
  | "WSL_PROC"
  | "FILE_ACCESS_HISTORY"
  | "MAC"
  | "CONTAINER_PID"
  | "BLUESTACKS_FOLDERS"
  | "AMD_SEV_MSR"
  | "TEMPERATURE"
  | "CGROUP"
  | "PROCESSES"
  | "THREAD_COUNT"
  | "MAC_MEMSIZE"
  | "MAC_IOKIT"
  | "MAC_SIP"
  | "IOREG_GREP"
  | "HWMODEL"
  | "MAC_SYS"
  | "HYPERVISOR_BIT"
  | "VMID"
  | "THREAD_MISMATCH"
  | "TIMER"
  | "CPU_BRAND"
  | "HYPERVISOR_STR"
  | "CPUID_SIGNATURE"
  | "BOCHS_CPU"
  | "KGT_SIGNATURE";

/** Settings that change how the answer is worked out. */
export type SettingName =
  | "DYNAMIC"
  | "EXPERIMENTAL"
  | "HIGH_THRESHOLD"
  | "MULTIPLE";

export interface InfoOptions {
  /** Settings to switch on; unknown names and non-strings are ignored. */
  settings?: SettingName[];
  /**
   * Which techniques run: "ALL", "DEFAULT" (both every technique on this
   * system), or a choice by name.
   */
  techniques?: "ALL" | "DEFAULT" | {
    /** Run only these techniques. */
    only?: TechniqueName[];
    /** Leave these techniques out (wins over `only`). */
    disable?: TechniqueName[];
  };
}

export interface InfoResult {
  /** The verdict: the score reached the threshold (150, or 300 with HIGH_THRESHOLD). */
  isVM: boolean;
  /** The detected product, such as "QEMU+KVM" or "Docker"; "Unknown" when none. */
  brand: string;
  /** What kind of thing the brand is, such as "Hypervisor (Type 1)" or "Container". */
  type: string;
  /** One sentence, such as "Running inside a QEMU+KVM VM" or "Running on bare metal". */
  conclusion: string;
  /** 100 when the verdict holds, otherwise the score capped at 99. */
  percentage: number;
  /** The techniques that found something, in flag order. */
  detectedTechniques: TechniqueName[];
}

/** Runs the detection techniques on a worker thread and resolves with the answer. */
export function info(options?: InfoOptions): Promise<InfoResult>;
