// The other devices that the kernel lists: disks (/sys/block), sensors
// (/sys/class/hwmon, /sys/class/thermal), USB devices (debugfs). Each is
// read by one probe.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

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
