// The full scoring run starts the probes that wait on threads of their own;
// its answers must be those of the same probes run one after the other:
// call by call, the same result and evidence, the same outcomes kept.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/testing.hpp"
#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "scripted_probes.hpp"

using namespace VM;
using corvit_test::scripted_engine;
using B = brand_enum;

namespace {

// What one call leaves: its answer (evidence included) and the outcomes kept.
struct snapshot {
    result r;
    std::vector<std::string> kept;
    bool operator==(const snapshot& o) const {
        return r.is_vm == o.r.is_vm && r.percentage == o.r.percentage && r.brand == o.r.brand && r.type == o.r.type &&
               r.conclusion == o.r.conclusion && r.detected == o.r.detected && r.brand_list == o.r.brand_list &&
               r.layers == o.r.layers && r.evidence == o.r.evidence && r.score == o.r.score && kept == o.kept;
    }
};

snapshot take(const flagset& flags) {
    snapshot s;
    s.r = compute(flags);
    for (const enum_flags n : registry::techniques) {
        const std::shared_ptr<const outcome> o = current_detector().kept(n);
        std::string text = o ? std::to_string(o->answer) + "/" + o->source + "/" + o->seen : "-";
        if (o)
            for (const brand_enum b : o->votes) text += "/" + std::to_string(static_cast<int>(b));
        s.kept.push_back(text);
    }
    return s;
}

// The answers of a fresh detector over the scripted table in use.
std::vector<snapshot> calls(const std::vector<flagset>& sequence, bool sequential) {
    VM::testing::installed_detector fresh(&current_detector().techniques());
    fresh.get().check_declared_votes(false);
    fresh.get().run_sequentially(sequential);
    std::vector<snapshot> out;
    for (const flagset& f : sequence) out.push_back(take(f));
    return out;
}

bool any_waits() {
    for (const enum_flags n : registry::techniques)
        if (techniques::table()[n].waits) return true;
    return false;
}

}  // namespace

TEST(ParallelRun, SameAsOneProbeAfterAnother) {
    ASSERT_TRUE(any_waits());
    std::mt19937 random(20261224);
    const B brands[] = {B::KVM, B::QEMU, B::DOCKER, B::PODMAN, B::VBOX, B::VMWARE, B::HYPERV, B::GCE, B::UNKNOWN};
    for (int trial = 0; trial < 60; ++trial) {
        scripted_engine e;
        for (const enum_flags n : registry::techniques) {
            std::vector<B> votes;
            for (int v = static_cast<int>(random() % 3); v > 0; --v)
                votes.push_back(brands[random() % std::size(brands)]);
            e.set(n, random() % 3 == 0, votes);
        }
        // Calls with their own option sets: some techniques only, settings,
        // every technique.
        std::vector<flagset> sequence;
        for (int c = 0; c < 6; ++c) {
            std::vector<enum_flags> list{NULL_ARG};
            for (const enum_flags n : registry::techniques)
                if (random() % 4 == 0) list.push_back(n);
            for (const enum_flags s : {MULTIPLE, DYNAMIC, HIGH_THRESHOLD})
                if (random() % 3 == 0) list.push_back(s);
            if (random() % 4 == 0) list.push_back(DEFAULT);
            sequence.push_back(core::arg_handler_list(list.data(), list.size()));
        }
        const std::vector<snapshot> one_by_one = calls(sequence, true);
        const std::vector<snapshot> side_by_side = calls(sequence, false);
        for (std::size_t c = 0; c < sequence.size(); ++c)
            EXPECT_TRUE(one_by_one[c] == side_by_side[c]) << "trial " << trial << ", call " << c;
    }
}

TEST(ParallelRun, AProbeThatThrowsFindsNothingAndTheOthersStand) {
    scripted_engine e;
    e.set(DMESG, true, {B::KVM});
    e.throws(DMESG);  // votes first, then throws
    e.set(SYSTEMD, true);
    e.set(KMSG, true);
    e.set(HYPERVISOR_BIT, true);
    const result& r = compute(core::arg_handler(DMESG, SYSTEMD, KMSG, HYPERVISOR_BIT));
    EXPECT_EQ(r.detected, (std::vector<enum_flags>{KMSG, SYSTEMD, HYPERVISOR_BIT}));
    EXPECT_EQ(r.brand, "Unknown");  // the thrower's vote was undone
    ASSERT_TRUE(e.detector().kept(DMESG));
    EXPECT_FALSE(e.detector().kept(DMESG)->answer);
}

