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
  | "MEMORY_ENCRYPTION"
  | "KUBERNETES_POD"
  | "LX_BRANDZ"
  | "POWERVM_LX86"
  | "DMI_PRODUCT"
  | "INIT_NAME";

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
  | "Cloud Hypervisor"
  | "Unknown container"
  | "Unknown VM"
  | "illumos LX zone"
  | "IBM PowerVM Lx86";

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
  | "cloud-hypervisor"
  | "container-other"
  | "vm-other"
  | "lx-zone"
  | "powervm-lx86";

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

/** The brands that each technique may vote for, as its registry row declares them. */
export interface TechniqueVotes {
  SYSTEM_REGISTERS: never;
  FIRMWARE: "virtualbox" | "vmware" | "vmware-hardened" | "qemu" | "parallels" | "xen" | "bochs";
  DEVICES: "virtualbox" | "vmware" | "qemu" | "parallels" | "xen" | "virtual-pc";
  AZURE: "azure-hyperv";
  BOOT_LOGO: "qemu" | "hyperv";
  DISK: never;
  SMBIOS_VM_BIT: never;
  KMSG: never;
  CVENDOR: "virtualbox" | "qemu";
  QEMU_FW_CFG: "qemu";
  SYSTEMD: never;
  CTYPE: never;
  DOCKERENV: "docker";
  DMIDECODE: "virtualbox" | "vmware" | "kvm" | "qemu" | "hyperv" | "parallels";
  DMESG: "virtualbox" | "kvm" | "qemu";
  HWMON: never;
  LINUX_USER_HOST: never;
  QEMU_VIRTUAL_DMI: "qemu";
  QEMU_USB: "qemu";
  HYPERVISOR_DIR: "xen";
  UML_CPU: "uml";
  VBOX_MODULE: "virtualbox";
  SYSINFO_PROC: never;
  DMI_SCAN: "virtualbox" | "vmware" | "bhyve" | "kvm" | "qemu" | "hyperv" | "parallels" | "bochs" | "apple-vz" | "gce" | "openstack" | "kubevirt" | "aws-nitro";
  PODMAN_FILE: "podman";
  WSL_PROC: "wsl";
  FILE_ACCESS_HISTORY: never;
  MAC: "virtualbox" | "vmware" | "parallels" | "xen";
  CONTAINER_PID: never;
  BLUESTACKS_FOLDERS: never;
  AMD_SEV_MSR: "amd-sev" | "amd-sev-es" | "amd-sev-snp";
  TEMPERATURE: never;
  CGROUP: "docker" | "podman" | "containerd" | "cri-o";
  PROCESSES: "qemu" | "xen" | "openvz";
  THREAD_COUNT: never;
  HYPERVISOR_BIT: never;
  VMID: "virtualbox" | "vmware" | "bhyve" | "kvm" | "qemu" | "kvm-hyperv" | "hyperv" | "parallels" | "xen" | "acrn" | "qnx" | "nvmm" | "openbsd-vmm" | "intel-haxm" | "unisys-spar" | "lmhs" | "jailhouse" | "apple-vz" | "intel-kgt" | "barevisor" | "hyperplatform" | "minivisor" | "intel-tdx" | "lkvm" | "neko-project" | "noirvisor" | "compaq-fx32" | "insignia-realpc" | "connectix-vpc";
  THREAD_MISMATCH: never;
  TIMER: never;
  CPU_BRAND: "virtualbox" | "bhyve" | "kvm" | "qemu" | "parallels";
  HYPERVISOR_STR: never;
  CPUID_SIGNATURE: "simplevisor";
  BOCHS_CPU: "bochs";
  KGT_SIGNATURE: "intel-kgt";
  CONTAINER_ENV: "docker" | "podman" | "lxc" | "lxc-libvirt" | "systemd-nspawn" | "cri-o" | "oci" | "rkt" | "flatpak" | "firejail" | "container-other" | "lx-zone";
  CONTAINER_MANAGER: "docker" | "podman" | "lxc" | "lxc-libvirt" | "systemd-nspawn" | "cri-o" | "oci" | "rkt" | "flatpak" | "firejail" | "container-other" | "lx-zone";
  CONTAINERENV: "podman";
  FLATPAK_INFO: "flatpak";
  SNAP_ENV: "snap";
  FIREJAIL_MOUNTS: "firejail";
  BWRAP_INIT: "bubblewrap";
  APPTAINER: "apptainer";
  CGROUP_RUNTIME: "docker" | "podman" | "containerd" | "lxc" | "cri-o" | "kubernetes" | "snap";
  MOUNTINFO_RUNTIME: "docker" | "podman" | "containerd" | "lxc" | "kubernetes";
  KUBERNETES: "kubernetes";
  STATUS_CONTAINER_ID: "openvz" | "linux-vserver";
  WSL_MARKERS: "wsl1" | "wsl2";
  DMI_VENDOR: "hyperv" | "xen" | "azure-hyperv" | "alibaba-cloud" | "nutanix-ahv" | "red-hat-kvm" | "ovirt" | "digitalocean" | "hetzner" | "vultr" | "scaleway" | "upcloud" | "oracle-cloud" | "cloud-hypervisor";
  ACPI_OEM: "firecracker" | "cloud-hypervisor";
  CONFIDENTIAL_DEVICE: "intel-tdx" | "amd-sev-snp";
  TDX_CPUID: "intel-tdx";
  SYSTEMD_NAME: "virtualbox" | "vmware" | "bhyve" | "kvm" | "qemu" | "hyperv" | "parallels" | "xen" | "acrn" | "qnx" | "docker" | "bochs" | "lmhs" | "apple-vz" | "uml" | "powervm" | "gce" | "aws-nitro" | "podman" | "wsl" | "openvz" | "lxc" | "lxc-libvirt" | "systemd-nspawn" | "rkt" | "container-other" | "vm-other";
  MEMORY_ENCRYPTION: "intel-tdx" | "amd-sev" | "amd-sev-es" | "amd-sev-snp";
  KUBERNETES_POD: "kubernetes";
  LX_BRANDZ: "lx-zone";
  POWERVM_LX86: "powervm-lx86";
  DMI_PRODUCT: "bhyve";
  INIT_NAME: "lxc" | "firejail";
}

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
  /**
   * Show the evidence: the answer gains `evidence`, `score` and
   * `threshold`, and each layer the techniques that support it. Costs
   * nothing more: a call with it and one without share the same outcomes.
   */
  explain?: boolean;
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

