// The hardware the kernel found: PCI, disks, USB, sensors.
#include <cstdint>
#include <cstring>
#include <string>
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

constexpr brand_enum no_brand = brand_enum::UNKNOWN;

// Devices that only emulated or paravirtual hardware presents.
//
// Deliberately absent: 0x1100 under the vendors 0x1013, 0x1022, 0x1033,
// 0x106B, 0x10EC, 0x1106, 0x1AF4, 0x1B36 and 0x8086, and 0x15AD:0x0800.
// They have been offered as QEMU and VMware devices, but as plain pairs they
// would fire on real hardware (0x1022:0x1100, for one, is a function of AMD
// host bridges), so they are not recognised.
constexpr pci_identity pci_identities[] = {
    // VirtualBox: USB controllers, graphics, guest service.
    {pci_key(0x80EE, 0x0021), brand_enum::VBOX}, {pci_key(0x80EE, 0x0022), brand_enum::VBOX},
    {pci_key(0x80EE, 0xBEEF), brand_enum::VBOX}, {pci_key(0x80EE, 0xCAFE), brand_enum::VBOX},
    // VMware: SVGA, network, USB, SATA, NVMe, paravirtual SCSI and NICs.
    {pci_key(0x15AD, 0x0710), brand_enum::VMWARE}, {pci_key(0x15AD, 0x0720), brand_enum::VMWARE},
    {pci_key(0x15AD, 0x0770), brand_enum::VMWARE}, {pci_key(0x15AD, 0x0774), brand_enum::VMWARE},
    {pci_key(0x15AD, 0x0778), brand_enum::VMWARE}, {pci_key(0x15AD, 0x0779), brand_enum::VMWARE},
    {pci_key(0x15AD, 0x0790), brand_enum::VMWARE}, {pci_key(0x15AD, 0x07A0), brand_enum::VMWARE},
    {pci_key(0x15AD, 0x07B0), brand_enum::VMWARE}, {pci_key(0x15AD, 0x07C0), brand_enum::VMWARE},
    {pci_key(0x15AD, 0x07E0), brand_enum::VMWARE}, {pci_key(0x15AD, 0x07F0), brand_enum::VMWARE},
    {pci_key(0x15AD, 0x0801), brand_enum::VMWARE}, {pci_key(0x15AD, 0x0820), brand_enum::VMWARE},
    {pci_key(0x15AD, 0x1977), brand_enum::VMWARE},
    // VMware's second vendor number: its virtual USB devices.
    {pci_key(0x0E0F, 0x0001), brand_enum::VMWARE}, {pci_key(0x0E0F, 0x0002), brand_enum::VMWARE},
    {pci_key(0x0E0F, 0x0003), brand_enum::VMWARE}, {pci_key(0x0E0F, 0x0004), brand_enum::VMWARE},
    {pci_key(0x0E0F, 0x0005), brand_enum::VMWARE}, {pci_key(0x0E0F, 0x0006), brand_enum::VMWARE},
    {pci_key(0x0E0F, 0x000A), brand_enum::VMWARE}, {pci_key(0x0E0F, 0x8001), brand_enum::VMWARE},
    {pci_key(0x0E0F, 0x8002), brand_enum::VMWARE}, {pci_key(0x0E0F, 0x8003), brand_enum::VMWARE},
    {pci_key(0x0E0F, 0xF80A), brand_enum::VMWARE},
    {pci_key(0xFFFE, 0x0710), brand_enum::VMWARE},
    // QEMU (Red Hat's 0x1B36 range and others of its models).
    {pci_key(0x1B36, 0x0001), brand_enum::QEMU}, {pci_key(0x1B36, 0x0002), brand_enum::QEMU},
    {pci_key(0x1B36, 0x0003), brand_enum::QEMU}, {pci_key(0x1B36, 0x0004), brand_enum::QEMU},
    {pci_key(0x1B36, 0x0005), brand_enum::QEMU}, {pci_key(0x1B36, 0x0008), brand_enum::QEMU},
    {pci_key(0x1B36, 0x0009), brand_enum::QEMU}, {pci_key(0x1B36, 0x000B), brand_enum::QEMU},
    {pci_key(0x1B36, 0x000C), brand_enum::QEMU}, {pci_key(0x1B36, 0x000D), brand_enum::QEMU},
    {pci_key(0x1B36, 0x0010), brand_enum::QEMU}, {pci_key(0x1B36, 0x0011), brand_enum::QEMU},
    {pci_key(0x1B36, 0x0013), brand_enum::QEMU}, {pci_key(0x1B36, 0x0100), brand_enum::QEMU},
    {pci_key(0x0627, 0x0001), brand_enum::QEMU},
    {pci_key(0x1D1D, 0x1F1F), brand_enum::QEMU},
    {pci_key(0x1D6B, 0x0200), brand_enum::QEMU},
    {pci_key(0x8086, 0x5845), brand_enum::QEMU},
    // Parallels.
    {pci_key(0x1AB8, 0x4000), brand_enum::PARALLELS}, {pci_key(0x1AB8, 0x4005), brand_enum::PARALLELS},
    {pci_key(0x1AB8, 0x4006), brand_enum::PARALLELS},
    // Xen platform devices.
    {pci_key(0x5853, 0x0001), brand_enum::XEN}, {pci_key(0x5853, 0xC000), brand_enum::XEN},
    {pci_key(0x5853, 0xC110), brand_enum::XEN}, {pci_key(0x5853, 0xC147), brand_enum::XEN},
    {pci_key(0x5853, 0xC200), brand_enum::XEN},
    {pci_key(0xFFFD, 0x0101), brand_enum::XEN},
    // Virtual PC.
    {pci_key(0x2955, 0x6E61), brand_enum::VPC},
    // virtio, legacy and modern: paravirtual under many hypervisors.
    {pci_key(0x1AF4, 0x0022), no_brand}, {pci_key(0x1AF4, 0x1000), no_brand},
    {pci_key(0x1AF4, 0x1001), no_brand}, {pci_key(0x1AF4, 0x1002), no_brand},
    {pci_key(0x1AF4, 0x1003), no_brand}, {pci_key(0x1AF4, 0x1004), no_brand},
    {pci_key(0x1AF4, 0x1005), no_brand}, {pci_key(0x1AF4, 0x1009), no_brand},
    {pci_key(0x1AF4, 0x1041), no_brand}, {pci_key(0x1AF4, 0x1042), no_brand},
    {pci_key(0x1AF4, 0x1043), no_brand}, {pci_key(0x1AF4, 0x1044), no_brand},
    {pci_key(0x1AF4, 0x1045), no_brand}, {pci_key(0x1AF4, 0x1048), no_brand},
    {pci_key(0x1AF4, 0x1049), no_brand}, {pci_key(0x1AF4, 0x1050), no_brand},
    {pci_key(0x1AF4, 0x1052), no_brand}, {pci_key(0x1AF4, 0x1053), no_brand},
    {pci_key(0x1AF4, 0x105A), no_brand}, {pci_key(0x1AF4, 0x1100), no_brand},
    {pci_key(0x1AF4, 0x1110), no_brand}, {pci_key(0x1AF4, 0x1B36), no_brand},
    // NVIDIA virtual GPUs.
    {pci_key(0x10DE, 0x0FE7), no_brand}, {pci_key(0x10DE, 0x0FF7), no_brand},
    {pci_key(0x10DE, 0x118D), no_brand}, {pci_key(0x10DE, 0x11B0), no_brand},
    // Another that names no brand.
    {pci_key(0x1EC6, 0x020F), no_brand},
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

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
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
        if (i != 10 && !is_hex_digit(s[i])) return false;
    return true;
}

}  // namespace

