// The kernel's description of the processors (/proc/cpuinfo), read and
// parsed once per computation, and the probes that read it: User-mode Linux
// and PowerVM Lx86, which name themselves there. The SMT state of
// techniques/topology.cpp falls back on its first processor block.
#include <cstring>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/cpu.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {

namespace sources {
namespace {

const char cpuinfo_key = 0;

}  // namespace

std::shared_ptr<const cpuinfo_text> cpuinfo() {
    return once_per_computation<cpuinfo_text>(&cpuinfo_key, [](cpuinfo_text& c) {
        c.text = files::read_proc_text("/proc/cpuinfo").bytes;
        bool first_block = true;
        text::for_each_line(c.text, [&](std::string_view line) {
            if (line.empty()) first_block = false;
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos)
                c.lines.push_back(
                    {line, text::trim(line.substr(0, colon)), text::trim(line.substr(colon + 1)), first_block});
            return true;
        });
    });
}

}  // namespace sources

using text::contains;

// PowerVM Lx86 runs x86 Linux programs on POWER, and names itself as the
// processor's vendor or model.
bool powervm_lx86() {
    const auto cpuinfo = sources::cpuinfo();
    for (const sources::cpuinfo_line& l : cpuinfo->lines) {
        if ((l.key == "vendor_id" || l.key == "model name") && contains(l.value, "PowerVM Lx86"))
            return probe::credit(brand_enum::POWERVM_LX86, "/proc/cpuinfo", std::string(text::trim(l.line)));
    }
    return false;
}

// User-mode Linux reports the brand "UML" and says so in cpuinfo.
bool uml_cpu() {
    const char* brand = cpu::get_brand();
    if (brand && std::strcmp(brand, "UML") == 0)
        return probe::credit(brand_enum::UML, "CPUID leaves 0x80000002-0x80000004", "brand \"UML\"");
    const auto cpuinfo = sources::cpuinfo();
    constexpr std::string_view uml = "User Mode Linux";
    if (!contains(cpuinfo->text, uml)) return false;
    std::string seen;
    text::for_each_line(cpuinfo->text, [&](std::string_view line) {
        if (!contains(line, uml)) return true;
        seen = std::string(text::trim(line));
        return false;
    });
    return probe::credit(brand_enum::UML, "/proc/cpuinfo", seen);
}

}  // namespace VM
