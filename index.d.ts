// Types of the corvit module. The unions of names are written from
// catalogue.json, the list of the engine's techniques, settings and brands.

// The names below are written from catalogue.json by scripts/make-types.js.

/** Names of the detection techniques, in flag order. Those of other operating systems (0 to 30 and 66 to 71) may be named but never run here and never appear in `detectedTechniques`. These run on x64 alone, as they execute x86 instructions, and never on arm64: SYSTEM_REGISTERS, AMD_SEV_MSR, HYPERVISOR_BIT, VMID, THREAD_MISMATCH, TIMER, CPU_BRAND, HYPERVISOR_STR, CPUID_SIGNATURE, BOCHS_CPU, KGT_SIGNATURE, TDX_CPUID. */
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
  | "KGT_SIGNATURE"
  | "CONTAINER_ENV"
  | "CONTAINER_MANAGER"
  | "CONTAINERENV"
  | "FLATPAK_INFO"
  | "SNAP_ENV"
  | "FIREJAIL_MOUNTS"
  | "BWRAP_INIT"
  | "APPTAINER"
  | "CGROUP_RUNTIME"
  | "MOUNTINFO_RUNTIME"
  | "KUBERNETES"
  | "STATUS_CONTAINER_ID"
  | "WSL_MARKERS"
  | "DMI_VENDOR"
  | "ACPI_OEM"
  | "CONFIDENTIAL_DEVICE"
  | "TDX_CPUID"
  | "SYSTEMD_NAME"
  | "MEMORY_ENCRYPTION";

/** Settings that change how the answer is worked out. */
export type SettingName =
  | "DYNAMIC"
  | "EXPERIMENTAL"
  | "HIGH_THRESHOLD"
  | "MULTIPLE";

/** The brands that the engine knows, one name each; "Unknown" stands for none. */
export type BrandName =
  | "VirtualBox"
  | "VMware"
  | "VMware Express"
  | "VMware ESX"
  | "VMware GSX"
  | "VMware Workstation"
  | "VMware Fusion"
  | "VMware (with VmwareHardenedLoader)"
  | "bhyve"
  | "KVM"
  | "QEMU"
  | "QEMU+KVM"
  | "KVM Hyper-V Enlightenment"
  | "QEMU+KVM Hyper-V Enlightenment"
  | "Microsoft Hyper-V"
  | "Microsoft Virtual PC/Hyper-V"
  | "Parallels"
  | "Xen HVM"
  | "ACRN"
  | "QNX hypervisor"
  | "Hybrid Analysis"
  | "Sandboxie"
  | "Docker"
  | "Wine"
  | "Virtual PC"
  | "Anubis"
  | "JoeBox"
  | "ThreatExpert"
  | "CWSandbox"
  | "Comodo"
  | "Bochs"
  | "NetBSD NVMM"
  | "OpenBSD VMM"
  | "Intel HAXM"
  | "Unisys s-Par"
  | "Lockheed Martin LMHS"
  | "Cuckoo"
  | "BlueStacks"
  | "Jailhouse"
  | "Apple VZ"
  | "Intel KGT (Trusty)"
  | "Microsoft Azure Hyper-V"
  | "SimpleVisor"
  | "Hyper-V root partition (host system)"
  | "User-mode Linux"
  | "IBM PowerVM"
  | "Google Compute Engine (KVM)"
  | "OpenStack (KVM)"
  | "KubeVirt (KVM)"
  | "AWS Nitro System EC2 (KVM-based)"
  | "Podman"
  | "WSL"
  | "OpenVZ"
  | "Barevisor"
  | "HyperPlatform"
  | "MiniVisor"
  | "Intel TDX"
  | "LKVM"
  | "AMD SEV"
  | "AMD SEV-ES"
  | "AMD SEV-SNP"
  | "Neko Project II"
  | "NoirVisor"
  | "Qihoo 360 Sandbox"
  | "Vesmor's VM"
  | "UTM"
  | "Compaq FX!32"
  | "Insignia RealPC"
  | "Connectix Virtual PC"
  | "Containerd"
  | "Unknown"
  | "LXC"
  | "libvirt LXC"
  | "systemd-nspawn"
  | "CRI-O"
  | "Kubernetes"
  | "Kubernetes (containerd)"
  | "Kubernetes (CRI-O)"
  | "Kubernetes (Docker)"
  | "OCI runtime"
  | "rkt"
  | "Apptainer/Singularity"
  | "Linux-VServer"
  | "Flatpak"
  | "Snap"
  | "Firejail"
  | "Bubblewrap"
  | "WSL 1"
  | "WSL 2"
  | "Alibaba Cloud ECS"
  | "Nutanix AHV"
  | "Red Hat Virtualization (KVM)"
  | "oVirt (KVM)"
  | "DigitalOcean Droplet"
  | "Hetzner Cloud"
  | "Vultr"
  | "Scaleway"
  | "UpCloud"
  | "Oracle Cloud Infrastructure"
  | "Firecracker"
  | "Cloud Hypervisor";

