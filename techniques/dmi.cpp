// The SMBIOS/DMI identity of the machine and its host name.
//
// Hypervisors fill the firmware's identity strings (vendor, product, board,
// chassis) with their maker's names, so a substring is enough to tell both
// that the machine is virtual and whose it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/tool_runner.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

using text::contains;

struct needle {
    const char* text;
    brand_enum brand;
};

// Identity files that the kernel copies out of the SMBIOS tables. The first
// file holding any needle decides.
constexpr const char* dmi_identity_files[] = {
    "/sys/class/dmi/id/bios_vendor",       "/sys/class/dmi/id/board_name",     "/sys/class/dmi/id/board_vendor",
    "/sys/class/dmi/id/chassis_asset_tag", "/sys/class/dmi/id/product_family", "/sys/class/dmi/id/product_sku",
    "/sys/class/dmi/id/sys_vendor",
};

// What a needle of the DMI identity needs besides its text.
enum class confirmation {
    none,
    smbios_vm_bit,        // the firmware declares a virtual machine
    virtualbox_identity,  // another identity file names VirtualBox
};

struct dmi_needle {
    const char* text;
    brand_enum brand;
    confirmation needs;
};

// Lower-case needles; within one file the earliest needle of this table wins,
// wherever it stands in the text. An unconfirmed needle is passed over.
constexpr dmi_needle dmi_needles[] = {
    {"kvm", brand_enum::KVM, confirmation::none},
    {"openstack", brand_enum::OPENSTACK, confirmation::none},
    {"kubevirt", brand_enum::KUBEVIRT, confirmation::none},
    // "Amazon EC2" also names bare-metal instances.
    {"amazon ec2", brand_enum::AWS_NITRO, confirmation::smbios_vm_bit},
    {"qemu", brand_enum::QEMU, confirmation::none},
    {"vmware", brand_enum::VMWARE, confirmation::none},
    {"innotek gmbh", brand_enum::VBOX, confirmation::none},
    {"virtualbox", brand_enum::VBOX, confirmation::none},
    // Oracle also makes servers: its name is VirtualBox's only beside
    // VirtualBox's own.
    {"oracle corporation", brand_enum::VBOX, confirmation::virtualbox_identity},
    {"bochs", brand_enum::BOCHS, confirmation::none},
    {"parallels", brand_enum::PARALLELS, confirmation::none},
    {"bhyve", brand_enum::BHYVE, confirmation::none},
    {"hyper-v", brand_enum::HYPERV, confirmation::none},
    {"apple virtualization", brand_enum::APPLE_VZ, confirmation::none},
    {"google compute engine", brand_enum::GCE, confirmation::none},
};

// The identity files where a VirtualBox guest names VirtualBox or its maker
// innotek (the vendors, the product, the board, the BIOS version).
constexpr const char* virtualbox_identity_files[] = {
    "/sys/class/dmi/id/bios_vendor",  "/sys/class/dmi/id/bios_version",   "/sys/class/dmi/id/board_name",
    "/sys/class/dmi/id/board_vendor", "/sys/class/dmi/id/product_family", "/sys/class/dmi/id/product_name",
    "/sys/class/dmi/id/product_sku",  "/sys/class/dmi/id/sys_vendor",
};

// What `dmidecode -t system` may print; searched ignoring case, first hit
// decides. UNKNOWN means a sign of a VM without a brand to credit.
constexpr needle dmidecode_needles[] = {
    {"QEMU", brand_enum::QEMU},
    {"VirtualBox", brand_enum::VBOX},
    {"innotek", brand_enum::VBOX},
    {"KVM", brand_enum::KVM},
    {"Bochs", brand_enum::KVM},  // QEMU/KVM guests long reported a "Bochs" BIOS
    {"VMware", brand_enum::VMWARE},
    {"Hyper-V", brand_enum::HYPERV},
    {"Virtual Machine", brand_enum::UNKNOWN},  // Hyper-V's product name, yet others' too
    {"Parallels", brand_enum::PARALLELS},
};

constexpr const char* dmidecode_paths[] = {
    "/usr/sbin/dmidecode",
    "/sbin/dmidecode",
    "/usr/bin/dmidecode",
    "/bin/dmidecode",
};

// `dmidecode -t system` prints the SMBIOS structures of types 1, 12, 15, 23
// and 32 (system information, configuration options, event log, reset,
// boot information): a few KiB at most; 64 KiB keep all of it with room to
// spare.
constexpr const char* dmidecode_args[] = {"-t", "system", nullptr};
constexpr std::size_t dmidecode_bound = 64 * 1024;

// The line of a tool's output that holds `needle` (either case), trimmed.
std::string line_holding(const std::string& output, const char* needle) {
    std::string found;
    text::for_each_line(output, [&](std::string_view line) {
        if (!text::contains_nocase(line, needle)) return true;
        found = std::string(text::trim(line));
        return false;
    });
    return found;
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether an identity file names VirtualBox or innotek, ignoring case.
bool virtualbox_identity() {
    for (const char* file : virtualbox_identity_files) {
        const std::string identity = text::folded(files::read_attribute(file).bytes);
        if (contains(identity, "virtualbox") || contains(identity, "innotek")) return true;
    }
    return false;
}

}  // namespace

