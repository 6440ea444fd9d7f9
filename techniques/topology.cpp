// The processor's claims against the machine around it: thread counts, memory encryption, the interrupt table.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "engine/vm.hpp"
#include "support/cpu.hpp"
#include "support/cpu_models.hpp"
#include "support/io.hpp"
#include "support/machine.hpp"
#include "support/util.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

// Closes a stream on every way out.
struct file_guard {
    std::FILE* f;
    ~file_guard() {
        if (f != nullptr) std::fclose(f);
    }
};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Kernel files hold short lines. Of a longer line only this much is kept;
// the rest is consumed unkept, so a hostile file cannot make a line grow
// without bound.
constexpr std::size_t max_line_bytes = 64 * 1024;
// /proc/cpuinfo is read only up to the end of its first processor block, and
// never beyond this many bytes in all.
constexpr std::size_t max_cpuinfo_bytes = 16 * 1024 * 1024;

enum class line_read { line, end, error };

// One line without its newline. `budget` counts down the bytes taken from
// the stream; `overlong` tells that bytes past max_line_bytes were dropped.
line_read read_line(std::FILE* f, std::string& line, std::size_t& budget, bool& overlong) {
    line.clear();
    overlong = false;
    bool any = false;
    while (budget > 0) {
        const int c = std::fgetc(f);
        if (c == EOF) {
            if (std::ferror(f)) return line_read::error;
            break;
        }
        --budget;
        any = true;
        if (c == '\n') return line_read::line;
        if (line.size() < max_line_bytes) {
            line.push_back(static_cast<char>(c));
        } else {
            overlong = true;
        }
    }
    return any ? line_read::line : line_read::end;
}

// The trimmed first line of a file; empty when it cannot be opened or read,
// and when it is longer than max_line_bytes (no short state word is).
std::string first_line(const char* machine_path) {
    try {
        file_guard g{std::fopen(sys::path(machine_path).c_str(), "r")};
        if (g.f == nullptr) return {};
        std::string line;
        std::size_t budget = max_line_bytes + 1;
        bool overlong = false;
        if (read_line(g.f, line, budget, overlong) != line_read::line || overlong) return {};
        return trimmed(line);
    } catch (...) {
        return {};
    }
}

// A decimal number at the start of the text ("8", "8 cores"); false when
// there is none or it does not fit an int.
bool leading_int(const std::string& text, int& out) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE) return false;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(v);
    return true;
}

// True when the first processor block of /proc/cpuinfo shows more siblings
// (threads of the package) than cores.
bool cpuinfo_shows_smt() {
    try {
        file_guard g{std::fopen(sys::path("/proc/cpuinfo").c_str(), "r")};
        if (g.f == nullptr) return false;
        int cores = -1, siblings = -1;
        std::string line;
        std::size_t budget = max_cpuinfo_bytes;
        // A line cut at max_line_bytes still has its key and the start of
        // its value, which is all that is read of it.
        bool overlong = false;
        while (read_line(g.f, line, budget, overlong) == line_read::line && !line.empty()) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string key = trimmed(line.substr(0, colon));
            const std::string value = trimmed(line.substr(colon + 1));
            if (key == "cpu cores") {
                leading_int(value, cores);
            } else if (key == "siblings") {
                leading_int(value, siblings);
            }
        }
        return cores > 0 && siblings > 0 && siblings > cores;
    } catch (...) {
        return false;
    }
}

// Whether the processor has user-mode instruction prevention. With it the
// kernel forbids SIDT outside the kernel: it either hands back a made-up
// kernel address or, before Linux 5.10, kills a 64-bit process outright.
bool has_umip() {
    return cpu::is_leaf_supported(7) && (cpu::cpuid(7, 0).ecx & (1u << 2)) != 0;
}

}  // namespace

bool smt_enabled() {
    const std::string control = first_line("/sys/devices/system/cpu/smt/control");
    if (control == "on") return true;
    if (control == "off" || control == "forceoff" || control == "notsupported") return false;

    const std::string active = first_line("/sys/devices/system/cpu/smt/active");
    if (active == "1") return true;
    if (active == "0") return false;

    const std::string siblings = first_line("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list");
    if (siblings.find_first_of(",-") != std::string::npos) return true;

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
    return descriptor[9] == 0;  // bits 63..56 of the base
}

bool amd_sev_msr() {
    if (!cpu::is_amd()) return false;
    if (!util::is_privileged()) return false;
    if (!cpu::is_leaf_supported(0x8000001Fu)) return false;
    if ((cpu::cpuid(0x8000001Fu).eax & (1u << 1)) == 0) return false;  // no SEV

    try {
        // The MSR device reads the register whose number is the file offset:
        // 0xC0010131 is the SEV status, 8 bytes, little-endian.
        const io::fd_closer g{io::open_read_only("/dev/cpu/0/msr")};
        if (g.fd < 0) return false;
        unsigned char raw[8];
        ssize_t got;
        do {
            got = ::pread(g.fd, raw, sizeof raw, static_cast<off_t>(0xC0010131u));
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof raw)) return false;

        std::uint64_t status = 0;
        for (int i = 7; i >= 0; --i) status = (status << 8) | raw[i];

        if (status & (1u << 2)) {
            core::add_brand_point(brand_enum::AMD_SEV_SNP);
            return true;
        }
        if (status & (1u << 1)) {
            core::add_brand_point(brand_enum::AMD_SEV_ES);
            return true;
        }
        if (status & (1u << 0)) {
            core::add_brand_point(brand_enum::AMD_SEV);
            return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool thread_count() {
    const std::uint32_t signature = cpu::cpuid(1).eax;
    const std::uint32_t ext_model = (signature >> 16) & 0xFu;
    const std::uint32_t family = (signature >> 8) & 0xFu;
    const std::uint32_t model = (signature >> 4) & 0xFu;
    // Display family 6, display model 0x2A (Sandy Bridge) is left out,
    // whatever its stepping, processor type and extended family.
    if (cpu::is_intel() && ext_model == 0x2u && family == 0x6u && model == 0xAu) return false;

    return cpu::machine_thread_count() < 3;  // 0 (unknown) included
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

    if (e->smt) return n != e->threads;
    // A model without SMT on a machine that runs SMT is something else.
    if (smt_enabled()) return false;
    return n != e->threads;
}

}  // namespace VM
