// Every look that a probe takes at the machine passes through here: files and
// directories (by path), system tools, user ids, the environment, the host
// name, network interface requests, the processor instructions, the
// hardware thread count and the clock; and what it has answered once, kept
// with it. The
// module always talks to the real machine; only the C++ tests install a
// scripted one, through use_machine(), which nothing outside a test binary
// calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/processor_memo.hpp"
#include "support/tool_runner.hpp"

namespace VM::sys {

struct cpuid_result {
    std::uint32_t eax, ebx, ecx, edx;
};

class machine {
public:
    virtual ~machine() = default;

    // The processor.
    virtual cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf) = 0;
    // The ten bytes that SIDT stores: a 16-bit limit, then a 64-bit base.
    virtual void sidt(unsigned char (&descriptor)[10]) = 0;
    virtual unsigned hardware_threads() = 0;

    // Where the object that the kernel shows at an absolute path is found.
    virtual std::string path(const std::string& path) = 0;

    // Runs a system tool by its absolute path with the arguments `args`
    // (null-terminated, null for none), keeping at most `bound` bytes of its
    // standard output, shown to `reader` (when given) as it comes: what
    // VM::tool::run does (support/tool_runner.hpp).
    virtual tool::result run_tool(const char* path, const char* const* args, std::size_t bound,
                                  tool::output_reader* reader) = 0;

    virtual uid_t real_uid() = 0;
    virtual uid_t effective_uid() = 0;
    virtual const char* env(const char* name) = 0;
    virtual int host_name(char* buffer, std::size_t length) = 0;

    // Network interfaces: a datagram socket and the interface ioctls
    // (SIOCGIFCONF, SIOCGIFFLAGS, SIOCGIFHWADDR) made on it.
    virtual int open_socket(int domain, int type, int protocol) = 0;
    virtual int interface_request(int fd, unsigned long request, void* arg) = 0;
    virtual void close_socket(int fd) = 0;

    // A monotonic clock in milliseconds, for the reads that have a deadline.
    virtual long long monotonic_ms() = 0;

    // What this machine's processor has answered (support/cpu.cpp asks
    // and fills it).
    memo::processor& processor() { return processor_; }

    // Runs a tool as run_tool does, once for the life of this machine: a
    // second run of the same command (path and arguments) gives the first
    // run's result, and shows nothing to its `reader`. Each command has a
    // lock of its own, held while it runs, so that a hung tool holds up no
    // other tool.
    const tool::result& run_tool_once(const char* path, const char* const* args, std::size_t bound,
                                      tool::output_reader* reader = nullptr);

protected:
    // A scripted machine whose answers a test changes forgets what it
    // answered before, as a machine that was just made.
    void forget_kept() {
        processor_.clear();
        std::lock_guard<std::mutex> hold(kept_lock_);
        kept_runs_.clear();
    }

private:
    struct kept_run {
        std::mutex lock;
        std::optional<tool::result> value;
    };
    memo::processor processor_;
    std::mutex kept_lock_;
    std::map<std::string, std::unique_ptr<kept_run>> kept_runs_;
};

// The machine that probes see.
machine& current();

// Tests only: install a scripted machine, or nullptr for the real one.
void use_machine(machine* replacement);

// Shorthands for the calls that probes make most.
inline cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf) { return current().cpuid(leaf, subleaf); }
inline std::string path(const std::string& p) { return current().path(p); }

}  // namespace VM::sys
