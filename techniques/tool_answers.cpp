#include "techniques/tool_answers.hpp"

#include <cstddef>

#include "support/machine.hpp"
#include "support/tool_runner.hpp"
#include "support/util.hpp"

namespace VM::techniques {

namespace {

constexpr const char* systemd_detect_virt_paths[] = {
    "/usr/bin/systemd-detect-virt",
    "/bin/systemd-detect-virt",
};

constexpr const char* dmesg_paths[] = {
    "/bin/dmesg",
    "/usr/bin/dmesg",
    "/sbin/dmesg",
    "/usr/sbin/dmesg",
};

// systemd-detect-virt prints one identifier ("systemd-nspawn" is the
// longest) and a newline: 256 bytes are far more than any. The kernel log
// can be megabytes: 16 MiB, as for the log read from /dev/kmsg.
constexpr std::size_t systemd_detect_virt_bound = 256;
constexpr std::size_t dmesg_bound = std::size_t{16} << 20;

const std::string nothing;

}  // namespace

namespace {

const char* systemd_detect_virt_program() {
    for (const char* p : systemd_detect_virt_paths)
        if (util::exists(p)) return p;
    return nullptr;
}

}  // namespace

const char* systemd_detect_virt_command() {
    const char* program = systemd_detect_virt_program();
    return program ? program : "systemd-detect-virt";
}

std::string systemd_detect_virt_answer() {
    const char* program = systemd_detect_virt_program();
    if (!program) return {};
    const tool::result& run = sys::current().run_tool_once(program, nullptr, systemd_detect_virt_bound);
    // Not started, killed at the deadline, or more than one word: no
    // answer. Its exit status is not looked at ("none" comes with 1).
    if (!run.finished()) return {};
    std::string word = run.output;
    if (!word.empty() && word.back() == '\n') word.pop_back();
    return word;
}

const char* dmesg_command() {
    const char* program = tool::first_executable(dmesg_paths);
    return program ? program : "dmesg";
}

const std::string& dmesg_log() {
    const char* program = tool::first_executable(dmesg_paths);
    if (!program) return nothing;
    const tool::result& run = sys::current().run_tool_once(program, nullptr, dmesg_bound);
    // A log cut at the bound is kept as far as it was read; one killed at
    // the deadline is not. Kept with the machine, never copied: it can be
    // megabytes.
    if (!run.finished() && run.how != tool::ending::cut) return nothing;
    return run.output;
}

}  // namespace VM::techniques
