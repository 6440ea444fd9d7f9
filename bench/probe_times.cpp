// Where the first call's time goes: one computation as the module runs it
// (default options, one answer under the engine lock) in a fresh
// process, with every probe of the technique table timed once as the
// scoring run first calls it. Prints the probes slowest first, then the
// whole computation, the probes' times added and a warm second computation.
// With --json, one JSON object instead; with --only NAME, the computation of
// that technique alone (what a call with techniques.only = [NAME] runs).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/options.hpp"
#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "techniques/techniques.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

struct timing {
    double us = -1;  // never ran
    bool answer = false;
};
std::array<timing, VM::flag_count> timings;

double since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

template <std::size_t N>
bool timed() {
    const auto t0 = clock_type::now();
    const bool answer = VM::techniques::table()[N].probe();
    timings[N] = {since(t0), answer};
    return answer;
}

template <std::size_t... N>
VM::core::technique_table_t timed_table(std::index_sequence<N...>) {
    VM::core::technique_table_t t{};
    const auto& production = VM::techniques::table();
    ((t[N] = {production[N].points, production[N].probe ? &timed<N> : nullptr, production[N].waits,
              production[N].not_here, production[N].kind}),
     ...);
    return t;
}

// The module's computation for a call without options, or with only this
// technique (empty for none).
void compute(const std::string& only) {
    VM::selection_builder chosen;
    if (!only.empty()) chosen.apply_only({only});
    const VM::flagset selection = chosen.selection();
    std::lock_guard<std::mutex> hold(VM::core::computation_lock());
    const VM::result& r = VM::compute(selection);
    volatile std::size_t sink = 0;
    sink = sink + r.brand.size() + r.type.size() + r.conclusion.size() + r.is_vm + r.percentage;
    for (VM::enum_flags d : r.detected) sink = sink + VM::flag_to_string(d).size();
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--json] [--only TECHNIQUE]\n", argv[0]);
            return 2;
        }
    }
    static const VM::core::technique_table_t table = timed_table(std::make_index_sequence<VM::flag_count>{});
    VM::testing::installed_detector timed_engine(&table);

    auto t0 = clock_type::now();
    compute(only);
    const double first_us = since(t0);
    t0 = clock_type::now();
    compute(only);
    const double warm_us = since(t0);

    std::vector<std::pair<double, std::size_t>> order;
    double probes_us = 0;
    for (const VM::enum_flags n : VM::registry::techniques) {
        if (timings[n].us < 0) continue;
        order.emplace_back(timings[n].us, n);
        probes_us += timings[n].us;
    }
    std::sort(order.rbegin(), order.rend());

    if (json) {
        std::printf("{\"first_us\":%.1f,\"warm_us\":%.2f,\"probes_us\":%.1f,\"probes\":[", first_us, warm_us,
                    probes_us);
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::size_t n = order[i].second;
            std::printf("%s{\"name\":\"%s\",\"us\":%.1f,\"answer\":%s}", i ? "," : "",
                        VM::flag_to_string(static_cast<VM::enum_flags>(n)).c_str(), order[i].first,
                        timings[n].answer ? "true" : "false");
        }
        std::printf("]}\n");
        return 0;
    }
    std::printf("%-22s %12s %8s %7s\n", "probe", "time (us)", "share", "answer");
    for (const auto& [us, n] : order)
        std::printf("%-22s %12.1f %7.1f%% %7s\n", VM::flag_to_string(static_cast<VM::enum_flags>(n)).c_str(), us,
                    100.0 * us / first_us, timings[n].answer ? "true" : "false");
    // The probes that wait run side by side: their times added can pass
    // the computation's own.
    std::printf("\nfirst computation %.1f us, its probes' times added %.1f us; warm computation %.2f us\n", first_us,
                probes_us, warm_us);
    return 0;
}
