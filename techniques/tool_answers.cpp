#include "techniques/tool_answers.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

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

std::string ask_systemd_detect_virt() {
    const char* program = nullptr;
    for (const char* p : systemd_detect_virt_paths) {
        if (util::exists(p)) {
            program = p;
            break;
        }
    }
    if (!program) return {};
    const tool::result run = sys::current().run_tool(program, nullptr, systemd_detect_virt_bound);
    // Not started, killed at the deadline, or more than one word: no
    // answer. Its exit status is not looked at ("none" comes with 1).
    if (!run.finished()) return {};
    std::string word = run.output;
    if (!word.empty() && word.back() == '\n') word.pop_back();
    return word;
}

std::string ask_dmesg() {
    const char* program = tool::first_executable(dmesg_paths);
    if (!program) return {};
    tool::result run = sys::current().run_tool(program, nullptr, dmesg_bound);
    // A log cut at the bound is kept as far as it was read; one killed at
    // the deadline is not. Moved, not copied: it can be megabytes.
    if (!run.finished() && run.how != tool::ending::cut) return {};
    return std::move(run.output);
}

// One tool's answer, asked once. Each has a lock of its own, held while the
// tool runs, so that the probes which need the same answer run the tool once
// while a probe that needs the other tool's goes on: a hung
// systemd-detect-virt holds up no dmesg.
struct kept_answer {
    std::mutex lock;
    std::optional<std::string> value;

    const std::string& once(std::string (*ask)()) {
        std::lock_guard<std::mutex> hold(lock);
        if (!value) value = ask();
        return *value;
    }
    void forget() {
        std::lock_guard<std::mutex> hold(lock);
        value.reset();
    }
};

struct kept_answers {
    kept_answer systemd_detect_virt;
    kept_answer dmesg;
};

// Never destroyed: a computation may still be asking when the process's
// exit handlers run (the module's computation thread is stopped by one).
kept_answers& kept() {
    static kept_answers& answers = *new kept_answers;
    return answers;
}

}  // namespace

const std::string& systemd_detect_virt_answer() { return kept().systemd_detect_virt.once(ask_systemd_detect_virt); }

const std::string& dmesg_log() { return kept().dmesg.once(ask_dmesg); }

void forget_tool_answers() {
    kept().systemd_detect_virt.forget();
    kept().dmesg.forget();
}

}  // namespace VM::techniques