/** The stable lower-case identifier of each brand, in brand order. */
export type BrandId =
  | "virtualbox"
  | "vmware"
  | "vmware-express"
  | "vmware-esx"
  | "vmware-gsx"
  | "vmware-workstation"
  | "vmware-fusion"
  | "vmware-hardened"
  | "bhyve"
  | "kvm"
  | "qemu"
  | "qemu-kvm"
  | "kvm-hyperv"
  | "qemu-kvm-hyperv"
  | "hyperv"
  | "hyperv-vpc"
  | "parallels"
  | "xen"
  | "acrn"
  | "qnx"
  | "hybrid-analysis"
  | "sandboxie"
  | "docker"
  | "wine"
  | "virtual-pc"
  | "anubis"
  | "joebox"
  | "threatexpert"
  | "cwsandbox"
  | "comodo"
  | "bochs"
  | "nvmm"
  | "openbsd-vmm"
  | "intel-haxm"
  | "unisys-spar"
  | "lmhs"
  | "cuckoo"
  | "bluestacks"
  | "jailhouse"
  | "apple-vz"
  | "intel-kgt"
  | "azure-hyperv"
  | "simplevisor"
  | "hyperv-root"
  | "uml"
  | "powervm"
  | "gce"
  | "openstack"
  | "kubevirt"
  | "aws-nitro"
  | "podman"
  | "wsl"
  | "openvz"
  | "barevisor"
  | "hyperplatform"
  | "minivisor"
  | "intel-tdx"
  | "lkvm"
  | "amd-sev"
  | "amd-sev-es"
  | "amd-sev-snp"
  | "neko-project"
  | "noirvisor"
  | "qihoo360"
  | "vesmor"
  | "utm"
  | "compaq-fx32"
  | "insignia-realpc"
  | "connectix-vpc"
  | "containerd"
  | "unknown"
  | "lxc"
  | "lxc-libvirt"
  | "systemd-nspawn"
  | "cri-o"
  | "kubernetes"
  | "kubernetes-containerd"
  | "kubernetes-cri-o"
  | "kubernetes-docker"
  | "oci"
  | "rkt"
  | "apptainer"
  | "linux-vserver"
  | "flatpak"
  | "snap"
  | "firejail"
  | "bubblewrap"
  | "wsl1"
  | "wsl2"
  | "alibaba-cloud"
  | "nutanix-ahv"
  | "red-hat-kvm"
  | "ovirt"
  | "digitalocean"
  | "hetzner"
  | "vultr"
  | "scaleway"
  | "upcloud"
  | "oracle-cloud"
  | "firecracker"
  | "cloud-hypervisor";

/** What kind of thing a brand is; "Unknown" also when MULTIPLE names several brands. */
export type BrandType =
  | "Hypervisor (Type 2)"
  | "Hypervisor (Type 1)"
  | "Emulator/Hypervisor (Type 2)"
  | "Sandbox"
  | "Container"
  | "Compatibility layer"
  | "Emulator"
  | "Hosted hypervisor / accelerator (Type 2)"
  | "Partitioning Hypervisor"
  | "Hypervisor (unknown type)"
  | "Unknown"
  | "Host machine"
  | "Paravirtualised/Hypervisor (Type 2)"
  | "Cloud VM service"
  | "Trusted Domain"
  | "VM encryptor";

// End of the written names.

export interface InfoOptions {
  /**
   * Settings to switch on. "EXPERIMENTAL" leaves out the technique
   * "FIRMWARE"; "DYNAMIC" grades the wording of `conclusion`;
   * "HIGH_THRESHOLD" raises the verdict threshold from 150 to 300 points;
   * "MULTIPLE" lets `brand` name several brands. Unknown names are ignored.
   */
  settings?: readonly SettingName[];
  /**
   * Which techniques run: "ALL", "DEFAULT" (both every technique on this
   * system), or a choice by name.
   */
  techniques?: "ALL" | "DEFAULT" | {
    /** Run only these techniques. */
    only?: readonly TechniqueName[];
    /** Leave these techniques out (wins over `only`). */
    disable?: readonly TechniqueName[];
  };
}

export interface InfoResult {
  /** The verdict: the score reached the threshold (150, or 300 with HIGH_THRESHOLD). */
  isVM: boolean;
  /**
   * The detected product, such as "QEMU+KVM" or "Docker"; "Unknown" when
   * none. With MULTIPLE it may name several brands joined by " or ".
   */
  brand: BrandName | (string & {});
  /** What kind of thing the brand is, such as "Hypervisor (Type 1)" or "Container". */
  type: BrandType;
  /** One sentence, such as "Running inside a QEMU+KVM VM" or "Running on bare metal". */
  conclusion: string;
  /** 100 when the verdict holds, otherwise the score capped at 99. */
  percentage: number;
  /** The techniques that found something, in flag order. */
  detectedTechniques: TechniqueName[];
  /**
   * The environments the process is inside, innermost first: at most one
   * container or sandbox, one virtual machine (hypervisor, emulator or
   * cloud) and one confidential-computing layer, such as Podman in KVM.
   * Empty when the verdict does not hold or no brand was named.
   */
  layers: Layer[];
}

/** One environment of `layers`. */
export interface Layer {
  /** The brand's stable identifier, such as "docker" or "kvm". */
  id: BrandId;
  /** The brand's display name. */
  brand: BrandName;
  /** What kind of thing the brand is. */
  type: BrandType;
}

/** Runs the detection techniques on a worker thread and resolves with the answer. */
export function info(options?: InfoOptions): Promise<InfoResult>;

/**
 * Whether a native module loaded for this platform: a build from source or
 * the prebuilt module of the platform package. When false, `info()` rejects
 * with an Error that names the platform and how to build from source.
 */
export const supported: boolean;
