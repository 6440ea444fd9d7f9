// The hardware the kernel found: PCI, disks, USB, sensors.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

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

// --- disks -----------------------------------------------------------------

constexpr const char* disk_prefixes[] = {"hd", "vd", "nvme", "sd", "sg"};

bool is_letter(char c, char upper) { return c == upper || c == upper - 'A' + 'a'; }

// QEMU's IDE and SATA disks: "QM" and a five-digit drive number, QM00001
// for the first.
bool is_qemu_serial(const char* s, std::size_t n) {
    return n >= 6 && is_letter(s[0], 'Q') && is_letter(s[1], 'M') && std::memcmp(s + 2, "0000", 4) == 0;
}

// VirtualBox's disks: "VB" and two groups of eight hexadecimal digits,
// VB1a2b3c4d-5e6f7a8b. Exactly the 19 bytes; a trailing newline is not
// allowed for.
bool is_vbox_serial(const char* s, std::size_t n) {
    if (n != 19 || !is_letter(s[0], 'V') || !is_letter(s[1], 'B') || s[10] != '-') return false;
    for (std::size_t i = 2; i < 19; ++i)
        if (i != 10 && !text::is_hex(s[i])) return false;
    return true;
}

}  // namespace

// The first device, in directory order, that is a known virtual device
// decides the answer and the brand.
bool pci_devices() {
    const std::string devices = "/sys/bus/pci/devices/";
    struct pci_device {
        std::string name;
        std::uint16_t vendor;
        std::uint32_t device;
    };
    std::vector<pci_device> found;
    for (const std::string& name : files::list_directory(devices).names) {
        std::uint32_t vendor = 0, device = 0;
        if (read_hex_attribute(devices + name + "/vendor", 0xFFFF, vendor) &&
            read_hex_attribute(devices + name + "/device", 0xFFFFFFFF, device))
            found.push_back({name, static_cast<std::uint16_t>(vendor), device});
    }

    for (const pci_device& d : found) {
        if (const pci_identity* id = find_pci_identity(d.vendor, d.device))
            return probe::credit(id->brand, devices + d.name,
                                 "vendor " + probe::hex(d.vendor) + ", device " + probe::hex(d.device));
    }
    return false;
}

bool disk() {
    bool found = false;
    std::string source, seen;
    for (const std::string& name : files::list_directory("/sys/block").names) {
        if (name[0] == '.') continue;
        bool candidate = false;
        for (const char* prefix : disk_prefixes) candidate = candidate || text::starts_with(name, prefix);
        if (!candidate) continue;

        const files::contents serial = files::read_attribute("/sys/block/" + name + "/device/serial");
        if (!serial.ok()) continue;
        const char* s = serial.bytes.data();
        const std::size_t n = serial.bytes.size();
        if (is_qemu_serial(s, n) || is_vbox_serial(s, n)) {
            // QEMU numbers its drives; VirtualBox's serial is the disk's own.
            if (!found) {
                source = "/sys/block/" + name + "/device/serial";
                seen = is_qemu_serial(s, n)
                           ? "QEMU's drive serial " + probe::quoted(std::string(text::trim(serial.bytes)))
                           : "a VirtualBox disk serial (VB and 17 hexadecimal digits)";
            }
            found = true;
        }
    }
    return found && probe::found(source, seen);
}

// Real boards expose at least one hardware-monitoring chip.
bool hwmon() { return !util::exists("/sys/class/hwmon/") && probe::found("/sys/class/hwmon/", "absent"); }

bool qemu_usb() {
    const files::contents list = files::read_regular("/sys/kernel/debug/usb/devices", files::log_limit);
    if (!text::contains(list.bytes, "QEMU")) return false;
    std::string seen;
    text::for_each_line(list.bytes, [&seen](std::string_view line) {
        if (!text::contains(line, "QEMU")) return true;
        seen = std::string(text::trim(line));
        return false;
    });
    return probe::credit(brand_enum::QEMU, "/sys/kernel/debug/usb/devices", seen);
}

// A machine without a single thermal zone or fan is seldom real hardware.
bool temperature() {
    if (util::exists("/sys/class/thermal/cooling_device0")) return false;
    return !util::exists("/sys/class/thermal/thermal_zone0/") &&
           probe::found("/sys/class/thermal/", "no thermal zone and no cooling device");
}

}  // namespace VM
