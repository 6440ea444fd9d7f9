// The firmware table analysis: one large DSDT of ordinary AML (every check
// runs to the end, none hits), and the whole FIRMWARE probe over this
// machine's own tables.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "techniques/acpi_analysis.hpp"
#include "techniques/techniques.hpp"

namespace {

// A DSDT of about `size` bytes made of device declarations as a real
// board's firmware writes them: Device (Nnnn) { Name (_HID, EisaId ("PNP0C0F")),
// Name (_ADR, ...), Name (_UID, n), Method (_STA) { Return (0x0F) } }.
// Plenty of NameOps, EisaIds and "P"s, so the first-byte searches stop often.
std::vector<std::uint8_t> ordinary_dsdt(std::size_t size) {
    std::vector<std::uint8_t> t(VM::acpi::header_size, 0);
    std::memcpy(&t[0], "DSDT", 4);
    std::memcpy(&t[10], "CORVIT", 6);
    std::memcpy(&t[16], "BENCHMRK", 8);
    std::memcpy(&t[28], "CRVT", 4);
    for (unsigned n = 0; t.size() < size; ++n) {
        char name[5];
        std::snprintf(name, sizeof name, "N%03u", n % 1000);
        const auto slot = static_cast<std::uint8_t>(n % 31);  // devices 0..30: never 1f.2
        const std::uint8_t body[] = {
            0x5B,
            0x82,
            0x2A,
            std::uint8_t(name[0]),
            std::uint8_t(name[1]),
            std::uint8_t(name[2]),
            std::uint8_t(name[3]),  // Device (Nnnn)
            0x08,
            '_',
            'H',
            'I',
            'D',
            0x0C,
            0x41,
            0xD0,
            0x0C,
            0x0F,  // Name (_HID, EisaId ("PNP0C0F"))
            0x08,
            '_',
            'A',
            'D',
            'R',
            0x0C,
            0x00,
            0x00,
            slot,
            0x00,  // Name (_ADR, slot << 16)
            0x08,
            '_',
            'U',
            'I',
            'D',
            0x0A,
            std::uint8_t(n),  // Name (_UID, n)
            0x14,
            0x09,
            '_',
            'S',
            'T',
            'A',
            0x00,
            0xA4,
            0x0A,
            0x0F,  // Method (_STA) { Return (0x0F) }
            0x08,
            'P',
            'R',
            'S',
            '0',
            0x12,
            0x06,
            0x02,
            0x0A,
            0x05,
            0x0A,  // Name (PRS0, Package ...)
        };
        t.insert(t.end(), body, body + sizeof body);
    }
    const auto length = static_cast<std::uint32_t>(t.size());
    std::memcpy(&t[4], &length, 4);  // little-endian host
    return t;
}

void BM_AnalyseDsdt(benchmark::State& state) {
    const std::vector<std::uint8_t> table = ordinary_dsdt(static_cast<std::size_t>(state.range(0)) * 1024);
    if (VM::acpi::analyse_table(table.data(), table.size()).hit) {
        state.SkipWithError("the benchmark table is a hit: it would not run every check");
        return;
    }
    for (auto _ : state) {
        auto v = VM::acpi::analyse_table(table.data(), table.size());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(table.size()));
}
BENCHMARK(BM_AnalyseDsdt)->Arg(64)->Arg(256)->Arg(512);

// A name the table lacks: the scan runs to the end, stopping at every "P".
void BM_PackageSignature(benchmark::State& state) {
    const std::vector<std::uint8_t> table = ordinary_dsdt(256 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(VM::acpi::package_signature(table.data(), table.size(), "PRTP"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(table.size()));
}
BENCHMARK(BM_PackageSignature);

// The probe as the module runs it, on the tables of the machine this runs
// on (readable by root only on most systems).
void BM_FirmwareProbe(benchmark::State& state) {
    bool answer = false;
    for (auto _ : state) {
        answer = VM::firmware();
        benchmark::DoNotOptimize(answer);
    }
    for (auto& entry : VM::core::brand_scoreboard) entry.second = 0;
    state.SetLabel(answer ? "this machine: hit" : "this machine: no hit");
}
BENCHMARK(BM_FirmwareProbe)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
