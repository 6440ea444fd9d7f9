// The processor's claims against the machine around it: thread counts, memory encryption, the interrupt table.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/cpu.hpp"
#include "support/cpu_models.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

// The trimmed first line of a sysfs attribute; empty when it cannot be read,
// and when the line goes on past the attribute's bound (no short state word
// does).
std::string_view first_line(const files::contents& file) {
    const std::string_view bytes = file.bytes;
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos && file.cut) return {};
    return text::trim(bytes.substr(0, end));
}

// True when the first processor block of /proc/cpuinfo shows more siblings
// (threads of the package) than cores.
bool cpuinfo_shows_smt() {
    int cores = -1, siblings = -1;
    const auto cpuinfo = sources::cpuinfo();
    for (const sources::cpuinfo_line& l : cpuinfo->lines) {
        if (!l.first_block) break;
        if (l.key == "cpu cores") {
            text::leading_int(l.value, cores);
        } else if (l.key == "siblings") {
            text::leading_int(l.value, siblings);
        }
    }
    return cores > 0 && siblings > 0 && siblings > cores;
}

// Whether the processor has user-mode instruction prevention. With it the
// kernel forbids SIDT outside the kernel: it either hands back a made-up
// kernel address or, before Linux 5.10, kills a 64-bit process outright.
bool has_umip() { return cpu::is_leaf_supported(7) && (cpu::cpuid(7, 0).ecx & (1u << 2)) != 0; }

}  // namespace

bool smt_enabled() {
    const files::contents control_file = files::read_attribute("/sys/devices/system/cpu/smt/control");
    const std::string_view control = first_line(control_file);
    if (control == "on") return true;
    if (control == "off" || control == "forceoff" || control == "notsupported") return false;

    const files::contents active_file = files::read_attribute("/sys/devices/system/cpu/smt/active");
    const std::string_view active = first_line(active_file);
    if (active == "1") return true;
    if (active == "0") return false;

    const files::contents siblings_file =
        files::read_attribute("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list");
    if (first_line(siblings_file).find_first_of(",-") != std::string_view::npos) return true;

    return cpuinfo_shows_smt();
}

bool system_registers() {
    if (util::is_x86_process_on_arm()) return false;
    // Under UMIP the answer would be a made-up kernel address (top byte 0xFF,
    // so false) or the end of the process; give the same false without it.
    if (has_umip()) return false;

    unsigned char descriptor[10] = {};  // 16-bit limit, then 64-bit base
    std::fflush(stdout);
    sys::current().sidt(descriptor);
    return descriptor[9] == 0 &&  // bits 63..56 of the base
           probe::found("SIDT", "interrupt table base with top byte 0x00, a user-space address");
}

bool amd_sev_msr() {
    if (!cpu::is_amd()) return false;
    if (!cpu::is_leaf_supported(0x8000001Fu)) return false;
    if ((cpu::cpuid(0x8000001Fu).eax & (1u << 1)) == 0) return false;  // no SEV

    // The MSR device reads the register whose number is the file offset:
    // 0xC0010131 is the SEV status, 8 bytes, little-endian.
    const files::opened msr = files::open_read_only("/dev/cpu/0/msr");
    if (msr.state != files::status::ok) return false;
    unsigned char raw[8];
    if (files::read_at(msr.file.fd(), raw, sizeof raw, static_cast<off_t>(0xC0010131u)) !=
        static_cast<ssize_t>(sizeof raw))
        return false;

    std::uint64_t status = 0;
    for (int i = 7; i >= 0; --i) status = (status << 8) | raw[i];

    const char* source = "/dev/cpu/0/msr 0xC0010131";
    const std::string seen = "SEV status " + probe::hex(status);
    if (status & (1u << 2)) return probe::credit(brand_enum::AMD_SEV_SNP, source, seen);
    if (status & (1u << 1)) return probe::credit(brand_enum::AMD_SEV_ES, source, seen);
    if (status & (1u << 0)) return probe::credit(brand_enum::AMD_SEV, source, seen);
    return false;
}

bool thread_count() {
    const std::uint32_t signature = cpu::cpuid(1).eax;
    const std::uint32_t ext_model = (signature >> 16) & 0xFu;
    const std::uint32_t family = (signature >> 8) & 0xFu;
    const std::uint32_t model = (signature >> 4) & 0xFu;
    // Display family 6, display model 0x2A (Sandy Bridge) is left out,
    // whatever its stepping, processor type and extended family.
    if (cpu::is_intel() && ext_model == 0x2u && family == 0x6u && model == 0xAu) return false;

    const std::uint32_t threads = cpu::machine_thread_count();
    return threads < 3 &&  // 0 (unknown) included
           probe::found("hardware threads",
                        threads == 0 ? "none reported" : std::to_string(threads) + " hardware threads");
}

bool thread_mismatch() {
    const cpu::cpu_entry* table = nullptr;
    std::size_t count = 0;
    const char* text = nullptr;
    bool fold = false;

    if (cpu::is_intel()) {
        const cpu::model_info m = cpu::get_model();
        if (!m.found) return false;
        if (std::strstr(m.text, "Ultra") != nullptr) {
            cpu::get_intel_ultra_db(table, count);
        } else if (m.is_i_series) {
            cpu::get_intel_core_db(table, count);
        } else if (m.is_xeon) {
            cpu::get_intel_xeon_db(table, count);
        } else {
            return false;
        }
        text = m.text;
    } else if (cpu::is_amd()) {
        cpu::get_amd_ryzen_db(table, count);
        text = cpu::get_brand();
        fold = true;
    } else {
        return false;
    }
    if (text == nullptr || *text == '\0') return false;

    const cpu::cpu_entry* e = cpu::find_model_entry(text, table, count, fold);
    if (e == nullptr) return false;

    // A count the system cannot give is no evidence of a mismatch.
    const std::uint32_t n = cpu::machine_thread_count();
    if (n == 0) return false;

    // A model without SMT on a machine that runs SMT is something else.
    if (n == e->threads || (!e->smt && smt_enabled())) return false;
    return probe::found("CPUID brand and hardware threads", probe::quoted(text) + " has " + std::to_string(e->threads) +
                                                                " threads, the machine " + std::to_string(n));
}

}  // namespace VM
