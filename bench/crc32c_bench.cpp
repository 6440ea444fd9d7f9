// CRC-32C throughput of the SSE4.2 path and the table path, over a page-sized
// and a megabyte-sized buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/crc32c.hpp"

namespace {

// The fixed seed gives every run and every path the same bytes, so their figures can be compared;
// the cast keeps the low 8 bits of each 64-bit draw.
std::vector<unsigned char> random_bytes(std::size_t n) {
    std::mt19937_64 rng(42);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

template <std::uint32_t (*Crc)(std::uint32_t, const void*, std::size_t)>
void run(benchmark::State& state) {
    // Filled before the timed loop, so making the data is not counted in the throughput.
    const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::uint32_t c = Crc(0xFFFFFFFFu, data.data(), data.size());
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_crc32c_hw(benchmark::State& state) {
    // Asked before the first call, since the SSE4.2 path would execute an instruction that the
    // processor lacks. SkipWithError only marks the run as failed and does not leave the function,
    // hence the return.
    if (!VM::util::hash::has_crc_instructions()) {
        state.SkipWithError("no SSE4.2 on this processor");
        return;
    }
    run<VM::util::hash::crc32c_hw>(state);
}

void BM_crc32c_sw(benchmark::State& state) { run<VM::util::hash::crc32c_sw>(state); }

// Byte by byte, as the model tables hash the words of a brand string.
void BM_crc32c_byte(benchmark::State& state) {
    const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Starts from 0, where run() starts from 0xFFFFFFFF, so the two checksums are not
        // comparable, only the speeds.
        std::uint32_t c = 0;
        for (unsigned char b : data) c = VM::util::hash::crc32c_byte(c, static_cast<char>(b));
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_crc32c_hw)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_crc32c_sw)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_crc32c_byte)->Arg(4 << 10);

BENCHMARK_MAIN();
