// What the running kernel says: its log, modules, hypervisor nodes.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/cpu.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/tool_runner.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"
#include "techniques/tool_answers.hpp"

namespace VM {
namespace {

using text::contains;

// The first line of a text that holds `part` (of either case, unless
// `exact`), trimmed.
std::string line_holding(std::string_view text, std::string_view part, bool exact = false) {
    std::string found;
    text::for_each_line(text, [&](std::string_view line) {
        if (!(exact ? text::contains(line, part) : text::contains_nocase(line, part))) return true;
        found = std::string(text::trim(line));
        return false;
    });
    return found;
}

// One rule of the kernel log search: the log must hold `text` and, when
// given, `also` (anywhere else). UNKNOWN credits no brand.
struct log_rule {
    const char* text;
    const char* also;
    brand_enum brand;
};

// Searched ignoring case; the first rule that matches decides.
constexpr log_rule dmesg_rules[] = {
    {"Hypervisor detected: KVM", nullptr, brand_enum::KVM},
    {"Booting paravirtualized kernel on KVM", nullptr, brand_enum::KVM},
    {"hypervisor", "KVM", brand_enum::KVM},
    {"QEMU Virtual CPU", nullptr, brand_enum::QEMU},
    {"DMI: QEMU", nullptr, brand_enum::QEMU},
    {"VirtualBox", nullptr, brand_enum::VBOX},
    {"vboxguest", nullptr, brand_enum::VBOX},
    {"Hypervisor detected", nullptr, brand_enum::UNKNOWN},
    {"paravirtualized kernel", nullptr, brand_enum::UNKNOWN},
};

// The brand of each answer of systemd-detect-virt that names one.
struct systemd_name_entry {
    const char* name;
    brand_enum brand;
};
constexpr systemd_name_entry systemd_names[] = {
#define VIRT(text, brand) {text, brand_enum::brand},
#define VIRT_NO_BRAND(text)
#define CVM(text, brand)
#define CVM_NO_BRAND(text)
#include "techniques/tables/systemd_names.def"
#undef VIRT
#undef VIRT_NO_BRAND
#undef CVM
#undef CVM_NO_BRAND
};

// The kernel's line about memory encryption, and the words after it that
// name what is active: "AMD", then "SEV", "SEV-ES", "SEV-SNP" in a guest
// ("SME" alone is the host's own encryption), or "Intel TDX".
constexpr const char memory_encryption_line[] = "Memory Encryption Features active:";

// What the kernel prints early in boot when it finds a hypervisor through
// CPUID: "Hypervisor detected: <name>".
constexpr std::string_view kmsg_needle = "Hypervisor detected";
// Each read of /dev/kmsg gives one whole record, which the kernel refuses
// (EINVAL, and again on every read) to a buffer shorter than the record; a
// record is at most CONSOLE_EXT_LOG_MAX, 8 KiB, its dictionary included.
constexpr std::size_t kmsg_record_max = 8192;
// However busy the kernel, the read ends by then: the deadline of a tool.
constexpr long long kmsg_deadline_ms = tool::deadline_ms;

}  // namespace

// The log as it stood when the read began: the descriptor is non-blocking,
// so the first EAGAIN after the records is its end (records that the kernel
// writes meanwhile may come before it). The read also ends at the first
// record that holds the needle, past log_limit bytes read (counted as read,
// not kept, so that a stream of NULs ends too), and at the deadline.
bool kmsg() {
    auto& m = sys::current();
    const files::opened kmsg_device = files::open_read_only("/dev/kmsg");
    if (kmsg_device.state != files::status::ok) return false;
    const int fd = kmsg_device.file.fd();
    const long long deadline = m.monotonic_ms() + kmsg_deadline_ms;

    // The needle is looked for in the line that the last read left open and
    // the new record together (a file read in pieces may cut a line in two),
    // and the line that holds it is what the probe saw.
    std::string seen;
    std::size_t taken = 0;
    char buffer[kmsg_record_max + 1];
    while (taken < files::log_limit && m.monotonic_ms() < deadline) {
        const ssize_t n = files::read_some(fd, buffer, sizeof buffer - 1);
        if (n == 0) break;  // a plain file's end
        if (n < 0) {
            // EPIPE: records were overwritten while we read; the next read
            // gives the oldest one left. EAGAIN and any other error end it.
            if (errno == EPIPE) continue;
            break;
        }
        taken += static_cast<std::size_t>(n);
        buffer[n] = '\0';
        seen.append(buffer, std::strlen(buffer));  // a record with a NUL keeps its head
        if (contains(seen, kmsg_needle)) return probe::found("/dev/kmsg", line_holding(seen, kmsg_needle, true));
        const std::size_t open_line = seen.rfind('\n');
        seen.erase(0, open_line == std::string::npos ? 0 : open_line + 1);
        if (seen.size() > kmsg_record_max) seen.erase(0, seen.size() - kmsg_record_max);
    }
    return false;
}

// QEMU's Arm "virt" machine describes the device as a top-level node named
// after its address, fw-cfg@9020000, compatible "qemu,fw-cfg-mmio".
bool fw_cfg_node() {
    for (const std::string& name : files::list_directory("/proc/device-tree").names) {
        if (name.rfind("fw-cfg@", 0) != 0) continue;
        if (contains(files::read_attribute("/proc/device-tree/" + name + "/compatible").bytes, "qemu,fw-cfg-mmio")) {
            probe::saw("/proc/device-tree/" + name + "/compatible", "\"qemu,fw-cfg-mmio\"");
            return true;
        }
    }
    return false;
}

// QEMU's firmware configuration device: device-tree nodes on Arm, or the
// qemu_fw_cfg driver with the device it bound to.
bool qemu_fw_cfg() {
    const char* const device_nodes[] = {"/proc/device-tree/fw-cfg", "/proc/device-tree/hypervisor/compatible"};
    for (const char* node : device_nodes)
        if (util::exists(node)) return probe::credit(brand_enum::QEMU, node, "present");
    if (fw_cfg_node()) return probe::credit(brand_enum::QEMU);
    if (util::is_directory("/sys/module/qemu_fw_cfg/") && util::is_directory("/sys/firmware/qemu_fw_cfg/"))
        return probe::credit(brand_enum::QEMU, "/sys/module/qemu_fw_cfg/, /sys/firmware/qemu_fw_cfg/",
                             "the qemu_fw_cfg driver and its device");
    return false;
}

// Any answer but "none" is a sign; an empty one (the tool missing or
// failing) is no evidence.
bool systemd_virt() {
    const std::string answer = techniques::systemd_detect_virt_answer();
    return !answer.empty() && answer != "none" && probe::found(techniques::systemd_detect_virt_command(), answer);
}

// The brand that systemd-detect-virt names.
bool systemd_name() {
    const std::string answer = techniques::systemd_detect_virt_answer();
    for (const systemd_name_entry& e : systemd_names)
        if (answer == e.name) return probe::credit(e.brand, techniques::systemd_detect_virt_command(), answer);
    return false;
}

bool dmesg() {
    const std::string& log = techniques::dmesg_log();
    if (log.empty()) return false;
    // Searched as it is, both cases at once: a folded copy of a log of
    // megabytes would cost more in fresh pages than its searches save.
    for (const log_rule& r : dmesg_rules) {
        if (!text::contains_nocase(log, r.text)) continue;
        if (r.also && !text::contains_nocase(log, r.also)) continue;
        std::string seen = line_holding(log, r.text);
        if (r.also) seen += " ... " + line_holding(log, r.also);
        return probe::credit(r.brand, techniques::dmesg_command(), seen);  // nothing for UNKNOWN
    }
    return false;
}

// The level of memory encryption that the kernel reports for this guest.
bool memory_encryption() {
    const std::string& log = techniques::dmesg_log();
    const std::size_t at = log.find(memory_encryption_line);
    if (at == std::string::npos) return false;
    const std::size_t from = at + sizeof memory_encryption_line - 1;
    const std::size_t end = log.find('\n', from);
    const std::string_view words(log.data() + from, (end == std::string::npos ? log.size() : end) - from);
    bool tdx = false, sev = false, sev_es = false, sev_snp = false;
    std::size_t i = 0;
    while (i < words.size()) {
        while (i < words.size() && text::is_space(words[i])) ++i;
        std::size_t j = i;
        while (j < words.size() && !text::is_space(words[j])) ++j;
        const std::string_view word = words.substr(i, j - i);
        tdx = tdx || word == "TDX";
        sev = sev || word == "SEV";
        sev_es = sev_es || word == "SEV-ES";
        sev_snp = sev_snp || word == "SEV-SNP";
        i = j;
    }
    const std::string seen = memory_encryption_line + std::string(words);
    const char* source = techniques::dmesg_command();
    if (tdx) return probe::credit(brand_enum::INTEL_TDX, source, seen);
    if (sev_snp) return probe::credit(brand_enum::AMD_SEV_SNP, source, seen);
    if (sev_es) return probe::credit(brand_enum::AMD_SEV_ES, source, seen);
    if (sev) return probe::credit(brand_enum::AMD_SEV, source, seen);
    return false;
}

// Xen exposes /sys/hypervisor with a type file; other hypervisors may fill
// the directory too.
bool hypervisor_dir() {
    const files::listing dir = files::list_directory("/sys/hypervisor");
    if (!dir.ok()) return false;
    // Xen's dom0 is the host: its capabilities say so, and its
    // /sys/hypervisor is no guest's sign.
    if (contains(files::read_attribute("/proc/xen/capabilities").bytes, "control_d")) return false;
    const files::contents type = files::read_attribute("/sys/hypervisor/type");
    if (contains(type.bytes, "xen")) return probe::credit(brand_enum::XEN, "/sys/hypervisor/type", "xen");
    // A type file that is there but does not read still counts; one that
    // cannot be reached (a link loop) does not.
    const bool has_type = type.ok() || (type.state == files::status::failed && util::exists("/sys/hypervisor/type"));
    return !dir.names.empty() && has_type &&
           probe::found("/sys/hypervisor/type",
                        type.ok() ? probe::quoted(std::string(text::trim(type.bytes))) : "present, unreadable");
}

// illumos runs Linux programs in LX zones, whose kernel texts it writes.
bool lx_brandz() {
    constexpr std::size_t version_limit = 511;
    const std::string version = files::read_regular("/proc/version", version_limit).bytes;
    return contains(version, "BrandZ virtual linux") &&
           probe::credit(brand_enum::LX_ZONE, "/proc/version", line_holding(version, "BrandZ virtual linux", true));
}

// PowerVM Lx86 runs x86 Linux programs on POWER, and names itself as the
// processor's vendor or model.
bool powervm_lx86() {
    const std::string cpuinfo = files::read_proc_text("/proc/cpuinfo").bytes;
    std::string seen;
    text::for_each_line(cpuinfo, [&seen](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        const std::string_view key = text::trim(line.substr(0, colon));
        if ((key == "vendor_id" || key == "model name") && contains(line.substr(colon + 1), "PowerVM Lx86"))
            seen = std::string(text::trim(line));
        return seen.empty();
    });
    return !seen.empty() && probe::credit(brand_enum::POWERVM_LX86, "/proc/cpuinfo", seen);
}

// User-mode Linux reports the brand "UML" and says so in cpuinfo.
bool uml_cpu() {
    const char* brand = cpu::get_brand();
    if (brand && std::strcmp(brand, "UML") == 0)
        return probe::credit(brand_enum::UML, "CPUID leaves 0x80000002-0x80000004", "brand \"UML\"");
    const std::string cpuinfo = files::read_proc_text("/proc/cpuinfo").bytes;
    return contains(cpuinfo, "User Mode Linux") &&
           probe::credit(brand_enum::UML, "/proc/cpuinfo", line_holding(cpuinfo, "User Mode Linux", true));
}

bool vbox_module() {
    const std::string modules = files::read_proc_text("/proc/modules").bytes;
    return contains(modules, "vboxguest") &&
           probe::credit(brand_enum::VBOX, "/proc/modules", line_holding(modules, "vboxguest", true));
}

// On IBM Z, /proc/sysinfo lists the layers of virtualisation ("VM00 ...").
bool sysinfo_proc() {
    const std::string sysinfo = files::read_proc_text("/proc/sysinfo").bytes;
    // Its lines name the guest; the evidence says only that they are there.
    return contains(sysinfo, "VM00") && probe::found("/proc/sysinfo", "VM00 lines: a guest of a hypervisor layer");
}

}  // namespace VM