// The first device, in directory order, that is a known virtual device
// decides the answer and the brand.
bool pci_devices() {
    const std::string devices = "/sys/bus/pci/devices/";
    std::vector<std::pair<std::uint16_t, std::uint32_t>> found;
    for (const std::string& name : files::list_directory(devices).names) {
        std::uint32_t vendor = 0, device = 0;
        if (read_hex_attribute(devices + name + "/vendor", 0xFFFF, vendor) &&
            read_hex_attribute(devices + name + "/device", 0xFFFFFFFF, device))
            found.emplace_back(static_cast<std::uint16_t>(vendor), device);
    }

    for (const auto& [vendor, device] : found) {
        if (const pci_identity* id = find_pci_identity(vendor, device)) return probe::credit(id->brand);
    }
    return false;
}

bool disk() {
    bool found = false;
    for (const std::string& name : files::list_directory("/sys/block").names) {
        if (name[0] == '.') continue;
        bool candidate = false;
        for (const char* prefix : disk_prefixes) candidate = candidate || text::starts_with(name, prefix);
        if (!candidate) continue;

        const files::contents serial = files::read_attribute("/sys/block/" + name + "/device/serial");
        if (!serial.ok()) continue;
        const char* s = serial.bytes.data();
        const std::size_t n = serial.bytes.size();
        if (is_qemu_serial(s, n) || is_vbox_serial(s, n)) found = true;
    }
    return found;
}

// Real boards expose at least one hardware-monitoring chip.
bool hwmon() { return !util::exists("/sys/class/hwmon/"); }

bool qemu_usb() {
    const files::contents list = files::read_regular("/sys/kernel/debug/usb/devices", files::log_limit);
    return text::contains(list.bytes, "QEMU") && probe::credit(brand_enum::QEMU);
}

// A machine without a single thermal zone or fan is seldom real hardware.
bool temperature() {
    if (util::exists("/sys/class/thermal/cooling_device0")) return false;
    return !util::exists("/sys/class/thermal/thermal_zone0/");
}

}  // namespace VM
