// The kernel-log search of DMESG: its nine rules over a log that names no
// hypervisor (every rule runs to the end), case folded at every position of
// every search as before, the log folded once with each rule searched in the
// folded copy, and each rule searched in the log as it is, both cases at
// once (what DMESG does). Sizes of 64 KiB and 1 MiB; compare them at one size.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/text.hpp"

namespace {

constexpr const char* rules[] = {"Hypervisor detected: KVM",
                                 "Booting paravirtualized kernel on KVM",
                                 "hypervisor",
                                 "QEMU Virtual CPU",
                                 "DMI: QEMU",
                                 "VirtualBox",
                                 "vboxguest",
                                 "Hypervisor detected",
                                 "paravirtualized kernel"};

// Lines as a bare-metal boot writes them.
std::string ordinary_log(std::size_t size) {
    std::string log;
    for (unsigned n = 0; log.size() < size; ++n) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "[%5u.%06u] pci 0000:00:%02x.0: [8086:%04x] type 00 class 0x060400 PCIe Root Port\n", n / 100,
                      n % 1000000, n % 32, 0x1000 + n % 4096);
        log += line;
    }
    return log;
}

// The search as it was: tolower on both sides at every position.
bool per_position(const std::string& text, const char* needle) {
    const std::size_t n = std::strlen(needle);
    if (text.empty() || n > text.size()) return false;
    const auto fold = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (std::size_t at = 0; at + n <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < n && fold(text[at + i]) == fold(needle[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

void BM_rules_folded_at_every_position(benchmark::State& state) {
    const std::string log = ordinary_log(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        int hits = 0;
        for (const char* r : rules) hits += per_position(log, r);
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_rules_in_the_log_folded_once(benchmark::State& state) {
    const std::string log = ordinary_log(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const std::string folded = VM::text::folded(log);
        int hits = 0;
        for (const char* r : rules) hits += VM::text::contains_folded(folded, r);
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_rules_in_the_log_as_it_is(benchmark::State& state) {
    const std::string log = ordinary_log(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        int hits = 0;
        for (const char* r : rules) hits += VM::text::contains_nocase(log, r);
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_rules_folded_at_every_position)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_rules_in_the_log_folded_once)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_rules_in_the_log_as_it_is)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
