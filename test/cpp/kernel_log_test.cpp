// The kernel log probes (techniques/kernel_log.cpp) against scripted
// machines: KMSG's reading of /dev/kmsg, and the rules of DMESG and
// MEMORY_ENCRYPTION over dmesg's output, searched in one pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "open_watch.hpp"
#include "probe_helpers.hpp"
#include "probe_outcome.hpp"
#include "support/cpu.hpp"
#include "support/tool_runner.hpp"
#include "techniques/techniques.hpp"

namespace {

using corvit_test::credits;
using corvit_test::fixture_machine;
using corvit_test::none;
using corvit_test::only;
using corvit_test::scene;
using VM::brand_enum;
using namespace std::string_literals;
using Names = std::vector<std::string>;

const std::string dmesg_command = "/bin/dmesg";

TEST(Kmsg, LooksForTheExactPhrase) {
    const struct {
        std::string log;
        bool hit;
        const char* what;
    } cases[] = {
        {"6,1,0,-;Linux version 6.1\n6,2,0,-;Hypervisor detected: KVM\n", true, "kvm"},
        {"6,2,0,-;Hypervisor detected: Microsoft Hyper-V\n", true, "hyper-v"},
        {std::string(8180, 'x') + "Hypervisor detected: KVM\n", true, "across two reads"},
        {"6,2,0,-;hypervisor Detected: KVM\n", false, "other case"},
        {"6,2,0,-;HYPERVISOR DETECTED\n", false, "capitals"},
        {"6,1,0,-;Linux version 6.1\n", false, "bare metal"},
        {"", false, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.file("/dev/kmsg", c.log);
        EXPECT_EQ(VM::kmsg(), c.hit);
        EXPECT_EQ(credits(), Names{});
        // The end of the log ends the read: the start, then a look before
        // each read, the last of which finds the end. No waiting after it.
        EXPECT_LE(s.m.clock_looks, 3u);
    }
}

TEST(Kmsg, UnprivilegedDoesNotOpenTheDevice) {
    scene s;
    s.m.file("/dev/kmsg", "Hypervisor detected: KVM\n");
    corvit_test::open_watch watch(s.m.real_path("/dev/kmsg"));
    ASSERT_TRUE(watch.ready());
    s.m.ruid = s.m.euid = 1000;
    EXPECT_FALSE(VM::techniques::ask(VM::KMSG));
    EXPECT_FALSE(watch.opened());

    s.m.ruid = 1000;
    s.m.euid = 0;  // set-user-id root
    EXPECT_TRUE(VM::techniques::ask(VM::KMSG));
    EXPECT_TRUE(watch.opened());
}

TEST(Kmsg, HostileDevicesEnd) {
    // `looks`: how often the read looked at the clock (the start, then once
    // before each read), where that tells how it ended; -1 where it does not.
    const struct {
        const char* what;
        std::function<void(fixture_machine&)> make;
        long looks;
    } cases[] = {
        {"absent", [](fixture_machine&) {}, 0},
        {"a directory", [](fixture_machine& m) { m.dir("/dev/kmsg"); }, 2},
        {"a link to itself", [](fixture_machine& m) { m.symlink(m.real_path("/dev/kmsg"), "/dev/kmsg"); }, 0},
        // Its first read ends it: no waiting for a writer.
        {"a FIFO without writer",
         [](fixture_machine& m) {
             m.dir("/dev");
             ASSERT_EQ(::mkfifo(m.real_path("/dev/kmsg").c_str(), 0600), 0);
         },
         2},
        // An endless stream of NULs: nothing is kept, the read bound ends it.
        {"/dev/zero", [](fixture_machine& m) { m.symlink("/dev/zero", "/dev/kmsg"); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        c.make(s.m);
        EXPECT_FALSE(VM::kmsg());
        if (c.looks >= 0) {
            EXPECT_EQ(s.m.clock_looks, static_cast<std::size_t>(c.looks));
        }
    }
}

// One record after another, none of them the needle.
std::string busy_records(std::size_t count) {
    std::string log;
    for (std::size_t i = 0; i < count; ++i) log += "4," + std::to_string(i) + ",0,-;eth0: link down\n";
    return log;
}

// The scripted clock moves on with each look: the read stops at the first
// record with the needle, and at the deadline whatever is left.
TEST(Kmsg, EndsAtTheNeedleOrTheDeadline) {
    const std::string long_log = busy_records(200000);  // some 6 MB, hundreds of reads
    const struct {
        const char* what;
        std::string log;
        long long ms_per_look;
        bool hit;
    } cases[] = {
        {"the needle first, a long log after it", "6,1,0,-;Hypervisor detected: KVM\n" + long_log, 0, true},
        {"the needle past the deadline", long_log + "6,1,0,-;Hypervisor detected: KVM\n", 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.file("/dev/kmsg", c.log);
        s.m.ms_per_look = c.ms_per_look;
        EXPECT_EQ(VM::kmsg(), c.hit);
        // The start, then one look before each read: a few reads, not the
        // hundreds that the whole log takes.
        EXPECT_LE(s.m.clock_looks, 5u);
    }
}

// A kernel that logs every 10 ms, as a FIFO that a thread keeps writing
// to: the read ends at the first pause (the end of the log as it stood),
// long before the writer stops, and finds a needle written before it began.
TEST(Kmsg, BusyLogEndsAtItsEndAsItStood) {
    const struct {
        const char* what;
        std::string before;
        bool hit;
    } cases[] = {
        {"no needle", busy_records(50), false},
        {"a needle in the log", busy_records(20) + "6,1,0,-;Hypervisor detected: KVM\n" + busy_records(20), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.dir("/dev");
        const std::string fifo = s.m.real_path("/dev/kmsg");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Held open for writing here, so that the reader never sees an end
        // of file, only a pause.
        const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, c.before.data(), c.before.size()), static_cast<ssize_t>(c.before.size()));
        std::atomic<bool> stop{false};
        std::thread chatty([&] {
            const std::string record = "4,9,0,-;eth0: link up\n";
            for (int i = 0; i < 2000 && !stop; ++i) {
                (void)::write(writer, record.data(), record.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const bool hit = VM::kmsg();
        const auto took = std::chrono::steady_clock::now() - start;
        stop = true;
        chatty.join();
        ::close(writer);
        EXPECT_EQ(hit, c.hit);
        // The writer goes on for 20 s; the deadline is 3 s.
        EXPECT_LT(took, std::chrono::milliseconds(VM::tool::deadline_ms + 1500));
    }
}

TEST(Dmesg, RuleOrder) {
    const struct {
        std::string log;
        bool hit;
        Names brands;
    } cases[] = {
        {"[    0.000000] Hypervisor detected: KVM\n", true, {"KVM"}},
        {"[    0.000000] Booting paravirtualized kernel on KVM\n", true, {"KVM"}},
        {"[    0.000000] x86/hypervisor: ok\n[    0.100000] kvm-clock: Using msrs\n", true, {"KVM"}},
        {"[    0.000000] DMI: QEMU Standard PC (i440FX + PIIX, 1996), BIOS 1.16.0\n", true, {"QEMU"}},
        {"[    0.200000] smpboot: CPU0: qemu virtual cpu version 2.5+\n", true, {"QEMU"}},
        {"[    2.000000] vboxguest: misc device minor 58\n", true, {"VirtualBox"}},
        {"[    0.000000] DMI: innotek GmbH VirtualBox/VirtualBox\n", true, {"VirtualBox"}},
        {"[    0.000000] Hypervisor detected: Xen HVM\n", true, {}},
        {"[    0.000000] Hypervisor detected: VMware\n[    0.000000] DMI: QEMU Standard PC\n", true, {"QEMU"}},
        {"[    0.000000] Booting paravirtualized kernel on bare hardware\n", true, {}},
        {"[    0.000000] Linux version 6.1.0\n[    0.000000] DMI: Dell Inc. PowerEdge R640\n", false, {}},
        {std::string("\x80\xff\xfe\x00\x01\n", 6), false, {}},
        {"", false, {}},
        // NUL bytes do not stop the reading.
        {std::string(100000, '\0') + "\n[    0.000000] Hypervisor detected: KVM\n", true, {"KVM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log.substr(0, 80));
        scene s;
        s.m.file("/bin/dmesg", "", 0755);
        s.m.commands[dmesg_command] = c.log;
        EXPECT_EQ(VM::dmesg(), c.hit);
        EXPECT_EQ(credits(), c.brands);
    }
}

TEST(Dmesg, NonRootAnswersFalseWithoutRunningTheTool) {
    scene s;
    s.m.file("/bin/dmesg", "", 0755);
    s.m.commands[dmesg_command] = "Hypervisor detected: KVM\n";
    s.m.ruid = 0;
    s.m.euid = 1000;
    EXPECT_FALSE(VM::techniques::ask(VM::DMESG));
    EXPECT_TRUE(s.m.command_log.empty());
}

TEST(Dmesg, TakesTheFirstExecutableTool) {
    scene s;
    s.m.file("/bin/dmesg", "", 0600);  // not executable
    s.m.file("/sbin/dmesg", "", 0755);
    s.m.commands["/sbin/dmesg"] = "Hypervisor detected: KVM\n";
    EXPECT_TRUE(VM::dmesg());
    EXPECT_EQ(s.m.command_log, std::vector<std::string>{"/sbin/dmesg"});
}

TEST(Dmesg, ReadingStopsAtTheBound) {
    const std::string filler(std::size_t{17} << 20, 'x');  // 17 MiB, one endless line
    {
        scene s;
        s.m.file("/bin/dmesg", "", 0755);
        s.m.commands[dmesg_command] = filler + "\nHypervisor detected: KVM\n";
        EXPECT_FALSE(VM::dmesg()) << "text past 16 MiB is not read";
    }
    {
        scene s;
        s.m.file("/bin/dmesg", "", 0755);
        s.m.commands[dmesg_command] = "Hypervisor detected: KVM\n" + filler;
        EXPECT_TRUE(VM::dmesg());
    }
}

TEST(Dmesg, ALogKilledAtTheDeadlineIsNotSearched) {
    using VM::tool::ending;
    const struct {
        corvit_test::scripted_tool run;
        bool hit;
    } cases[] = {
        {{ending::timed_out, "Hypervisor detected: KVM\n"}, false},
        {{ending::cut, "Hypervisor detected: KVM\n"}, true},
        {{ending::exited, "Hypervisor detected: KVM\n", 1}, true},
        {{ending::not_started}, false},
    };
    for (const auto& c : cases) {
        scene s;
        s.m.file("/bin/dmesg", "", 0755);
        s.m.commands[dmesg_command] = c.run;
        EXPECT_EQ(VM::dmesg(), c.hit) << static_cast<int>(c.run.how);
    }
}

TEST(DmesgEngine, CreditsKvm) {
    scene s;
    s.m.file("/bin/dmesg", "", 0755);
    s.m.commands[dmesg_command] = "[    0.000000] Hypervisor detected: KVM\n";
    const VM::flagset flags = VM::core::arg_handler(VM::DMESG);
    EXPECT_EQ(VM::brand(flags), "KVM");
    EXPECT_EQ(VM::detected_enums(flags), std::vector<VM::enum_flags>{VM::DMESG});
}

TEST(MemoryEncryption, TheLevelTheKernelReports) {
    const struct {
        const char* line;
        Names brands;  // empty: the answer is false
    } cases[] = {
        {"[    0.000000] Memory Encryption Features active: AMD SEV SEV-ES SEV-SNP\n", {"AMD SEV-SNP"}},
        {"[    0.000000] Memory Encryption Features active: AMD SEV SEV-ES\n", {"AMD SEV-ES"}},
        {"[    0.000000] Memory Encryption Features active: AMD SEV\n", {"AMD SEV"}},
        {"[    0.000000] Memory Encryption Features active: Intel TDX\n", {"Intel TDX"}},
        // A host that encrypts its own memory is no guest; a log without the line.
        {"[    0.000000] Memory Encryption Features active: AMD SME\n", {}},
        {"[    0.000000] Hypervisor detected: KVM\n", {}},
        {"Memory Encryption Features active: AMD SME\nSEV-SNP: something else\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        scene s;
        s.m.file("/bin/dmesg", "", 0755);
        s.m.commands[dmesg_command] = c.line;
        EXPECT_EQ(VM::memory_encryption(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

TEST(MemoryEncryption, RootOnlyAndOneRunOfDmesgServesBoth) {
    scene s;
    s.m.file("/bin/dmesg", "", 0755);
    s.m.commands[dmesg_command] =
        "[    0.000000] Hypervisor detected: KVM\n[    0.100000] Memory Encryption Features active: AMD SEV\n";
    const VM::flagset flags = VM::core::arg_handler(VM::DMESG, VM::MEMORY_ENCRYPTION, VM::HYPERVISOR_BIT);
    s.m.euid = 1000;
    EXPECT_FALSE(VM::techniques::ask(VM::MEMORY_ENCRYPTION));
    EXPECT_TRUE(s.m.command_log.empty());
    s.m.euid = 0;
    const VM::result& r = VM::compute(flags);
    EXPECT_EQ(r.detected, (std::vector<VM::enum_flags>{VM::DMESG, VM::MEMORY_ENCRYPTION}));
    EXPECT_EQ(s.m.command_log.size(), 1u);
}

}  // namespace