/** The answer of `info({ explain: true })`. */
export interface ExplainedResult extends InfoResult {
  layers: ExplainedLayer[];
  /** One record per detected technique, in the order of `detectedTechniques`. */
  evidence: Evidence[];
  /** The points of the detected techniques, added up. */
  score: number;
  /** The points the verdict needs: 150, or 300 with HIGH_THRESHOLD. */
  threshold: number;
}

/** One environment of `layers`. */
export interface Layer {
  /** The brand's stable identifier, such as "docker" or "kvm". */
  id: BrandId;
  /** The brand's display name. */
  brand: BrandName;
  /** What kind of thing the brand is. */
  type: BrandType;
  /**
   * The layer's id, then the id of each brand it refines in turn, such as
   * ["firecracker", "kvm"]: `chain.includes("kvm")` asks whether KVM lies
   * underneath, whatever the cloud.
   */
  chain: BrandId[];
  /**
   * The container's identifier (64 hexadecimal digits) where the evidence
   * gives one: the runtime's cgroup path, its mounts or its marker file.
   * Absent otherwise, and on every layer that is not a container.
   */
  containerId?: string;
}

/** A layer of an explained answer. */
export interface ExplainedLayer extends Layer {
  /** The detected techniques whose votes support it, in flag order. */
  techniques: TechniqueName[];
}

/** What one detected technique read and saw, and what it counted for. */
export interface Evidence {
  technique: TechniqueName;
  /** What its answer added to the score. */
  points: number;
  /** The brands its votes counted for in this answer, with how many votes each. */
  brands: { id: BrandId; votes: number }[];
  /** What it read or ran: a path, a tool with its arguments, a processor instruction with its leaf, a variable's name. */
  source: string;
  /**
   * The part that counted, as plain text of at most 160 characters. Never
   * personal: no host or user name, no home directory, no full hardware
   * address, nothing of the recently used files but their count.
   */
  seen: string;
  /**
   * How it counted for the layers, in the order of evidence that decides
   * them: "decides" (of the kind that decided its brand's layer),
   * "agrees" (for a layer that evidence of a higher rank decided),
   * "outranked" (for a brand that the order did not choose), "stale" (a
   * marker of how the root file system was made, in the machine's own
   * namespaces: no points, no votes), "counts" (names no brand).
   */
  weight: "decides" | "agrees" | "outranked" | "stale" | "counts";
}

/** Runs the detection techniques on a worker thread and resolves with the answer. */
export function info<Options extends InfoOptions = {}>(
  options?: Options,
): Promise<Options extends { explain: true } ? ExplainedResult : InfoResult>;

/**
 * Whether a native module loaded for this platform: a build from source or
 * the prebuilt module of the platform package. When false, `info()` rejects
 * with an Error that names the platform and how to build from source.
 */
export const supported: boolean;
