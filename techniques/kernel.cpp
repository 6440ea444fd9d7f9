// What the running kernel says: its log, modules, hypervisor nodes.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "engine/vm.hpp"
#include "support/cpu.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/tool_runner.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

using probe::guarded;
using text::contains;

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

constexpr const char* dmesg_paths[] = {
    "/bin/dmesg",
    "/usr/bin/dmesg",
    "/sbin/dmesg",
    "/usr/sbin/dmesg",
};

constexpr const char* systemd_detect_virt_paths[] = {
    "/usr/bin/systemd-detect-virt",
    "/bin/systemd-detect-virt",
};

// What the tools may print. systemd-detect-virt prints one word ("kvm",
// "docker", "none"...) and a newline: 256 bytes are far more than any. The
// kernel log can be megabytes: 16 MiB, as for the log read from /dev/kmsg.
constexpr std::size_t systemd_detect_virt_bound = 256;
constexpr std::size_t dmesg_bound = std::size_t{16} << 20;

// After this many empty reads in a row (10 ms apart) the log is taken as
// read to its end.
constexpr int kmsg_idle_reads = 10;
constexpr unsigned kmsg_idle_pause_us = 10000;

}  // namespace

// The kernel prints "Hypervisor detected: <name>" early in boot when it finds
// a hypervisor through CPUID.
bool kmsg() {
    const files::opened kmsg_device = files::open_read_only("/dev/kmsg");
    if (kmsg_device.state != files::status::ok) return false;
    const int fd = kmsg_device.file.fd();

    // Each read gives one record. A device that never runs dry (a kernel
    // logging without pause) is cut off after log_limit bytes read; the
    // bound counts bytes read, not kept, so a stream of NULs ends too.
    std::string log;
    std::size_t taken = 0;
    char buffer[1024];
    int idle = 0;
    while (taken < files::log_limit) {
        const ssize_t n = files::read_some(fd, buffer, sizeof buffer - 1);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            buffer[n] = '\0';
            log.append(buffer, std::strlen(buffer));  // a record with a NUL keeps its head
            idle = 0;
            continue;
        }
        if (n < 0 && errno != EAGAIN) break;  // EPIPE, EINVAL...: keep what we have
        if (++idle >= kmsg_idle_reads) break;
        sys::current().pause_us(kmsg_idle_pause_us);
    }
    return contains(log, "Hypervisor detected");
}

// QEMU's firmware configuration device: device-tree nodes on Arm, or the
// qemu_fw_cfg driver with the device it bound to.
bool qemu_fw_cfg() {
    const bool found = util::exists("/proc/device-tree/fw-cfg") ||
                       util::exists("/proc/device-tree/hypervisor/compatible") ||
                       (util::is_directory("/sys/module/qemu_fw_cfg/") &&
                        util::is_directory("/sys/firmware/qemu_fw_cfg/"));
    return found && probe::credit(brand_enum::QEMU);
}

bool systemd_virt() {
    return guarded([] {
        const char* program = nullptr;
        for (const char* p : systemd_detect_virt_paths) {
            if (util::exists(p)) {
                program = p;
                break;
            }
        }
        if (!program) return false;
        const tool::result run = sys::current().run_tool(program, nullptr, systemd_detect_virt_bound);
        // Not started, killed at the deadline, or more than one word: no
        // evidence. Its exit status is not looked at ("none" comes with 1).
        if (!run.finished()) return false;
        std::string out = run.output;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        // No output means the tool failed: no evidence either.
        if (out.empty()) return false;
        return out != "none";
    });
}

bool dmesg() {
    return guarded([] {
        const char* program = tool::first_executable(dmesg_paths);
        if (!program) return false;
        const tool::result run = sys::current().run_tool(program, nullptr, dmesg_bound);
        // A log cut at the bound is searched as far as it was read; one
        // killed at the deadline is not searched.
        if (!run.finished() && run.how != tool::ending::cut) return false;
        const std::string& log = run.output;
        if (log.empty()) return false;
        // Folded once; each rule's words are folded as they are searched.
        const std::string folded_log = text::folded(log);
        for (const log_rule& r : dmesg_rules) {
            if (!text::contains_folded(folded_log, r.text)) continue;
            if (r.also && !text::contains_folded(folded_log, r.also)) continue;
            return probe::credit(r.brand);  // nothing for UNKNOWN
        }
        return false;
    });
}

// Xen exposes /sys/hypervisor with a type file; other hypervisors may fill
// the directory too.
bool hypervisor_dir() {
    const files::listing dir = files::list_directory("/sys/hypervisor");
    if (!dir.ok()) return false;
    const files::contents type = files::read_attribute("/sys/hypervisor/type");
    if (contains(type.bytes, "xen")) return probe::credit(brand_enum::XEN);
    // A type file that is there but does not read still counts; one that
    // cannot be reached (a link loop) does not.
    const bool has_type = type.ok() || (type.state == files::status::failed && util::exists("/sys/hypervisor/type"));
    return !dir.names.empty() && has_type;
}

// User-mode Linux reports the brand "UML" and says so in cpuinfo.
bool uml_cpu() {
    const char* brand = cpu::get_brand();
    const bool found = (brand && std::strcmp(brand, "UML") == 0) ||
                       contains(files::read_proc_text("/proc/cpuinfo").bytes, "User Mode Linux");
    return found && probe::credit(brand_enum::UML);
}

bool vbox_module() {
    return contains(files::read_proc_text("/proc/modules").bytes, "vboxguest") && probe::credit(brand_enum::VBOX);
}

// On IBM Z, /proc/sysinfo lists the layers of virtualisation ("VM00 ...").
bool sysinfo_proc() { return contains(files::read_proc_text("/proc/sysinfo").bytes, "VM00"); }

}  // namespace VM