// The real probes over a scripted machine, as root and as an ordinary user:
// tools, files and the processor give the same answer either way.
TEST(ParallelRun, RealProbesOnAFixtureMachine) {
    for (const uid_t uid : {0u, 1000u}) {
        SCOPED_TRACE(uid);
        std::vector<snapshot> runs;
        for (const bool sequential : {true, false}) {
            corvit_test::scene s;
            s.m.ruid = s.m.euid = uid;
            corvit_test::script_processor(s.m, "AuthenticAMD", "AMD EPYC 7763 64-Core Processor");
            s.m.leaf(1, {0x00A00F11u, 0, 0x80000000u, 0});
            s.m.leaf(0x40000000u, corvit_test::vendor_leaf(0x40000001u, "KVMKVMKVM"));
            s.m.file("/usr/bin/systemd-detect-virt", "", 0755);
            s.m.commands["/usr/bin/systemd-detect-virt"] = "docker\n";
            s.m.file("/bin/dmesg", "", 0755);
            s.m.commands["/bin/dmesg"] = "[    0.000000] Hypervisor detected: KVM\n";
            s.m.file("/dev/kmsg", "Hypervisor detected: KVM\n");
            s.m.file("/.dockerenv", "");
            s.m.file("/proc/self/cgroup", "0::/\n");
            s.m.file("/sys/class/dmi/id/sys_vendor", "QEMU\n");
            s.m.file("/sys/bus/pci/devices/0000:00:01.0/vendor", "0x1af4\n");
            s.m.file("/sys/bus/pci/devices/0000:00:01.0/device", "0x1000\n");
            s.engine.get().run_sequentially(sequential);
            runs.push_back(take(core::arg_handler()));
            runs.push_back(take(core::arg_handler(MULTIPLE)));
        }
        EXPECT_TRUE(runs[0] == runs[2]);
        EXPECT_TRUE(runs[1] == runs[3]);
        EXPECT_TRUE(runs[0].r.is_vm);
    }
}

// systemd-detect-virt hangs until the runner's deadline kills it (scripted:
// it waits, then ends timed out) while the other probes that wait go on. In
// the concurrent run it waits until dmesg has run on another thread, which
// a run that held every probe behind it would never do; the answers are
// those of the sequential run, where it returns at once.
TEST(ParallelRun, AToolHungUntilItsDeadlineHoldsUpNoOtherProbe) {
    std::vector<snapshot> runs;
    bool dmesg_ran_during_the_hang = false;
    for (const bool sequential : {true, false}) {
        SCOPED_TRACE(sequential ? "one after the other" : "side by side");
        std::mutex lock;
        std::condition_variable changed;
        bool dmesg_ran = false;
        corvit_test::scene s;
        s.m.ruid = s.m.euid = 0;
        s.m.file("/usr/bin/systemd-detect-virt", "", 0755);
        corvit_test::scripted_tool hung(VM::tool::ending::timed_out, "kvm\n");
        hung.while_running = [&] {
            if (sequential) return;
            std::unique_lock<std::mutex> hold(lock);
            dmesg_ran_during_the_hang =
                changed.wait_for(hold, std::chrono::milliseconds(VM::tool::deadline_ms), [&] { return dmesg_ran; });
        };
        s.m.commands["/usr/bin/systemd-detect-virt"] = hung;
        s.m.file("/bin/dmesg", "", 0755);
        corvit_test::scripted_tool dmesg("[    0.000000] Hypervisor detected: KVM\n");
        dmesg.while_running = [&] {
            std::lock_guard<std::mutex> hold(lock);
            dmesg_ran = true;
            changed.notify_all();
        };
        s.m.commands["/bin/dmesg"] = dmesg;
        s.engine.get().run_sequentially(sequential);
        runs.push_back(take(core::arg_handler()));
        EXPECT_FALSE(s.engine.get().kept(SYSTEMD)->answer);
        EXPECT_TRUE(s.engine.get().kept(DMESG)->answer);
    }
    EXPECT_TRUE(dmesg_ran_during_the_hang);
    EXPECT_TRUE(runs[0] == runs[1]);
}

// A probe that waits (SYSTEMD) holds up none of the probes that do not wait,
// wherever they stand in the table: here it waits until CGROUP, which comes
// after it, has run. A run that took the outcomes in table order, the
// inline ones after it included, would wait out the whole pause.
TEST(ParallelRun, ProbesThatDoNotWaitRunWhileOthersWait) {
    ASSERT_TRUE(techniques::table()[SYSTEMD].waits);
    ASSERT_FALSE(techniques::table()[CGROUP].waits);
    ASSERT_LT(SYSTEMD, CGROUP);
    std::vector<snapshot> runs;
    bool cgroup_ran_during_the_wait = false;
    for (const bool sequential : {true, false}) {
        SCOPED_TRACE(sequential ? "one after the other" : "side by side");
        std::mutex lock;
        std::condition_variable changed;
        bool cgroup_ran = false;
        scripted_engine e;
        e.set(SYSTEMD, true);
        e.set(CGROUP, true, {B::DOCKER});
        e.set(HYPERVISOR_BIT, true);
        e.while_running(SYSTEMD, [&] {
            if (sequential) return;
            std::unique_lock<std::mutex> hold(lock);
            cgroup_ran_during_the_wait =
                changed.wait_for(hold, std::chrono::milliseconds(VM::tool::deadline_ms), [&] { return cgroup_ran; });
        });
        e.while_running(CGROUP, [&] {
            std::lock_guard<std::mutex> hold(lock);
            cgroup_ran = true;
            changed.notify_all();
        });
        e.detector().run_sequentially(sequential);
        runs.push_back(take(core::arg_handler()));
        EXPECT_EQ(runs.back().r.detected, (std::vector<enum_flags>{SYSTEMD, CGROUP, HYPERVISOR_BIT}));
    }
    EXPECT_TRUE(cgroup_ran_during_the_wait);
    EXPECT_TRUE(runs[0] == runs[1]);
}