// Hosted GitHub Actions runners on Azure are named "runnervm" plus five
// letters or digits.
bool azure() {
    char name[16] = {};
    if (sys::current().host_name(name, sizeof name) != 0) return false;
    if (std::string(name, 8) != "runnervm") return false;
    if (name[13] != '\0') return false;
    for (int i = 8; i < 13; ++i) {
        if (!ascii_alnum(name[i])) return false;
    }
    // The name itself is the machine's: the evidence gives its form only.
    return probe::credit(brand_enum::AZURE_HYPERV, "host name", "runnervm and five letters or digits");
}

// Bit 4 of BIOS Characteristics Extension Byte 2 (offset 0x13 of the type 0
// structure) is set by firmware that describes a virtual machine. The raw
// structure is a sysfs attribute.
bool smbios_vm_bit() {
    const files::contents bios = files::read_attribute("/sys/firmware/dmi/entries/0-0/raw");
    if (bios.bytes.size() < 20) return false;
    if (static_cast<unsigned char>(bios.bytes[1]) < 20) return false;  // formatted length too short for byte 0x13
    return (static_cast<unsigned char>(bios.bytes[19]) & 0x10) != 0 &&
           probe::found("/sys/firmware/dmi/entries/0-0/raw",
                        "BIOS characteristics byte 0x13 bit 4 (virtual machine) set");
}

bool chassis_vendor() {
    const files::contents vendor = files::read_attribute("/sys/devices/virtual/dmi/id/chassis_vendor");
    if (vendor.bytes.size() < 4) return false;
    const char* source = "/sys/devices/virtual/dmi/id/chassis_vendor";
    const std::string seen = probe::quoted(std::string(text::trim(vendor.bytes)));
    if (contains(vendor.bytes, "QEMU")) return probe::credit(brand_enum::QEMU, source, seen);
    // Oracle's servers say so too; VirtualBox names itself elsewhere as well.
    if (contains(vendor.bytes, "Oracle Corporation") && virtualbox_identity())
        return probe::credit(brand_enum::VBOX, source, seen + " beside VirtualBox's identity");
    return false;
}

// Chassis type 1 is "Other": real machines say desktop, laptop, rack mount...
bool chassis_type() {
    int type = 0;
    return text::leading_int(files::read_attribute("/sys/devices/virtual/dmi/id/chassis_type").bytes, type) &&
           type == 1 && probe::found("/sys/devices/virtual/dmi/id/chassis_type", "1 (Other)");
}

bool dmidecode() {
    const char* program = tool::first_executable(dmidecode_paths);
    if (!program) return false;
    const tool::result& run = sys::current().run_tool_once(program, dmidecode_args, dmidecode_bound);
    // Output cut at the bound is searched as far as it was read; a tool
    // killed at the deadline is not searched.
    if (!run.finished() && run.how != tool::ending::cut) return false;
    if (run.output.empty()) return false;
    // Folded once; each needle is folded as it is searched.
    const std::string out = text::folded(run.output);
    for (const needle& n : dmidecode_needles)
        if (text::contains_folded(out, n.text))  // nothing credited for UNKNOWN
            return probe::credit(n.brand, std::string(program) + " -t system", line_holding(run.output, n.text));
    return false;
}

// bhyve names itself as the system's product: in the DMI files, and (for
// root, where the kernel has no DMI files) in dmidecode's reading of SMBIOS.
bool dmi_product() {
    const std::string product(text::trim(files::read_attribute("/sys/class/dmi/id/product_name").bytes));
    if (text::folded(product) == "bhyve")
        return probe::credit(brand_enum::BHYVE, "/sys/class/dmi/id/product_name", probe::quoted(product));
    if (!techniques::allowed(techniques::privilege::root)) return false;
    const char* program = tool::first_executable(dmidecode_paths);
    if (!program) return false;
    const tool::result& run = sys::current().run_tool_once(program, dmidecode_args, dmidecode_bound);
    if (!run.finished() && run.how != tool::ending::cut) return false;
    std::string seen;
    text::for_each_line(run.output, [&seen](std::string_view line) {
        line = text::trim(line);
        if (text::starts_with(line, "Product Name:") && text::folded(text::trim(line.substr(13))) == "bhyve")
            seen = std::string(line);
        return seen.empty();
    });
    return !seen.empty() && probe::credit(brand_enum::BHYVE, std::string(program) + " -t system", seen);
}

bool qemu_virtual_dmi() {
    const files::contents vendor = files::read_attribute("/sys/devices/virtual/dmi/id/sys_vendor");
    if (!vendor.ok()) return false;
    const files::contents modalias = files::read_attribute("/sys/devices/virtual/dmi/id/modalias");
    if (!modalias.ok()) return false;
    if (contains(vendor.bytes, "QEMU") && contains(modalias.bytes, "QEMU"))
        return probe::credit(
            brand_enum::QEMU, "/sys/devices/virtual/dmi/id/sys_vendor, modalias",
            "sys_vendor " + probe::quoted(std::string(text::trim(vendor.bytes))) + ", modalias names QEMU");
    return false;
}

bool dmi_scan() {
    for (const char* file : dmi_identity_files) {
        const std::string raw = files::read_attribute(file).bytes;
        if (raw.empty()) continue;
        const std::string identity = text::folded(raw);
        for (const dmi_needle& n : dmi_needles) {
            if (!contains(identity, n.text)) continue;
            if (n.needs == confirmation::smbios_vm_bit && !techniques::ask(SMBIOS_VM_BIT)) continue;
            if (n.needs == confirmation::virtualbox_identity && !virtualbox_identity()) continue;
            return probe::credit(n.brand, file, probe::quoted(std::string(text::trim(raw))));
        }
    }
    return false;
}

}  // namespace VM
