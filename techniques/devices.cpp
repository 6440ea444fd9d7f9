// The hardware the kernel found: PCI, disks, USB, sensors.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/vm.hpp"
#include "support/machine.hpp"
#include "support/util.hpp"
#include "support/io.hpp"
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

// A number as the kernel writes it in a PCI attribute ("0x80ee\n"): leading
// white space, an optional 0x, hexadecimal digits. Text that does not parse,
// or a value wider than `max`, counts as 0. Only the first bytes are read:
// the attribute is a handful of characters.
bool read_hex_attribute(const std::filesystem::path& file, std::uint32_t max, std::uint32_t& value) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) return false;
    char text[64] = {};
    in.read(text, sizeof text - 1);
    const std::size_t n = static_cast<std::size_t>(in.gcount());

    std::size_t i = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    std::uint64_t v = 0;
    bool digits = false;
    for (; i < n; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = v * 16 + static_cast<std::uint64_t>(d);
        digits = true;
        if (v > max) break;
    }
    value = (digits && v <= max) ? static_cast<std::uint32_t>(v) : 0;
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
    try {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::directory_iterator it(sys::path("/sys/bus/pci/devices"), ec);
        if (ec) return false;

        std::vector<std::pair<std::uint16_t, std::uint32_t>> found;
        while (it != fs::directory_iterator()) {
            std::uint32_t vendor = 0, device = 0;
            if (read_hex_attribute(it->path() / "vendor", 0xFFFF, vendor) &&
                read_hex_attribute(it->path() / "device", 0xFFFFFFFF, device))
                found.emplace_back(static_cast<std::uint16_t>(vendor), device);
            // A failure to advance ends the walk; what was found still counts.
            if (it.increment(ec); ec) break;
        }

        for (const auto& [vendor, device] : found) {
            if (const pci_identity* id = find_pci_identity(vendor, device)) {
                core::add_brand_point(id->brand);
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

bool disk() {
    try {
        io::dir_closer dir{io::open_directory("/sys/block")};
        if (!dir.dir) return false;
        bool found = false;
        while (const dirent* entry = ::readdir(dir.dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.') continue;
            bool candidate = false;
            for (const char* prefix : disk_prefixes)
                candidate = candidate || std::strncmp(name, prefix, std::strlen(prefix)) == 0;
            if (!candidate) continue;

            char serial_path[283];
            const int len = std::snprintf(serial_path, sizeof serial_path, "%s%s%s", "/sys/block/", name, "/device/serial");
            if (len < 0 || static_cast<std::size_t>(len) >= sizeof serial_path) continue;
            io::fd_closer file{io::open_read_only(serial_path)};
            if (file.fd < 0) continue;
            char serial[1024] = {};
            const ssize_t got = io::read_some(file.fd, serial, sizeof serial - 1);
            if (got < 0) continue;
            const auto n = static_cast<std::size_t>(got);
            if (is_qemu_serial(serial, n) || is_vbox_serial(serial, n)) found = true;
        }
        return found;
    } catch (...) {
        return false;
    }
}

// Real boards expose at least one hardware-monitoring chip.
bool hwmon() { return !util::exists("/sys/class/hwmon/"); }

bool qemu_usb() {
    if (!util::is_privileged()) return false;
    try {
        io::fd_closer file{io::open_read_only("/sys/kernel/debug/usb/devices")};
        if (file.fd < 0) return false;
        // The list is a few KiB per device; a file that goes on beyond this
        // bound is not a USB device list and is not read further.
        constexpr std::size_t max_list = 16u * 1024 * 1024;
        constexpr char needle[] = "QEMU";
        constexpr std::size_t keep = sizeof needle - 2;  // a needle split across two pieces
        constexpr std::size_t piece = 64 * 1024;
        std::vector<char> buffer(keep + piece);
        std::size_t carried = 0, total = 0;
        while (total < max_list) {
            const ssize_t got = io::read_some(file.fd, buffer.data() + carried, piece);
            if (got <= 0) break;
            total += static_cast<std::size_t>(got);
            const std::size_t have = carried + static_cast<std::size_t>(got);
            const std::string_view text(buffer.data(), have);
            if (text.find(needle) != std::string_view::npos) {
                core::add_brand_point(brand_enum::QEMU);
                return true;
            }
            carried = have < keep ? have : keep;
            std::memmove(buffer.data(), buffer.data() + have - carried, carried);
        }
    } catch (...) {
    }
    return false;
}

// A machine without a single thermal zone or fan is seldom real hardware.
bool temperature() {
    if (util::exists("/sys/class/thermal/cooling_device0")) return false;
    return !util::exists("/sys/class/thermal/thermal_zone0/");
}

}  // namespace VM
