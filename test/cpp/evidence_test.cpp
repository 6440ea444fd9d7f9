// What every technique that can fire shows of what it read: one case per
// technique on a small scripted machine, the answer's evidence record
// checked whole (points, brands, source, seen); and no personal value of
// the machine anywhere in an answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "machine_fixtures.hpp"
#include "probe_helpers.hpp"

namespace {

using corvit_test::fixture_machine;
using corvit_test::scene;
using VM::brand_enum;
using namespace std::string_literals;

// Sixty-four hex digits, the shape of a full container identifier. It stands at namespace scope,
// so the lambdas below can use it without capturing it, and the same value is in both the scripted
// files and the expected texts.
const std::string id64 = "c9bfa076cda26ea5ac3b693344a3d543d7760d13fdaaad1e5f49d3be54e89e02";

// Stages a command in two parts: an empty executable file at its path, and the output filed under
// the whole command line. For "/usr/sbin/dmidecode" with "-t system" the key is
// "/usr/sbin/dmidecode -t system"; with empty args it is the bare path with no trailing blank. A
// key that differs by one blank would be another command.
void tool(fixture_machine& m, const std::string& path, const std::string& args, const std::string& output) {
    m.file(path, "", 0755);
    m.commands[path + (args.empty() ? "" : " " + args)] = output;
}

// One row: machine stages what the technique is to read, and the other fields are compared for
// equality with its evidence record. Each pair in brands is a brand and its vote; an empty list
// says that the technique fires without voting for a brand.
struct evidence_case {
    VM::enum_flags technique;
    std::function<void(fixture_machine&)> machine;
    std::vector<std::pair<brand_enum, int>> brands;
    std::string source;
    std::string seen;
};

// The rows are built on the first call and shared afterwards. Each one is run alone on a machine
// of its own, so two rows may give the same path different contents, as BWRAP_INIT and INIT_NAME
// do with /proc/1/comm.
const std::vector<evidence_case>& cases() {
    using B = brand_enum;
    static const std::vector<evidence_case> all = {
        {VM::SYSTEM_REGISTERS,
         [](fixture_machine&) {},
         {},
         "SIDT",
         "interrupt table base with top byte 0x00, a user-space address"},
        {VM::FIRMWARE,
         [](fixture_machine& m) {
             // The name sits between dots in the table's body, while the expected text is BOCHS
             // alone: the evidence shows the match and not the bytes around it.
             m.file("/sys/firmware/acpi/tables/SSDT",
                    corvit_test::as_string(corvit_test::table("SSDT", corvit_test::text("..BOCHS.."))));
         },
         {{B::BOCHS, 1}},
         "/sys/firmware/acpi/tables/SSDT",
         "BOCHS"},
        {VM::DEVICES,
         [](fixture_machine& m) {
             // Vendor and device are separate files of one PCI device, so the expected source is
             // their directory. The files hold lower-case hex with a newline, and the evidence
             // prints the numbers with upper-case digits, 0x80ee as 0x80EE.
             m.file("/sys/bus/pci/devices/0000:00:04.0/vendor", "0x80ee\n");
             m.file("/sys/bus/pci/devices/0000:00:04.0/device", "0xcafe\n");
         },
         {{B::VBOX, 1}},
         "/sys/bus/pci/devices/0000:00:04.0",
         "vendor 0x80EE, device 0xCAFE"},
        {VM::AZURE,
         [](fixture_machine& m) { m.hostname = "runnervmab1c2"; },
         {{B::AZURE_HYPERV, 1}},
         "host name",
         "runnervm and five letters or digits"},
        {VM::BOOT_LOGO,
         [](fixture_machine& m) { m.file("/sys/firmware/acpi/bgrt/image", corvit_test::with_crc("BM", 0x110350C5u)); },
         {{B::QEMU, 1}},
         "/sys/firmware/acpi/bgrt/image",
         "CRC-32C 110350C5, QEMU's UEFI logo"},
        {VM::DISK,
         [](fixture_machine& m) { m.file("/sys/block/sda/device/serial", "QM00001"); },
         {},
         "/sys/block/sda/device/serial",
         "QEMU's drive serial \"QM00001\""},
        {VM::SMBIOS_VM_BIT,
         [](fixture_machine& m) {
             // A raw SMBIOS structure: byte 0 is the type, left at 0 for BIOS information, and
             // byte 1 is the structure's length, 24, equal to the size of the string.
             std::string raw(24, '\0');
             raw[1] = 24;
             // Offset 19 is the 0x13 of the expected text, and 0x10 is 1 << 4, so bit 4 is the one
             // bit set in that byte.
             raw[19] = 0x10;
             m.file("/sys/firmware/dmi/entries/0-0/raw", raw);
         },
         {},
         "/sys/firmware/dmi/entries/0-0/raw",
         "BIOS characteristics byte 0x13 bit 4 (virtual machine) set"},
        {VM::KMSG,
         [](fixture_machine& m) { m.file("/dev/kmsg", "6,14,0,-;Hypervisor detected: KVM\n"); },
         {},
         "/dev/kmsg",
         "6,14,0,-;Hypervisor detected: KVM"},
        {VM::CVENDOR,
         [](fixture_machine& m) { m.file("/sys/devices/virtual/dmi/id/chassis_vendor", "QEMU\n"); },
         {{B::QEMU, 1}},
         "/sys/devices/virtual/dmi/id/chassis_vendor",
         "\"QEMU\""},
        {VM::QEMU_FW_CFG,
         [](fixture_machine& m) {
             m.dir("/sys/module/qemu_fw_cfg");
             m.dir("/sys/firmware/qemu_fw_cfg");
         },
         {{B::QEMU, 1}},
         "/sys/module/qemu_fw_cfg/, /sys/firmware/qemu_fw_cfg/",
         "the qemu_fw_cfg driver and its device"},
        {VM::SYSTEMD,
         [](fixture_machine& m) { tool(m, "/usr/bin/systemd-detect-virt", "", "kvm\n"); },
         {},
         "/usr/bin/systemd-detect-virt",
         "kvm"},
        {VM::CTYPE,
         [](fixture_machine& m) { m.file("/sys/devices/virtual/dmi/id/chassis_type", "1\n"); },
         {},
         "/sys/devices/virtual/dmi/id/chassis_type",
         "1 (Other)"},
        {VM::DOCKERENV,
         [](fixture_machine& m) { m.file("/.dockerenv", ""); },
         {{B::DOCKER, 1}},
         "/.dockerenv",
         "present"},
        {VM::DMIDECODE,
         [](fixture_machine& m) {
             // Only the second line of this output is expected as evidence, without its leading
             // tab. The expected source is the command with its arguments, the same text that
             // tool() files the output under.
             tool(m, "/usr/sbin/dmidecode", "-t system", "System Information\n\tManufacturer: QEMU\n");
         },
         {{B::QEMU, 1}},
         "/usr/sbin/dmidecode -t system",
         "Manufacturer: QEMU"},
        {VM::DMESG,
         [](fixture_machine& m) { tool(m, "/bin/dmesg", "", "[    0.000000] Hypervisor detected: KVM\n"); },
         {{B::KVM, 1}},
         "/bin/dmesg",
         "[    0.000000] Hypervisor detected: KVM"},
        {VM::HWMON, [](fixture_machine&) {}, {}, "/sys/class/hwmon/", "absent"},
        {VM::LINUX_USER_HOST,
         [](fixture_machine& m) {
             m.ruid = m.euid = 1000;
             // The two values stay out of the expected record: source names the variables and seen
             // describes them in general words.
             m.environment = {{"USER", "liveuser"}, {"HOSTNAME", "localhost-live"}};
         },
         {},
         "USER, HOSTNAME",
         "the user and host names of a live system's session"},
        {VM::QEMU_VIRTUAL_DMI,
         [](fixture_machine& m) {
             // This technique's evidence rests on two files, so both are staged. The expected
             // source gives the first in full and the second by its name alone, and seen quotes
             // sys_vendor but only says that modalias names QEMU.
             m.file("/sys/devices/virtual/dmi/id/sys_vendor", "QEMU\n");
             m.file("/sys/devices/virtual/dmi/id/modalias", "dmi:bvnSeaBIOS:svnQEMU:pnStandardPC:\n");
         },
         {{B::QEMU, 1}},
         "/sys/devices/virtual/dmi/id/sys_vendor, modalias",
         "sys_vendor \"QEMU\", modalias names QEMU"},
        {VM::QEMU_USB,
         [](fixture_machine& m) { m.file("/sys/kernel/debug/usb/devices", "T:  Bus=01\nS:  Manufacturer=QEMU\n"); },
         {{B::QEMU, 1}},
         "/sys/kernel/debug/usb/devices",
         "S:  Manufacturer=QEMU"},
        {VM::HYPERVISOR_DIR,
         [](fixture_machine& m) { m.file("/sys/hypervisor/type", "xen\n"); },
         {{B::XEN, 1}},
         "/sys/hypervisor/type",
         "xen"},
        {VM::UML_CPU,
         [](fixture_machine& m) { m.file("/proc/cpuinfo", "vendor_id\t: User Mode Linux\n"); },
         {{B::UML, 1}},
         "/proc/cpuinfo",
         "vendor_id : User Mode Linux"},
        {VM::VBOX_MODULE,
         [](fixture_machine& m) { m.file("/proc/modules", "vboxguest 430080 2 - Live 0x0\n"); },
         {{B::VBOX, 1}},
         "/proc/modules",
         "vboxguest 430080 2 - Live 0x0"},
        {VM::SYSINFO_PROC,
         [](fixture_machine& m) { m.file("/proc/sysinfo", "VM00 Name:            LINUX7\n"); },
         {},
         "/proc/sysinfo",
         "VM00 lines: a guest of a hypervisor layer"},
        {VM::DMI_SCAN,
         [](fixture_machine& m) { m.file("/sys/class/dmi/id/sys_vendor", "QEMU\n"); },
         {{B::QEMU, 1}},
         "/sys/class/dmi/id/sys_vendor",
         "\"QEMU\""},
        {VM::PODMAN_FILE,
         [](fixture_machine& m) { m.file("/run/.containerenv", ""); },
         {{B::PODMAN, 1}},
         "/run/.containerenv",
         "present"},
        {VM::WSL_PROC,
         [](fixture_machine& m) {
             // The release is in both files, bare here and after "Linux version" in the next one.
             // The evidence quotes the bare form, without the newline.
             m.file("/proc/sys/kernel/osrelease", "5.15.90.1-microsoft-standard-WSL2\n");
             m.file("/proc/version", "Linux version 5.15.90.1-microsoft-standard-WSL2\n");
         },
         {{B::WSL, 1}},
         "/proc/sys/kernel/osrelease, /proc/version",
         "\"5.15.90.1-microsoft-standard-WSL2\""},
        {VM::FILE_ACCESS_HISTORY,
         [](fixture_machine& m) {
             // The expected source keeps "$HOME" unexpanded, so the directory given here, and the
             // user name in it, do not reach the answer.
             m.environment = {{"HOME", "/home/someone"}};
             // Two bookmark elements give the expected count of 2. The evidence has the number
             // alone, not the paths in the href attributes.
             m.file("/home/someone/.local/share/recently-used.xbel",
                    "<xbel><bookmark href=\"file:///a\"/><bookmark href=\"file:///b\"/></xbel>\n");
         },
         {},
         "$HOME/.local/share/recently-used.xbel",
         "2 recently used files"},
        {VM::MAC,
         [](fixture_machine& m) {
             // The loopback entry has an all-zero address and adds nothing to the expected record.
             // Of eth0's six bytes only the first three, 08:00:27, are shown; the last three,
             // which tell one device from another, are left out.
             m.interfaces = {{"lo", true, std::array<unsigned char, 6>{}},
                             {"eth0", false, {{0x08, 0x00, 0x27, 1, 2, 3}}}};
         },
         {{B::VBOX, 1}},
         "SIOCGIFHWADDR",
         "hardware address prefix 08:00:27"},
        {VM::CONTAINER_PID,
         [](fixture_machine& m) { m.file("/proc/self/status", "Name:\tsh\nPid:\t1\nPPid:\t0\n"); },
         {},
         "/proc/self/status",
         "Pid 1, PPid 0"},
        {VM::AMD_SEV_MSR,
         [](fixture_machine& m) {
             corvit_test::script_sev_processor(m);
             // The value 7 is binary 111: in AMD's SEV status register bit 0 is SEV, bit 1 SEV-ES
             // and bit 2 SEV-SNP. With all three set the row expects a single vote, for the
             // strongest of them.
             corvit_test::script_msr(m, 7);
         },
         {{B::AMD_SEV_SNP, 1}},
         "/dev/cpu/0/msr 0xC0010131",
         "SEV status 0x7"},
        {VM::TEMPERATURE, [](fixture_machine&) {}, {}, "/sys/class/thermal/", "no thermal zone and no cooling device"},
        {VM::CGROUP,
         [](fixture_machine& m) { m.file("/proc/self/cgroup", "0::/docker/" + id64 + "\n"); },
         {{B::DOCKER, 1}},
         "/proc/self/cgroup",
         "0::/docker/" + id64},
        {VM::PROCESSES, [](fixture_machine& m) { m.dir("/proc/vz"); }, {{B::OPENVZ, 1}}, "/proc/vz", "present"},
        {VM::THREAD_COUNT, [](fixture_machine& m) { m.threads = 2; }, {}, "hardware threads", "2 hardware threads"},
        {VM::HYPERVISOR_BIT,
         [](fixture_machine& m) {
             // The registers are listed in the order EAX, EBX, ECX, EDX. 0x80000000 is 1 << 31 in
             // the third place, which gives ECX bit 31.
             m.leaf(1, {0, 0, 0x80000000u, 0});
         },
         {},
         "CPUID leaf 0x1",
         "ECX bit 31 (hypervisor present) set"},
        {VM::VMID,
         [](fixture_machine& m) { m.leaf(0x40000000u, corvit_test::vendor_leaf(0x40000001u, "KVMKVMKVM")); },
         {{B::KVM, 1}},
         "CPUID leaf 0x40000000",
         "vendor \"KVMKVMKVM\""},
        {VM::THREAD_MISMATCH,
         [](fixture_machine& m) {
             corvit_test::script_processor(m, "GenuineIntel", "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
             // The brand scripted above is a processor of 12 threads, so 6 is a mismatch. A count
             // of 12 here would leave nothing to report.
             m.threads = 6;
         },
         {},
         "CPUID brand and hardware threads",
         "\"Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz\" has 12 threads, the machine 6"},
        {VM::CPU_BRAND,
         [](fixture_machine& m) { corvit_test::script_brand(m, "QEMU Virtual CPU version 2.5+"); },
         {{B::QEMU, 1}},
         "CPUID leaves 0x80000002-0x80000004",
         "brand \"QEMU Virtual CPU version 2.5+\""},
        {VM::HYPERVISOR_STR,
         [](fixture_machine& m) { m.leaf(0x40000000u, corvit_test::vendor_leaf(0x40000001u, "KVMKVMKVM")); },
         {},
         "CPUID leaf 0x40000000",
         "vendor \"KVMKVMKVM\""},
        {VM::CPUID_SIGNATURE,
         [](fixture_machine& m) {
             // Registers hold text with the lowest byte first: 0x00766853 is the bytes 53 68 76
             // 00, which read "Shv" and a zero byte. The zero does not appear in the expected
             // text.
             m.leaf(0x40000001u, {0x00766853u, 0, 0, 0});
         },
         {{B::SIMPLEVISOR, 1}},
         "CPUID leaf 0x40000001",
         "EAX \"Shv\""},
        {VM::BOCHS_CPU,
         [](fixture_machine& m) {
             // The blanks at the end belong to the brand string and come back in the expected
             // text, so trimming them in one place only would make the row fail.
             corvit_test::script_processor(m, "GenuineIntel", "Intel(R) Pentium(R) 4 CPU        ");
         },
         {{B::BOCHS, 1}},
         "CPUID leaves 0x80000002-0x80000004",
         "brand \"Intel(R) Pentium(R) 4 CPU        \""},
        {VM::KGT_SIGNATURE,
         [](fixture_machine& m) {
             // ECX 0x4D4D5645 is the bytes 45 56 4D 4D, "EVMM", and EDX 0x43544E49 is 49 4E 54 43,
             // "INTC". Joined in that order they give "EVMMINTC".
             m.leaf(0x40000003u, {0, 0, 0x4D4D5645u, 0x43544E49u});
         },
         {{B::INTEL_KGT, 1}},
         "CPUID leaf 0x40000003",
         "ECX, EDX \"EVMMINTC\""},
        {VM::CONTAINER_ENV,
         [](fixture_machine& m) {
             m.environment = {{"container", "podman"}};
         },
         {{B::PODMAN, 1}},
         "container",
         "container=podman"},
        {VM::CONTAINER_MANAGER,
         [](fixture_machine& m) { m.file("/run/systemd/container", "systemd-nspawn\n"); },
         {{B::SYSTEMD_NSPAWN, 1}},
         "/run/systemd/container",
         "systemd-nspawn"},
        {VM::CONTAINERENV,
         [](fixture_machine& m) { m.file("/run/.containerenv", "engine=\"podman-4.3.1\"\n"); },
         {{B::PODMAN, 1}},
         "/run/.containerenv",
         "engine=\"podman-4.3.1\""},
        {VM::FLATPAK_INFO,
         [](fixture_machine& m) { m.file("/.flatpak-info", "[Application]\n"); },
         {{B::FLATPAK, 1}},
         "/.flatpak-info",
         "present"},
        {VM::SNAP_ENV,
         [](fixture_machine& m) {
             m.environment = {{"SNAP", "/snap/hello/20"}, {"SNAP_NAME", "hello"}};
         },
         {{B::SNAP, 1}},
         "SNAP, SNAP_NAME",
         "SNAP_NAME=hello"},
        {VM::FIREJAIL_MOUNTS,
         [](fixture_machine& m) {
             // In a mountinfo line the fourth field is the root of the mount within its filesystem
             // and the fifth is the mount point. The expected text joins these two with "over" and
             // drops the rest.
             m.file("/proc/self/mountinfo",
                    "143 156 0:44 /firejail/firejail.ro.dir /sys/firmware ro,relatime - tmpfs tmpfs rw,mode=755\n");
         },
         {{B::FIREJAIL, 1}},
         "/proc/self/mountinfo",
         "/firejail/firejail.ro.dir over /sys/firmware"},
        {VM::BWRAP_INIT,
         [](fixture_machine& m) { m.file("/proc/1/comm", "bwrap\n"); },
         {{B::BUBBLEWRAP, 1}},
         "/proc/1/comm",
         "bwrap"},
        {VM::APPTAINER,
         [](fixture_machine& m) { m.dir("/.singularity.d"); },
         {{B::APPTAINER, 1}},
         "/.singularity.d",
         "present"},
        {VM::CGROUP_RUNTIME,
         [](fixture_machine& m) { m.file("/proc/self/cgroup", "0::/system.slice/docker-" + id64 + ".scope\n"); },
         {{B::DOCKER, 1}},
         "/proc/self/cgroup",
         "docker-" + id64 + ".scope"},
        {VM::MOUNTINFO_RUNTIME,
         [](fixture_machine& m) {
             m.file("/proc/self/mountinfo", "159 152 254:0 /docker/containers/" + id64 +
                                                "/hostname /etc/hostname rw,relatime - ext4 /dev/vda rw\n");
         },
         {{B::DOCKER, 1}},
         "/proc/self/mountinfo",
         "/docker/containers/" + id64 + "/hostname over /etc/hostname"},
        {VM::KUBERNETES,
         [](fixture_machine& m) {
             // The evidence says "set" and does not repeat the service's address.
             m.environment = {{"KUBERNETES_SERVICE_HOST", "10.96.0.1"}};
         },
         {{B::KUBERNETES, 1}},
         "KUBERNETES_SERVICE_HOST",
         "set"},
        {VM::STATUS_CONTAINER_ID,
         [](fixture_machine& m) { m.file("/proc/self/status", "Name:\tsh\nenvID:\t101\n"); },
         {{B::OPENVZ, 1}},
         "/proc/self/status",
         "envID: 101"},
        {VM::WSL_MARKERS, [](fixture_machine& m) { m.dir("/run/WSL"); }, {{B::WSL2, 1}}, "/run/WSL", "present"},
        {VM::DMI_VENDOR,
         [](fixture_machine& m) {
             m.file("/sys/class/dmi/id/sys_vendor", "DigitalOcean\n");
             m.file("/sys/class/dmi/id/product_name", "Droplet\n");
         },
         {{B::DIGITALOCEAN, 1}},
         "/sys/class/dmi/id/",
         "sys_vendor \"DigitalOcean\", product_name \"Droplet\""},
        {VM::ACPI_OEM,
         [](fixture_machine& m) {
             // The third argument is the table's OEM id, a field of six bytes in an ACPI header,
             // which "FIRECK" fills exactly. The body is empty, so the header alone must give the
             // match.
             m.file("/sys/firmware/acpi/tables/FACP", corvit_test::as_string(corvit_test::table("FACP", {}, "FIRECK")));
         },
         {{B::FIRECRACKER, 1}},
         "/sys/firmware/acpi/tables/FACP",
         "OEM id \"FIRECK\""},
        {VM::CONFIDENTIAL_DEVICE,
         [](fixture_machine& m) { m.file("/dev/sev-guest", ""); },
         {{B::AMD_SEV_SNP, 1}},
         "/dev/sev-guest",
         "present"},
        {VM::TDX_CPUID,
         [](fixture_machine& m) {
             // CPUID leaf 0 states the highest basic leaf beside the vendor name. It is 0x21 here,
             // so that the leaf scripted on the next line is within range.
             m.leaf(0, corvit_test::vendor_id(0x21, "GenuineIntel"));
             // The vendor text is read in the order EBX, EDX, ECX: 0x65746E49 is "Inte",
             // 0x5844546C is "lTDX" and 0x20202020 is four blanks, together "IntelTDX" padded to
             // twelve characters. The last argument is the subleaf, 0.
             m.leaf(0x21, {0, 0x65746E49u, 0x20202020u, 0x5844546Cu}, 0);
         },
         {{B::INTEL_TDX, 1}},
         "CPUID leaf 0x21",
         "vendor \"IntelTDX    \""},
        {VM::SYSTEMD_NAME,
         [](fixture_machine& m) { tool(m, "/usr/bin/systemd-detect-virt", "", "docker\n"); },
         {{B::DOCKER, 1}},
         "/usr/bin/systemd-detect-virt",
         "docker"},
        {VM::KUBERNETES_POD,
         [](fixture_machine& m) {
             // The root field of this mount is a plain "/", so it is the mount point that
             // identifies the pod, and the expected text names that alone. The two literals join
             // into one line.
             m.file("/proc/self/mountinfo",
                    "172 150 0:48 / /var/run/secrets/kubernetes.io/serviceaccount ro,relatime - "
                    "tmpfs tmpfs rw,size=4008620k\n");
         },
         {{B::KUBERNETES, 1}},
         "/proc/self/mountinfo",
         "a mount over /var/run/secrets/kubernetes.io/serviceaccount"},
        {VM::LX_BRANDZ,
         [](fixture_machine& m) { m.file("/proc/version", "Linux version 4.4 (BrandZ virtual linux)\n"); },
         {{B::LX_ZONE, 1}},
         "/proc/version",
         "Linux version 4.4 (BrandZ virtual linux)"},
        {VM::POWERVM_LX86,
         [](fixture_machine& m) { m.file("/proc/cpuinfo", "processor\t: 0\nvendor_id\t: PowerVM Lx86\n"); },
         {{B::POWERVM_LX86, 1}},
         "/proc/cpuinfo",
         "vendor_id : PowerVM Lx86"},
        {VM::DMI_PRODUCT,
         [](fixture_machine& m) { m.file("/sys/class/dmi/id/product_name", "BHYVE\n"); },
         {{B::BHYVE, 1}},
         "/sys/class/dmi/id/product_name",
         "\"BHYVE\""},
        {VM::INIT_NAME,
         [](fixture_machine& m) { m.file("/proc/1/comm", "firejail\n"); },
         {{B::FIREJAIL, 1}},
         "/proc/1/comm",
         "firejail"},
        {VM::MEMORY_ENCRYPTION,
         [](fixture_machine& m) {
             // The expected text starts after the timestamp, whereas the DMESG row keeps it. The
             // line lists both SEV and SEV-ES, and the vote goes to SEV-ES alone.
             tool(m, "/bin/dmesg", "", "[    0.1] Memory Encryption Features active: AMD SEV SEV-ES\n");
         },
         {{B::AMD_SEV_ES, 1}},
         "/bin/dmesg",
         "Memory Encryption Features active: AMD SEV SEV-ES"},
    };
    return all;
}

}  // namespace

TEST(Evidence, EveryTechniqueThatCanFireShowsWhatItReadAndSaw) {
    std::vector<VM::enum_flags> covered;
    for (const evidence_case& c : cases()) {
        const std::string name = VM::flag_to_string(c.technique);
        SCOPED_TRACE(name);
        // The technique is noted before the check that may skip its row, so a row that cannot run
        // on this platform still counts as listed in the loop at the end.
        covered.push_back(c.technique);
        if (!corvit_test::probe_here(c.technique)) continue;
        // A new scene for each row, gone at the end of the pass, so that no file or command of one
        // row can make the next one fire. The machine has to be staged before compute() runs.
        scene s;
        c.machine(s.m);
        const VM::result& r = VM::compute(VM::core::arg_handler(c.technique));
        // This has to be an ASSERT, since the next line takes element 0. A failure ends the whole
        // test, so later rows and the check of the list are not reached.
        ASSERT_EQ(r.evidence.size(), 1u);
        const VM::evidence_record& e = r.evidence[0];
        EXPECT_EQ(e.technique, c.technique);
        // The points come from the technique table and are not written in the rows, so a changed
        // weight needs no change here. The votes in brands are spelled out and do need one.
        EXPECT_EQ(e.points, VM::techniques::table()[c.technique].points);
        EXPECT_EQ(e.brands, c.brands);
        EXPECT_EQ(e.source, c.source);
        EXPECT_EQ(e.seen, c.seen);
    }
    // Every technique with a probe is here but the two that never fire.
    for (const VM::enum_flags t : VM::registry::techniques) {
        const bool listed = std::find(covered.begin(), covered.end(), t) != covered.end();
        const bool never_fires = t == VM::TIMER || t == VM::BLUESTACKS_FOLDERS;
        // Either field is enough: a technique without a probe but with not_here set must have a
        // row too.
        const bool has_probe = VM::techniques::table()[t].probe || VM::techniques::table()[t].not_here;
        // The equality works both ways. A new technique with a probe but no row fails here, and so
        // does a row for a technique that has no probe or is one of the two exceptions.
        EXPECT_EQ(listed, has_probe && !never_fires) << VM::flag_to_string(t);
    }
}

TEST(Evidence, SeenIsPlainTextOfAtMost160Characters) {
    scene s;
    // One control byte, one byte above ASCII and far more text than fits. The literal ends before
    // the x characters are added, so the hex escape stays apart from what follows.
    s.m.file("/sys/class/dmi/id/sys_vendor", "QEMU \x01\xff" + std::string(300, 'x') + "\n");
    const VM::result& r = VM::compute(VM::core::arg_handler(VM::DMI_SCAN));
    ASSERT_EQ(r.evidence.size(), 1u);
    const std::string& seen = r.evidence[0].seen;
    EXPECT_EQ(seen.size(), 160u);
    // The opening quote, "QEMU" and a blank make 6 characters, the two escapes 4 each, and the
    // first x is the fifteenth. Each unprintable byte thus becomes four visible characters, which
    // count toward the limit.
    EXPECT_EQ(seen.substr(0, 15), "\"QEMU \\x01\\xFFx");
    // The three dots take positions 157 to 159, so they are within the 160 and not added to them.
    // Uncut, the text would be 315 characters long.
    EXPECT_EQ(seen.substr(157), "...");
    // Where char is signed, a byte above 0x7F is negative and fails the first comparison; where it
    // is unsigned, it fails the second. The cast prints the number instead of the raw byte.
    for (const char c : seen) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
}

// A machine whose host name, user, home directory, hardware address and
// recently used files are its own: none of them may appear in any answer,
// as root or as an ordinary user, though the techniques that read them fire.
TEST(Evidence, NoPersonalValueAppearsInAnAnswer) {
    // Parts are listed beside whole values, so that an answer showing only the tail of the host
    // name or the last three bytes of the address is caught too. The prefixes "runnervm" and
    // "08:00:27" are not listed alone, because evidence may show them.
    const std::vector<std::string> secrets = {
        "runnervmq7x2z",     "q7x2z",   "u-4f1c-someone", "/home/u-4f1c-someone", "confidential-plans.odt",
        "08:00:27:5e:91:c4", "5e:91:c4"};
    for (const uid_t uid : {0u, 1000u}) {
        SCOPED_TRACE(uid);
        scene s;
        s.m.ruid = s.m.euid = uid;
        // "runnervm" with the five characters q7x2z has the form that the AZURE technique reports,
        // so the host name is read and does fire.
        s.m.hostname = "runnervmq7x2z";
        s.m.environment = {{"USER", "u-4f1c-someone"},
                           {"HOSTNAME", "runnervmq7x2z"},
                           {"HOME", "/home/u-4f1c-someone"},
                           {"LOGNAME", "u-4f1c-someone"}};
        s.m.file("/home/u-4f1c-someone/.local/share/recently-used.xbel",
                 "<bookmark href=\"file:///home/u-4f1c-someone/confidential-plans.odt\"/>\n");
        s.m.interfaces = {{"eth0", false, {{0x08, 0x00, 0x27, 0x5e, 0x91, 0xc4}}}};
        const VM::result& r = VM::compute(VM::core::arg_handler());
        // The separators keep the end of one field and the start of the next from forming a text
        // that neither contains.
        std::string whole = r.brand + "|" + r.type + "|" + r.conclusion;
        for (const VM::evidence_record& e : r.evidence) whole += "|" + e.source + "|" + e.seen;
        for (const std::string& secret : secrets) EXPECT_EQ(whole.find(secret), std::string::npos) << secret;
        // The techniques that read them did fire.
        for (const VM::enum_flags t : {VM::AZURE, VM::FILE_ACCESS_HISTORY, VM::MAC})
            EXPECT_NE(std::find(r.detected.begin(), r.detected.end(), t), r.detected.end()) << VM::flag_to_string(t);
    }
}

TEST(Evidence, ExplainedAnswersAgreeWithTheirVotesAndLayers) {
    scene s;
    // The marker file and the tool's answer on the next line both point to Docker, while the CPUID
    // leaves and the ACPI table point to the machine below it. That makes two layers to tell
    // apart.
    s.m.file("/.dockerenv", "");
    tool(s.m, "/usr/bin/systemd-detect-virt", "", "docker\n");
    s.m.leaf(1, {0, 0, 0x80000000u, 0});
    s.m.leaf(0x40000000u, corvit_test::vendor_leaf(0x40000001u, "KVMKVMKVM"));
    s.m.file("/sys/firmware/acpi/tables/FACP", corvit_test::as_string(corvit_test::table("FACP", {}, "FIRECK")));
    const VM::result& r = VM::compute(VM::core::arg_handler());
    // The score is the evidence's points; the layers name the techniques
    // whose votes support them, the cloud's base among them.
    int points = 0;
    for (const VM::evidence_record& e : r.evidence) points += e.points;
    EXPECT_EQ(r.score, points);
    ASSERT_EQ(r.layers.size(), 2u);
    EXPECT_EQ(r.layers[0].brand, brand_enum::DOCKER);
    // Vectors compare element by element, so the order of the techniques is checked as well as
    // which ones they are.
    EXPECT_EQ(r.layers[0].techniques, (std::vector<VM::enum_flags>{VM::DOCKERENV, VM::SYSTEMD_NAME}));
    // KVM gets no layer of its own although VMID votes for it: Firecracker's brand chain includes
    // KVM, so that vote supports this layer, and the count stays at two.
    EXPECT_EQ(r.layers[1].brand, brand_enum::FIRECRACKER);
    // (VMID reads CPUID: x86 alone.)
    const std::vector<VM::enum_flags> vm_support = corvit_test::probe_here(VM::VMID)
                                                       ? std::vector<VM::enum_flags>{VM::VMID, VM::ACPI_OEM}
                                                       : std::vector<VM::enum_flags>{VM::ACPI_OEM};
    EXPECT_EQ(r.layers[1].techniques, vm_support);
    EXPECT_EQ(VM::brands::brand_chain(brand_enum::FIRECRACKER),
              (std::vector<brand_enum>{brand_enum::FIRECRACKER, brand_enum::KVM}));
}

// The container's identifier, from whichever source of the container layer
// gives one: a cgroup path, the runtime's mounts (all that a private cgroup
// namespace leaves), Podman's marker file.
TEST(Evidence, AContainerLayerCarriesTheIdentifierItsEvidenceGives) {
    // Differs from id64, so the Podman row can pass only with the identifier from its own marker
    // file. Being a local variable, it has to be captured by that row's lambda.
    const std::string other = "08a3a2ae463c6c0c29ad8b50129f6f1dd8385b25bd4b14bb00ae81c2ad728613";
    const struct {
        const char* what;
        std::function<void(fixture_machine&)> machine;
        const char* layer;
        std::string id;
    } rows[] = {
        {"Docker, cgroup v1",
         [](fixture_machine& m) {
             m.file("/.dockerenv", "");
             m.file("/proc/self/cgroup", "4:memory:/docker/" + id64 + "\n0::/docker/" + id64 + "\n");
         },
         "docker", id64},
        {"Docker in a private cgroup namespace: its mounts",
         [](fixture_machine& m) {
             m.file("/.dockerenv", "");
             // This path carries no identifier, so the one expected can come only from the mount
             // line staged next.
             m.file("/proc/self/cgroup", "0::/\n");
             m.file("/proc/self/mountinfo", "159 152 254:0 /var/lib/docker/containers/" + id64 +
                                                "/hostname /etc/hostname rw,relatime - ext4 /dev/vda rw\n");
         },
         "docker", id64},
        {"containerd in a Kubernetes pod, the systemd cgroup driver",
         [](fixture_machine& m) {
             // The identifier stands between "cri-containerd-" and ".scope" and must come out
             // without either. The expected layer names both the pod and the runtime, as the path
             // does.
             m.file("/proc/self/cgroup",
                    "0::/kubepods.slice/kubepods-besteffort.slice/cri-containerd-" + id64 + ".scope\n");
         },
         "kubernetes-containerd", id64},
        {"CRI-O in a Kubernetes pod",
         [](fixture_machine& m) { m.file("/proc/self/cgroup", "0::/kubepods/besteffort/pod7/crio-" + id64 + "\n"); },
         "kubernetes-cri-o", id64},
        {"Podman: its marker file",
         [other](fixture_machine& m) {
             m.file("/run/.containerenv", "engine=\"podman-4.3.1\"\nname=\"web\"\nid=\"" + other + "\"\n");
         },
         "podman", other},
        {"a container whose evidence gives none", [](fixture_machine& m) { m.file("/run/.containerenv", ""); },
         "podman", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        scene s;
        row.machine(s.m);
        s.m.leaf(1, {0, 0, 0x80000000u, 0});  // points enough for the verdict
        // Staged for every row after its own machine. The vendor string speaks for a virtual
        // machine and not for a container, so it can give no identifier.
        s.m.file("/sys/class/dmi/id/sys_vendor", "QEMU\n");
        const VM::result& r = VM::compute(VM::core::arg_handler());
        // Element 0 is read next, so an answer without layers must stop the test here.
        ASSERT_FALSE(r.layers.empty());
        EXPECT_EQ(VM::brands::brand_id(r.layers[0].brand), std::string(row.layer));
        EXPECT_EQ(r.layers[0].container_id, row.id);
        // The identifier belongs to the container layer, expected first; the layers after it must
        // leave theirs empty. With a single layer the loop does nothing.
        for (std::size_t i = 1; i < r.layers.size(); ++i) EXPECT_EQ(r.layers[i].container_id, "");
    }
}
