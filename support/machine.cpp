#include "support/machine.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define CORVIT_X86 1
#endif
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace VM::sys {
namespace {

class real_machine final : public machine {
public:
    cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf) override {
        unsigned a = 0, b = 0, c = 0, d = 0;
#ifdef CORVIT_X86
        __cpuid_count(leaf, subleaf, a, b, c, d);
#else
        // No CPUID on other processors: every leaf reads as zeros, so the
        // highest leaf is 0 and no vendor matches. The techniques that need
        // CPUID have no probe there; this keeps the shared helpers sound.
        (void)leaf, (void)subleaf;
#endif
        return {a, b, c, d};
    }

    void sidt(unsigned char (&descriptor)[10]) override {
#ifdef CORVIT_X86
        __asm__ volatile("sidt %0" : "=m"(descriptor));
#else
        std::memset(descriptor, 0, sizeof descriptor);  // never asked: SYSTEM_REGISTERS has no probe here
#endif
    }

    unsigned hardware_threads() override { return std::thread::hardware_concurrency(); }

    std::string path(const std::string& p) override { return p; }

    tool::result run_tool(const char* path, const char* const* args, std::size_t bound,
                          tool::output_reader* reader) override {
        return tool::run(path, args, bound, reader);
    }

    uid_t real_uid() override { return ::getuid(); }
    uid_t effective_uid() override { return ::geteuid(); }
    const char* env(const char* name) override { return std::getenv(name); }
    int host_name(char* buffer, std::size_t length) override { return ::gethostname(buffer, length); }

    int open_socket(int domain, int type, int protocol) override {
        return ::socket(domain, type | SOCK_CLOEXEC, protocol);
    }
    int interface_request(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    void close_socket(int fd) override { ::close(fd); }

    long long monotonic_ms() override {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }
};

real_machine the_real_machine;
std::atomic<machine*> installed{nullptr};

}  // namespace

const tool::result& machine::run_tool_once(const char* path, const char* const* args, std::size_t bound,
                                           tool::output_reader* reader) {
    std::string command = path ? path : "";
    for (const char* const* a = args; a && *a; ++a) command += std::string(" ") + *a;
    kept_run* run;
    {
        std::lock_guard<std::mutex> hold(kept_lock_);
        std::unique_ptr<kept_run>& slot = kept_runs_[command];
        if (!slot) slot = std::make_unique<kept_run>();
        run = slot.get();
    }
    std::lock_guard<std::mutex> hold(run->lock);
    if (!run->value) run->value = run_tool(path, args, bound, reader);
    return *run->value;
}

machine& current() {
    machine* m = installed.load(std::memory_order_acquire);
    return m ? *m : the_real_machine;
}

void use_machine(machine* replacement) { installed.store(replacement, std::memory_order_release); }

}  // namespace VM::sys
