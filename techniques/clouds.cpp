// Hypervisors and clouds that name themselves in the firmware's identity:
// the DMI strings that clouds set, and the OEM identifier of the ACPI
// tables of virtual machine monitors that leave no DMI.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "techniques/acpi_analysis.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

// The identity files that DMI_VENDOR reads, in /sys/class/dmi/id/.
enum dmi_file : std::size_t { sys_vendor, product_name, bios_vendor, board_vendor, chassis_asset_tag, dmi_file_count };

constexpr const char* dmi_file_names[dmi_file_count] = {
    "sys_vendor", "product_name", "bios_vendor", "board_vendor", "chassis_asset_tag",
};
constexpr const char* dmi_file_paths[dmi_file_count] = {
    "/sys/class/dmi/id/sys_vendor",   "/sys/class/dmi/id/product_name",      "/sys/class/dmi/id/bios_vendor",
    "/sys/class/dmi/id/board_vendor", "/sys/class/dmi/id/chassis_asset_tag",
};

// One file holding one text: the whole of the file, without the white space
// at its ends, ignoring case.
struct dmi_text {
    dmi_file file;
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

// The six bytes of the OEM identifier (header bytes 10 to 15) that virtual
// machine monitors write into every ACPI table they build.
struct acpi_oem_id {
    char id[7];
    brand_enum brand;
};
constexpr acpi_oem_id acpi_oem_ids[] = {
    {"FIRECK", brand_enum::FIRECRACKER},
    {"CLOUDH", brand_enum::CLOUD_HYPERVISOR},
};
constexpr std::size_t oem_id_offset = 10;
constexpr std::size_t oem_id_size = 6;

// Whether a file's folded text is `text`, ignoring case.
bool same_text(std::string_view folded_file, const char* text) {
    return folded_file.size() == std::strlen(text) && text::contains_folded(folded_file, text);
}

}  // namespace

bool dmi_vendor() {
    std::string identity[dmi_file_count];
    for (std::size_t f = 0; f < dmi_file_count; ++f) {
        const files::contents c = files::read_attribute(dmi_file_paths[f]);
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

// Only the header of each table is read, of the first acpi_tables_limit
// names. The first table, in the order the directory lists them, whose OEM
// identifier is known decides.
bool acpi_oem() {
    const std::string tables_dir = "/sys/firmware/acpi/tables/";
    for (const std::string& name : files::list_directory(tables_dir, files::acpi_tables_limit).names) {
        const files::opened table = files::open_regular(tables_dir + name);
        if (table.state != files::status::ok) continue;
        char header[acpi::header_size];
        if (files::read_fully(table.file.fd(), header, sizeof header) != sizeof header) continue;
        for (const acpi_oem_id& oem : acpi_oem_ids) {
            if (std::memcmp(header + oem_id_offset, oem.id, oem_id_size) == 0)
                return probe::credit(oem.brand, tables_dir + name, std::string("OEM id \"") + oem.id + "\"");
        }
    }
    return false;
}

}  // namespace VM
