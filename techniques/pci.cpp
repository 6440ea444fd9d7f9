// The PCI devices that the kernel lists (/sys/bus/pci/devices/), read
// once per computation, and the probe that knows the virtual ones.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

const std::string pci_dir = "/sys/bus/pci/devices/";

// --- PCI -----------------------------------------------------------------

constexpr std::uint32_t pci_key(std::uint16_t vendor, std::uint16_t device) {
    return (static_cast<std::uint32_t>(vendor) << 16) | device;
}

struct pci_identity {
    std::uint32_t key;  // vendor << 16 | device
    brand_enum brand;   // UNKNOWN: a virtual device that names no brand
};

// techniques/tables/pci_devices.def says which, and why some are not there.
constexpr pci_identity pci_identities[] = {
#define PCI(vendor, device, brand) {pci_key(vendor, device), brand_enum::brand},
#include "techniques/tables/pci_devices.def"
#undef PCI
};
static_assert(sizeof pci_identities / sizeof pci_identities[0] == 86, "86 known virtual PCI devices");

const pci_identity* find_pci_identity(std::uint16_t vendor, std::uint32_t device) {
    // Real device numbers are 16 bits; a wider value must not spill into the
    // vendor half of the key and match some other pair.
    if (device > 0xFFFF) return nullptr;
    const std::uint32_t key = pci_key(vendor, static_cast<std::uint16_t>(device));
    for (const pci_identity& id : pci_identities)
        if (id.key == key) return &id;
    return nullptr;
}

// A number as the kernel writes it in a PCI attribute ("0x80ee\n"); text
// that does not parse, or a value wider than `max`, counts as 0. False when
// the attribute cannot be read.
bool read_hex_attribute(const std::string& file, std::uint32_t max, std::uint32_t& value) {
    const files::contents text = files::read_attribute(file);
    if (!text.ok()) return false;
    value = static_cast<std::uint32_t>(text::leading_hex(text.bytes, max));
    return true;
}

}  // namespace

namespace sources {
namespace {

const char pci_key = 0;

}  // namespace

// Each device whose vendor and device attributes both read; a vendor wider
// than 16 bits reads as 0.
std::shared_ptr<const std::vector<pci_device>> pci_devices() {
    return once_per_computation<std::vector<pci_device>>(&pci_key, [](std::vector<pci_device>& found) {
        for (const std::string& name : files::list_directory(pci_dir).names) {
            std::uint32_t vendor = 0, device = 0;
            if (read_hex_attribute(pci_dir + name + "/vendor", 0xFFFF, vendor) &&
                read_hex_attribute(pci_dir + name + "/device", 0xFFFFFFFF, device))
                found.push_back({name, static_cast<std::uint16_t>(vendor), device});
        }
    });
}

}  // namespace sources

// The first device, in directory order, that is a known virtual device
// decides the answer and the brand.
bool pci_devices() {
    const auto devices = sources::pci_devices();
    for (const sources::pci_device& d : *devices) {
        if (const pci_identity* id = find_pci_identity(d.vendor, d.device))
            return probe::credit(id->brand, pci_dir + d.name,
                                 "vendor " + probe::hex(d.vendor) + ", device " + probe::hex(d.device));
    }
    return false;
}

}  // namespace VM
