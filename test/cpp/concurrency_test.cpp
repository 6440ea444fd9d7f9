// Overlapping computations, as the module's worker threads run them: each
// thread takes the engine's computation lock and computes one answer.
// Built under ThreadSanitizer too, where any engine state touched
// outside the lock shows up as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/options.hpp"
#include "scripted_probes.hpp"

using namespace VM;
using corvit_test::scripted_engine;
using B = brand_enum;

namespace {

struct answer {
    std::string brand, type, conclusion;
    bool is_vm = false;
    int percentage = -1;
    std::vector<std::string> detected;

    bool operator==(const answer& o) const {
        return std::tie(brand, type, conclusion, is_vm, percentage, detected) ==
               std::tie(o.brand, o.type, o.conclusion, o.is_vm, o.percentage, o.detected);
    }
};

std::ostream& operator<<(std::ostream& os, const answer& a) {
    os << a.brand << " | " << a.type << " | " << a.conclusion << " | " << a.is_vm << " " << a.percentage << " |";
    for (const auto& d : a.detected) os << ' ' << d;
    return os;
}

// One call's options as the binding reads them.
struct options {
    const char* what;
    std::vector<std::string> settings;
    std::vector<std::string> only;
    std::vector<std::string> disable;
};

const std::vector<options>& option_sets() {
    static const std::vector<options> sets = {
        {"none", {}, {}, {}},
        {"MULTIPLE", {"MULTIPLE"}, {}, {}},
        {"HIGH_THRESHOLD and DYNAMIC", {"HIGH_THRESHOLD", "DYNAMIC"}, {"HYPERVISOR_BIT", "QEMU_FW_CFG"}, {}},
        {"EXPERIMENTAL", {"EXPERIMENTAL"}, {}, {}},
        {"only two", {}, {"QEMU_FW_CFG", "CPUID_SIGNATURE"}, {}},
        {"disable the hypervisor bit", {"DYNAMIC"}, {}, {"HYPERVISOR_BIT", "DOCKERENV"}},
        {"only a technique without a probe", {"MULTIPLE"}, {"GPU_CAPABILITIES"}, {}},
    };
    return sets;
}

// The module's computation: the selection of the options, then under the
// lock the answer for it.
answer compute(const options& o) {
    VM::selection_builder chosen;
    for (const auto& s : o.settings) chosen.apply_setting(s);
    chosen.apply_only(o.only);
    chosen.apply_disable(o.disable);

    std::lock_guard<std::mutex> hold(core::computation_lock());
    const VM::result& r = VM::compute(chosen.selection());
    answer a;
    a.brand = r.brand;
    a.type = r.type;
    a.conclusion = r.conclusion;
    a.is_vm = r.is_vm;
    a.percentage = r.percentage;
    for (enum_flags d : r.detected) a.detected.push_back(flag_to_string(d));
    return a;
}

// A machine that several techniques recognise, with brands that merge and
// compete, so that the kept outcomes and the replayed votes matter.
void script(scripted_engine& e) {
    e.set(HYPERVISOR_BIT, true);
    e.set(CPUID_SIGNATURE, true, {B::KVM});
    e.set(QEMU_FW_CFG, true, {B::QEMU});
    e.set(FIRMWARE, true, {B::QEMU, B::VBOX});
    e.set(DOCKERENV, true, {B::DOCKER});
    e.set(CGROUP, false, {B::DOCKER});
    e.set(SYSTEMD, true, {B::KVM});
}

// Starts every thread's body at once, so that the first computations really
// contend for the lock.
void run_together(int threads, const std::function<void(int)>& body) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> wait(m);
                cv.wait(wait, [&] { return go; });
            }
            body(t);
        });
    {
        std::lock_guard<std::mutex> start(m);
        go = true;
    }
    cv.notify_all();
    for (auto& th : pool) th.join();
}

}  // namespace

