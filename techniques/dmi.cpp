// The SMBIOS/DMI identity of the machine and its host name.
//
// Hypervisors fill the firmware's identity strings (vendor, product, board,
// chassis) with their maker's names, so a substring is enough to tell both
// that the machine is virtual and whose it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "support/machine.hpp"
#include "support/tool_runner.hpp"
#include "support/util.hpp"
#include "techniques/techniques.hpp"
#include "techniques/tool_text.hpp"

namespace VM {
namespace {

using probe_text::contains;
using probe_text::guarded;

struct needle {
    const char* text;
    brand_enum brand;
};

// Identity files that the kernel copies out of the SMBIOS tables. The first
// file holding any needle decides.
constexpr const char* dmi_identity_files[] = {
    "/sys/class/dmi/id/bios_vendor",
    "/sys/class/dmi/id/board_name",
    "/sys/class/dmi/id/board_vendor",
    "/sys/class/dmi/id/chassis_asset_tag",
    "/sys/class/dmi/id/product_family",
    "/sys/class/dmi/id/product_sku",
    "/sys/class/dmi/id/sys_vendor",
};

// Lower-case needles; within one file the earliest needle of this table wins,
// wherever it stands in the text.
constexpr needle dmi_needles[] = {
    {"kvm", brand_enum::KVM},
    {"openstack", brand_enum::OPENSTACK},
    {"kubevirt", brand_enum::KUBEVIRT},
    {"amazon ec2", brand_enum::AWS_NITRO},  // only with the SMBIOS VM bit
    {"qemu", brand_enum::QEMU},
    {"vmware", brand_enum::VMWARE},
    {"innotek gmbh", brand_enum::VBOX},
    {"virtualbox", brand_enum::VBOX},
    {"oracle corporation", brand_enum::VBOX},
    {"bochs", brand_enum::BOCHS},
    {"parallels", brand_enum::PARALLELS},
    {"bhyve", brand_enum::BHYVE},
    {"hyper-v", brand_enum::HYPERV},
    {"apple virtualization", brand_enum::APPLE_VZ},
    {"google compute engine", brand_enum::GCE},
};

// What `dmidecode -t system` may print; searched ignoring case, first hit
// decides. UNKNOWN means a sign of a VM without a brand to credit.
constexpr needle dmidecode_needles[] = {
    {"QEMU", brand_enum::QEMU},
    {"VirtualBox", brand_enum::VBOX},
    {"innotek", brand_enum::VBOX},
    {"KVM", brand_enum::KVM},
    {"Bochs", brand_enum::KVM},  // QEMU/KVM guests long reported a "Bochs" BIOS
    {"VMware", brand_enum::UNKNOWN},
    {"Hyper-V", brand_enum::UNKNOWN},
    {"Virtual Machine", brand_enum::UNKNOWN},
    {"Parallels", brand_enum::UNKNOWN},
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

// Only A-Z are folded: the identity strings are bytes, not text in a locale.
void ascii_lower(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Hosted GitHub Actions runners on Azure are named "runnervm" plus five
// letters or digits.
bool azure() {
    return guarded([] {
        char name[16] = {};
        if (sys::current().host_name(name, sizeof name) != 0) return false;
        if (std::string(name, 8) != "runnervm") return false;
        if (name[13] != '\0') return false;
        for (int i = 8; i < 13; ++i) {
            if (!ascii_alnum(name[i])) return false;
        }
        core::add_brand_point(brand_enum::AZURE_HYPERV);
        return true;
    });
}

// Bit 4 of BIOS Characteristics Extension Byte 2 (offset 0x13 of the type 0
// structure) is set by firmware that describes a virtual machine.
bool smbios_vm_bit() {
    return guarded([] {
        if (!util::is_privileged()) return false;
        const char* raw = "/sys/firmware/dmi/entries/0-0/raw";
        if (!util::exists(raw)) return false;
        const std::vector<std::uint8_t> bios = util::read_file_binary(raw);
        if (bios.size() < 20) return false;
        if (bios[1] < 20) return false;  // formatted length too short for byte 0x13
        return (bios[19] & 0x10) != 0;
    });
}

bool chassis_vendor() {
    return guarded([] {
        const char* file = "/sys/devices/virtual/dmi/id/chassis_vendor";
        if (!util::exists(file)) return false;
        const std::string vendor = util::read_file(file);
        if (vendor.size() < 4) return false;
        if (contains(vendor, "QEMU")) {
            core::add_brand_point(brand_enum::QEMU);
            return true;
        }
        if (contains(vendor, "Oracle Corporation")) {
            core::add_brand_point(brand_enum::VBOX);
            return true;
        }
        return false;
    });
}

// Chassis type 1 is "Other": real machines say desktop, laptop, rack mount...
bool chassis_type() {
    return guarded([] {
        const char* file = "/sys/devices/virtual/dmi/id/chassis_type";
        if (!util::exists(file)) return false;
        return std::stoi(util::read_file(file)) == 1;  // throws on non-numeric text
    });
}

bool dmidecode() {
    return guarded([] {
        if (sys::current().effective_uid() != 0) return false;
        const char* program = probe_text::first_executable(dmidecode_paths);
        if (!program) return false;
        const tool::result run = sys::current().run_tool(program, dmidecode_args, dmidecode_bound);
        // Output cut at the bound is searched as far as it was read; a tool
        // killed at the deadline is not searched.
        if (!run.finished() && run.how != tool::ending::cut) return false;
        const std::string& out = run.output;
        if (out.empty()) return false;
        for (const needle& n : dmidecode_needles) {
            if (probe_text::contains_nocase(out, n.text)) {
                core::add_brand_point(n.brand);  // nothing for UNKNOWN
                return true;
            }
        }
        return false;
    });
}

bool qemu_virtual_dmi() {
    return guarded([] {
        const char* vendor_file = "/sys/devices/virtual/dmi/id/sys_vendor";
        const char* modalias_file = "/sys/devices/virtual/dmi/id/modalias";
        if (!util::exists(vendor_file) || !util::exists(modalias_file)) return false;
        const std::string vendor = util::read_file(vendor_file);
        const std::string modalias = util::read_file(modalias_file);
        if (contains(vendor, "QEMU") && contains(modalias, "QEMU")) {
            core::add_brand_point(brand_enum::QEMU);
            return true;
        }
        return false;
    });
}

bool dmi_scan() {
    return guarded([] {
        for (const char* file : dmi_identity_files) {
            if (!util::exists(file)) continue;
            std::string text = util::read_file(file);
            if (text.empty()) continue;
            ascii_lower(text);
            for (const needle& n : dmi_needles) {
                if (!contains(text, n.text)) continue;
                // "Amazon EC2" also names bare-metal instances; only a
                // firmware that declares a VM makes it a Nitro guest.
                if (n.brand == brand_enum::AWS_NITRO && !smbios_vm_bit()) continue;
                core::add_brand_point(n.brand);
                return true;
            }
        }
        return false;
    });
}

}  // namespace VM
