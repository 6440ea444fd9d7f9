// dmidecode's reading of the SMBIOS tables (`dmidecode -t system`, run once
// per machine, looked up once per computation) and the probe that reads
// it; DMI_PRODUCT of techniques/dmi.cpp reads it too.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/tool_runner.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

struct needle {
    const char* text;
    brand_enum brand;
};

// What `dmidecode -t system` may print; searched ignoring case, first hit
// decides. UNKNOWN means a sign of a VM without a brand to credit.
constexpr needle dmidecode_needles[] = {
    {"QEMU", brand_enum::QEMU},
    {"VirtualBox", brand_enum::VBOX},
    {"innotek", brand_enum::VBOX},
    {"KVM", brand_enum::KVM},
    {"Bochs", brand_enum::KVM},  // QEMU/KVM guests long reported a "Bochs" BIOS
    {"VMware", brand_enum::VMWARE},
    {"Hyper-V", brand_enum::HYPERV},
    {"Virtual Machine", brand_enum::UNKNOWN},  // Hyper-V's product name, yet others' too
    {"Parallels", brand_enum::PARALLELS},
};

constexpr const char* dmidecode_paths[] = {
    "/usr/sbin/dmidecode",
    "/sbin/dmidecode",
    "/usr/bin/dmidecode",
    "/bin/dmidecode",
};

// `dmidecode -t system` prints the SMBIOS structures of types 1, 12, 15, 23
// and 32 (system information, configuration options, event log, reset,
// boot information): a few KiB at most; 64 KiB keep all of it with room to
// spare.
constexpr const char* dmidecode_args[] = {"-t", "system", nullptr};
constexpr std::size_t dmidecode_bound = 64 * 1024;

// The line of a tool's output that holds `needle` (either case), trimmed.
std::string line_holding(const std::string& output, const char* needle) {
    std::string found;
    text::for_each_line(output, [&](std::string_view line) {
        if (!text::contains_nocase(line, needle)) return true;
        found = std::string(text::trim(line));
        return false;
    });
    return found;
}

}  // namespace

namespace sources {
namespace {

const char dmidecode_key = 0;

}  // namespace

std::shared_ptr<const dmidecode_output> dmidecode_system() {
    return once_per_computation<dmidecode_output>(&dmidecode_key, [](dmidecode_output& d) {
        d.program = tool::first_executable(dmidecode_paths);
        if (d.program) d.run = &sys::current().run_tool_once(d.program, dmidecode_args, dmidecode_bound);
    });
}

}  // namespace sources

bool dmidecode() {
    const auto dmidecode = sources::dmidecode_system();
    if (!dmidecode->run) return false;
    const char* program = dmidecode->program;
    const tool::result& run = *dmidecode->run;
    // Output cut at the bound is searched as far as it was read; a tool
    // killed at the deadline is not searched.
    if (!run.finished() && run.how != tool::ending::cut) return false;
    if (run.output.empty()) return false;
    // Folded once; each needle is folded as it is searched.
    const std::string out = text::folded(run.output);
    for (const needle& n : dmidecode_needles)
        if (text::contains_folded(out, n.text))  // nothing credited for UNKNOWN
            return probe::credit(n.brand, std::string(program) + " -t system", line_holding(run.output, n.text));
    return false;
}

}  // namespace VM