TEST(OverlappingComputations, EachSeesTheAnswerOfItsOwnOptions) {
    const auto& sets = option_sets();
    std::vector<answer> reference;
    {
        scripted_engine e;
        script(e);
        for (const auto& o : sets) reference.push_back(compute(o));
    }
    // The answers differ between option sets, so a computation that saw
    // another one's state would show.
    EXPECT_NE(reference[0].brand, reference[1].brand);
    EXPECT_NE(reference[0].detected, reference[4].detected);
    EXPECT_NE(reference[0].conclusion, reference[2].conclusion);

    scripted_engine e;
    script(e);
    constexpr int threads = 8, rounds = 40;
    std::vector<std::vector<std::string>> faults(threads);
    run_together(threads, [&](int t) {
        for (int r = 0; r < rounds; ++r) {
            const std::size_t k = static_cast<std::size_t>(t + r) % sets.size();
            const answer a = compute(sets[k]);
            if (!(a == reference[k])) faults[t].push_back(std::string(sets[k].what));
        }
    });
    for (int t = 0; t < threads; ++t) EXPECT_TRUE(faults[t].empty()) << "thread " << t << ": " << faults[t].size();

    for (const enum_flags n : registry::techniques)
        if (VM::techniques::table()[n].probe) {
            EXPECT_EQ(e.runs(static_cast<enum_flags>(n)), 1) << flag_to_string(static_cast<enum_flags>(n));
        }
}

TEST(OverlappingComputations, ComputationsNeverInterleave) {
    // One process-wide lock: no two holders are ever inside at once.
    scripted_engine e;
    script(e);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    constexpr int threads = 6;
    run_together(threads, [&](int t) {
        for (int r = 0; r < 20; ++r) {
            const options& o = option_sets()[static_cast<std::size_t>(t + r) % option_sets().size()];
            VM::selection_builder chosen;
            for (const auto& s : o.settings) chosen.apply_setting(s);
            chosen.apply_only(o.only);
            chosen.apply_disable(o.disable);
            std::lock_guard<std::mutex> hold(core::computation_lock());
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            (void)VM::compute(chosen.selection());
            inside.fetch_sub(1);
        }
    });
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(OverlappingComputations, RealProbesAgreeAcrossThreads) {
    // The production table on this machine: whatever it answers, every
    // thread's computation must give the same answer, and the first one's
    // probes run under the lock like any other.
    VM::testing::installed_detector fresh;
    constexpr int threads = 4;
    std::vector<answer> got(threads);
    run_together(threads, [&](int t) { got[t] = compute(option_sets()[0]); });
    for (int t = 1; t < threads; ++t) EXPECT_EQ(got[t], got[0]) << "thread " << t;
    EXPECT_EQ(compute(option_sets()[0]), got[0]);
}

TEST(OverlappingComputations, WarmCallsReadTheLastAnswerWithoutTheLock) {
    scripted_engine e;
    script(e);
    const flagset plain = core::arg_handler();
    const flagset multiple = core::arg_handler(MULTIPLE);
    EXPECT_EQ(VM::peek(plain), nullptr);  // nothing computed yet
    std::string first;
    {
        std::lock_guard<std::mutex> hold(core::computation_lock());
        first = VM::compute(plain).brand;
    }
    const auto last = VM::peek(plain);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->brand, first);
    EXPECT_EQ(VM::peek(multiple), nullptr);
    // Later answers for the same set are replays, which may name another
    // brand than the first run (a probe's first votes all count, a replay
    // only its last one).
    std::string replayed;
    {
        std::lock_guard<std::mutex> hold(core::computation_lock());
        (void)VM::compute(multiple);
        replayed = VM::compute(plain).brand;
    }
    // Readers beside computations of other option sets: each reader sees the
    // answer of its own set or nothing, never a torn or foreign one.
    std::atomic<int> wrong{0};
    run_together(6, [&](int t) {
        for (int r = 0; r < 200; ++r) {
            if (t % 2 == 0) {
                std::lock_guard<std::mutex> hold(core::computation_lock());
                (void)VM::compute(r % 2 ? plain : multiple);
            } else if (const auto seen = VM::peek(plain)) {
                if (seen->brand != replayed) wrong.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}
