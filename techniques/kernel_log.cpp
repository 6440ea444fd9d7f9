// The kernel log: as dmesg prints it (run once per machine, searched once
// per computation for every needle of its rules in one pass), and as
// /dev/kmsg gives it to KMSG, which reads the device itself.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/needles.hpp"
#include "support/text.hpp"
#include "support/tool_runner.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

using text::contains;

// The first line of a text that holds `part`, trimmed.
std::string line_holding(std::string_view text, std::string_view part) {
    std::string found;
    text::for_each_line(text, [&](std::string_view line) {
        if (!text::contains(line, part)) return true;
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

// The kernel's line about memory encryption, and the words after it that
// name what is active: "AMD", then "SEV", "SEV-ES", "SEV-SNP" in a guest
// ("SME" alone is the host's own encryption), or "Intel TDX".
constexpr const char memory_encryption_line[] = "Memory Encryption Features active:";

constexpr const char* dmesg_paths[] = {
    "/bin/dmesg",
    "/usr/bin/dmesg",
    "/sbin/dmesg",
    "/usr/sbin/dmesg",
};

// The kernel log can be megabytes: 16 MiB, as for the log read from /dev/kmsg.
constexpr std::size_t dmesg_bound = std::size_t{16} << 20;

// Every needle of the rules: each rule's text, then its `also`, then the
// memory encryption line (exact, where the rules ignore case).
constexpr std::size_t rule_count = sizeof dmesg_rules / sizeof dmesg_rules[0];
constexpr std::size_t memory_encryption_needle = 2 * rule_count;

// Made once and never destroyed: a computation may still run while the
// process exits.
const text::needle_search& log_needles() {
    static const text::needle_search& search = *[] {
        std::vector<text::needle_search::needle> needles;
        for (const log_rule& r : dmesg_rules) needles.push_back({r.text, true});
        // A rule without `also` gives its own text again: found where the text is.
        for (const log_rule& r : dmesg_rules) needles.push_back({r.also ? r.also : r.text, true});
        needles.push_back({memory_encryption_line, false});
        return new text::needle_search(needles);
    }();
    return search;
}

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

namespace sources {
namespace {

const char kernel_log_key = 0;

}  // namespace

std::string kernel_log::line_at(std::size_t at) const {
    const std::size_t start = text.rfind('\n', at);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::size_t end = text.find('\n', at);
    return std::string(text::trim(text.substr(from, (end == std::string_view::npos ? text.size() : end) - from)));
}

std::shared_ptr<const kernel_log> kernel_log_of_dmesg() {
    return once_per_computation<kernel_log>(&kernel_log_key, [](kernel_log& k) {
        const char* program = tool::first_executable(dmesg_paths);
        if (program) k.command = program;
        k.firsts.assign(memory_encryption_needle + 1, std::string_view::npos);
        if (!program) return;
        // The log is searched as dmesg writes it, while it writes the rest;
        // a log that the machine kept from an earlier computation is
        // searched whole here.
        struct searching final : tool::output_reader {
            text::needle_search::pass pass{log_needles()};
            void more(const std::string& output) noexcept override { pass.more(output); }
        } reader;
        const tool::result& run = sys::current().run_tool_once(program, nullptr, dmesg_bound, &reader);
        // A log cut at the bound is searched as far as it was read; one
        // killed at the deadline is not. The machine keeps it, never copied:
        // it can be megabytes.
        if (!run.finished() && run.how != tool::ending::cut) return;
        k.text = run.output;
        k.firsts = reader.pass.end(k.text);
    });
}

}  // namespace sources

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
        if (contains(seen, kmsg_needle)) return probe::found("/dev/kmsg", line_holding(seen, kmsg_needle));
        const std::size_t open_line = seen.rfind('\n');
        seen.erase(0, open_line == std::string::npos ? 0 : open_line + 1);
        if (seen.size() > kmsg_record_max) seen.erase(0, seen.size() - kmsg_record_max);
    }
    return false;
}

bool dmesg() {
    const auto log = sources::kernel_log_of_dmesg();
    if (log->text.empty()) return false;
    for (std::size_t i = 0; i < rule_count; ++i) {
        const log_rule& r = dmesg_rules[i];
        const std::size_t at = log->firsts[i], also_at = log->firsts[rule_count + i];
        if (at == std::string_view::npos || also_at == std::string_view::npos) continue;
        std::string seen = log->line_at(at);
        if (r.also) seen += " ... " + log->line_at(also_at);
        return probe::credit(r.brand, log->command, seen);  // nothing for UNKNOWN
    }
    return false;
}

// The level of memory encryption that the kernel reports for this guest.
bool memory_encryption() {
    const auto found = sources::kernel_log_of_dmesg();
    const std::string_view log = found->text;
    const std::size_t at = found->firsts[memory_encryption_needle];
    if (at == std::string_view::npos) return false;
    const std::size_t from = at + sizeof memory_encryption_line - 1;
    const std::size_t end = log.find('\n', from);
    const std::string_view words = log.substr(from, (end == std::string_view::npos ? log.size() : end) - from);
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
    const char* source = found->command;
    if (tdx) return probe::credit(brand_enum::INTEL_TDX, source, seen);
    if (sev_snp) return probe::credit(brand_enum::AMD_SEV_SNP, source, seen);
    if (sev_es) return probe::credit(brand_enum::AMD_SEV_ES, source, seen);
    if (sev) return probe::credit(brand_enum::AMD_SEV, source, seen);
    return false;
}

}  // namespace VM
