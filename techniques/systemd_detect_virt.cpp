// systemd-detect-virt's answer, from the machine's one run of the tool,
// looked up once per computation, and the probes that read it.
#include <cstddef>
#include <string>

#include "engine/vm.hpp"
#include "support/machine.hpp"
#include "support/tool_runner.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

constexpr const char* systemd_detect_virt_paths[] = {
    "/usr/bin/systemd-detect-virt",
    "/bin/systemd-detect-virt",
};

// It prints one identifier ("systemd-nspawn" is the longest) and a newline:
// 256 bytes are far more than any.
constexpr std::size_t systemd_detect_virt_bound = 256;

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

}  // namespace

namespace sources {
namespace {

const char detect_virt_key = 0;

}  // namespace

std::shared_ptr<const detect_virt_answer> systemd_detect_virt() {
    return once_per_computation<detect_virt_answer>(&detect_virt_key, [](detect_virt_answer& a) {
        const char* program = nullptr;
        for (const char* p : systemd_detect_virt_paths)
            if (!program && util::exists(p)) program = p;
        a.command = program ? program : "systemd-detect-virt";
        if (!program) return;
        const tool::result& run = sys::current().run_tool_once(program, nullptr, systemd_detect_virt_bound);
        // Not started, killed at the deadline, or more than one word: no
        // answer. Its exit status is not looked at ("none" comes with 1).
        if (!run.finished()) return;
        a.answer = run.output;
        if (!a.answer.empty() && a.answer.back() == '\n') a.answer.pop_back();
    });
}

}  // namespace sources

// Any answer but "none" is a sign; an empty one (the tool missing or
// failing) is no evidence.
bool systemd_virt() {
    const auto tool = sources::systemd_detect_virt();
    return !tool->answer.empty() && tool->answer != "none" && probe::found(tool->command, tool->answer);
}

// The brand that systemd-detect-virt names.
bool systemd_name() {
    const auto tool = sources::systemd_detect_virt();
    for (const systemd_name_entry& e : systemd_names)
        if (tool->answer == e.name) return probe::credit(e.brand, tool->command, tool->answer);
    return false;
}

}  // namespace VM
