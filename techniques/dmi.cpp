// The SMBIOS/DMI identity of the machine: the kernel's DMI identity files
// and the raw BIOS Information structure, each read once per computation,
// and the probes that read them (DMI_PRODUCT, for root, also reads
// dmidecode's output of techniques/dmidecode.cpp).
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
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {

namespace sources {
namespace {

constexpr const char* dmi_paths[static_cast<std::size_t>(dmi_file::count)] = {
    "/sys/class/dmi/id/bios_vendor",
    "/sys/class/dmi/id/bios_version",
    "/sys/class/dmi/id/board_name",
    "/sys/class/dmi/id/board_vendor",
    "/sys/class/dmi/id/chassis_asset_tag",
    "/sys/class/dmi/id/product_family",
    "/sys/class/dmi/id/product_name",
    "/sys/class/dmi/id/product_sku",
    "/sys/class/dmi/id/sys_vendor",
    "/sys/devices/virtual/dmi/id/chassis_vendor",
    "/sys/devices/virtual/dmi/id/chassis_type",
    "/sys/devices/virtual/dmi/id/sys_vendor",
    "/sys/devices/virtual/dmi/id/modalias",
};
const char dmi_keys[static_cast<std::size_t>(dmi_file::count)] = {};
const char smbios_key = 0;

}  // namespace

const char* path_of(dmi_file file) { return dmi_paths[static_cast<std::size_t>(file)]; }

std::shared_ptr<const files::contents> dmi_attribute(dmi_file file) {
    return once_per_computation<files::contents>(&dmi_keys[static_cast<std::size_t>(file)], [file](files::contents& c) {
        c = files::read_attribute(path_of(file));
    });
}

std::shared_ptr<const files::contents> smbios_bios_information() {
    return once_per_computation<files::contents>(
        &smbios_key, [](files::contents& c) { c = files::read_attribute("/sys/firmware/dmi/entries/0-0/raw"); });
}

}  // namespace sources

namespace {

using text::contains;

// Identity files that the kernel copies out of the SMBIOS tables. The first
// file holding any needle decides.
using sources::dmi_file;
constexpr dmi_file dmi_identity_files[] = {
    dmi_file::bios_vendor,    dmi_file::board_name,  dmi_file::board_vendor, dmi_file::chassis_asset_tag,
    dmi_file::product_family, dmi_file::product_sku, dmi_file::sys_vendor,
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
constexpr dmi_file virtualbox_identity_files[] = {
    dmi_file::bios_vendor,    dmi_file::bios_version, dmi_file::board_name,  dmi_file::board_vendor,
    dmi_file::product_family, dmi_file::product_name, dmi_file::product_sku, dmi_file::sys_vendor,
};

// Whether an identity file names VirtualBox or innotek, ignoring case.
bool virtualbox_identity() {
    for (const dmi_file file : virtualbox_identity_files) {
        const std::string identity = text::folded(sources::dmi_attribute(file)->bytes);
        if (contains(identity, "virtualbox") || contains(identity, "innotek")) return true;
    }
    return false;
}

// The identity files that DMI_VENDOR reads, in /sys/class/dmi/id/.
enum vendor_file : std::size_t {
    sys_vendor,
    product_name,
    bios_vendor,
    board_vendor,
    chassis_asset_tag,
    dmi_file_count
};

constexpr const char* dmi_file_names[dmi_file_count] = {
    "sys_vendor", "product_name", "bios_vendor", "board_vendor", "chassis_asset_tag",
};
constexpr dmi_file dmi_vendor_sources[dmi_file_count] = {
    dmi_file::sys_vendor,   dmi_file::product_name,      dmi_file::bios_vendor,
    dmi_file::board_vendor, dmi_file::chassis_asset_tag,
};

// One file holding one text: the whole of the file, without the white space
// at its ends, ignoring case.
struct dmi_text {
    vendor_file file;
    const char* text;
};

// An identity: one text, or two texts (a vendor and its product) that must
// both be there. A vendor that also sells hardware or bare-metal servers
// counts only with the product of its virtual machines.
struct dmi_identity {
    dmi_text first;
    dmi_text second;  // text null: none
    brand_enum brand;
};

constexpr dmi_text none = {sys_vendor, nullptr};

// The first identity that the files show decides. Azure's asset tag comes
// before the Hyper-V product that Azure's machines show as well.
constexpr dmi_identity dmi_identities[] = {
    {{sys_vendor, "Xen"}, none, brand_enum::XEN},
    {{bios_vendor, "Xen"}, none, brand_enum::XEN},
    {{product_name, "HVM domU"}, none, brand_enum::XEN},
    {{chassis_asset_tag, "7783-7084-3265-9085-8269-3286-77"}, none, brand_enum::AZURE_HYPERV},
    {{sys_vendor, "Microsoft Corporation"}, {product_name, "Virtual Machine"}, brand_enum::HYPERV},
    {{sys_vendor, "Alibaba Cloud"}, {product_name, "Alibaba Cloud ECS"}, brand_enum::ALIBABA_CLOUD},
    {{sys_vendor, "Nutanix"}, {product_name, "AHV"}, brand_enum::NUTANIX_AHV},
    {{sys_vendor, "Red Hat"}, {product_name, "KVM"}, brand_enum::RED_HAT_KVM},
    {{sys_vendor, "Red Hat"}, {product_name, "RHEV Hypervisor"}, brand_enum::RED_HAT_KVM},
    {{sys_vendor, "Red Hat"}, {product_name, "OpenStack Compute"}, brand_enum::RED_HAT_KVM},
    {{product_name, "oVirt Node"}, none, brand_enum::OVIRT},
    {{sys_vendor, "DigitalOcean"}, {product_name, "Droplet"}, brand_enum::DIGITALOCEAN},
    {{sys_vendor, "Hetzner"}, {product_name, "vServer"}, brand_enum::HETZNER},
    {{sys_vendor, "Vultr"}, none, brand_enum::VULTR},
    {{sys_vendor, "Scaleway"}, none, brand_enum::SCALEWAY},
    {{sys_vendor, "UpCloud"}, none, brand_enum::UPCLOUD},
    {{chassis_asset_tag, "OracleCloud.com"}, none, brand_enum::ORACLE_CLOUD},
    {{sys_vendor, "Cloud Hypervisor"}, none, brand_enum::CLOUD_HYPERVISOR},
};

// Whether a file's folded text is `text`, ignoring case.
bool same_text(std::string_view folded_file, const char* text) {
    return folded_file.size() == std::strlen(text) && text::contains_folded(folded_file, text);
}

}  // namespace

// Bit 4 of BIOS Characteristics Extension Byte 2 (offset 0x13 of the type 0
// structure) is set by firmware that describes a virtual machine. The raw
// structure is a sysfs attribute.
bool smbios_vm_bit() {
    const auto bios_source = sources::smbios_bios_information();
    const files::contents& bios = *bios_source;
    if (bios.bytes.size() < 20) return false;
    if (static_cast<unsigned char>(bios.bytes[1]) < 20) return false;  // formatted length too short for byte 0x13
    return (static_cast<unsigned char>(bios.bytes[19]) & 0x10) != 0 &&
           probe::found("/sys/firmware/dmi/entries/0-0/raw",
                        "BIOS characteristics byte 0x13 bit 4 (virtual machine) set");
}

bool chassis_vendor() {
    const auto vendor_source = sources::dmi_attribute(dmi_file::virtual_chassis_vendor);
    const files::contents& vendor = *vendor_source;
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
    return text::leading_int(sources::dmi_attribute(dmi_file::virtual_chassis_type)->bytes, type) && type == 1 &&
           probe::found("/sys/devices/virtual/dmi/id/chassis_type", "1 (Other)");
}

// bhyve names itself as the system's product: in the DMI files, and (for
// root, where the kernel has no DMI files) in dmidecode's reading of SMBIOS.
bool dmi_product() {
    const std::string product(text::trim(sources::dmi_attribute(dmi_file::product_name)->bytes));
    if (text::folded(product) == "bhyve")
        return probe::credit(brand_enum::BHYVE, "/sys/class/dmi/id/product_name", probe::quoted(product));
    if (!techniques::allowed(techniques::privilege::root)) return false;
    const auto dmidecode = sources::dmidecode_system();
    if (!dmidecode->run) return false;
    const tool::result& run = *dmidecode->run;
    if (!run.finished() && run.how != tool::ending::cut) return false;
    std::string seen;
    text::for_each_line(run.output, [&seen](std::string_view line) {
        line = text::trim(line);
        if (text::starts_with(line, "Product Name:") && text::folded(text::trim(line.substr(13))) == "bhyve")
            seen = std::string(line);
        return seen.empty();
    });
    return !seen.empty() && probe::credit(brand_enum::BHYVE, std::string(dmidecode->program) + " -t system", seen);
}

bool qemu_virtual_dmi() {
    const auto vendor_source = sources::dmi_attribute(dmi_file::virtual_sys_vendor);
    const files::contents& vendor = *vendor_source;
    if (!vendor.ok()) return false;
    const auto modalias_source = sources::dmi_attribute(dmi_file::virtual_modalias);
    const files::contents& modalias = *modalias_source;
    if (!modalias.ok()) return false;
    if (contains(vendor.bytes, "QEMU") && contains(modalias.bytes, "QEMU"))
        return probe::credit(
            brand_enum::QEMU, "/sys/devices/virtual/dmi/id/sys_vendor, modalias",
            "sys_vendor " + probe::quoted(std::string(text::trim(vendor.bytes))) + ", modalias names QEMU");
    return false;
}

bool dmi_scan() {
    for (const dmi_file file : dmi_identity_files) {
        const auto attribute = sources::dmi_attribute(file);
        const std::string& raw = attribute->bytes;
        if (raw.empty()) continue;
        const std::string identity = text::folded(raw);
        for (const dmi_needle& n : dmi_needles) {
            if (!contains(identity, n.text)) continue;
            if (n.needs == confirmation::smbios_vm_bit && !techniques::ask(SMBIOS_VM_BIT)) continue;
            if (n.needs == confirmation::virtualbox_identity && !virtualbox_identity()) continue;
            return probe::credit(n.brand, sources::path_of(file), probe::quoted(std::string(text::trim(raw))));
        }
    }
    return false;
}

bool dmi_vendor() {
    std::string identity[dmi_file_count];
    for (std::size_t f = 0; f < dmi_file_count; ++f) {
        const auto attribute = sources::dmi_attribute(dmi_vendor_sources[f]);
        const files::contents& c = *attribute;
        if (c.ok()) identity[f] = text::folded(text::trim(c.bytes));
    }
    const auto holds = [&](const dmi_text& t) { return same_text(identity[t.file], t.text); };
    for (const dmi_identity& i : dmi_identities) {
        if (holds(i.first) && (i.second.text == nullptr || holds(i.second))) {
            std::string seen = std::string(dmi_file_names[i.first.file]) + " \"" + i.first.text + "\"";
            if (i.second.text) seen += std::string(", ") + dmi_file_names[i.second.file] + " \"" + i.second.text + "\"";
            return probe::credit(i.brand, "/sys/class/dmi/id/", seen);
        }
    }
    return false;
}

}  // namespace VM
