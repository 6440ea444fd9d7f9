// The topology probes against a scripted processor and a fixture machine:
// the model's thread count against the machine's, the SMT state and its four
// sources, the very small thread count, the SEV status register and the
// interrupt descriptor table address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "machine_fixtures.hpp"
#include "probe_helpers.hpp"
#include "support/cpu.hpp"
#include "support/cpu_models.hpp"
#include "techniques/techniques.hpp"

namespace {

using corvit_test::reg;
using corvit_test::script_msr;
using corvit_test::script_processor;
using corvit_test::script_sev_processor;
using corvit_test::sev_status;
using corvit_test::votes;

using corvit_test::fixture_machine;

constexpr const char* intel = "GenuineIntel";
constexpr const char* amd = "AuthenticAMD";

class Topology : public ::testing::Test {
protected:
    void SetUp() override { m.install(); }
    // Forget every answer of the processor and the thread count, as a new
    // process would, and the votes recorded so far.
    void fresh() {
        m.forget();
        recorded = VM::outcome{};
    }
    // SMT state as the kernel shows it through its control file.
    void smt_control(const char* state) { m.file("/sys/devices/system/cpu/smt/control", std::string(state) + "\n"); }
    fixture_machine m;
    VM::outcome recorded;
    VM::testing::recording record{recorded};
};

// --- THREAD_MISMATCH ----------------------------------------------------------

TEST_F(Topology, ThreadMismatchComparesTheModelsCountWithTheMachines) {
    struct case_t {
        const char* vendor;
        const char* brand;
        const char* smt;  // the SMT control file; nullptr: none of the SMT sources exist
        unsigned threads;
        bool expected;
    };
    const case_t cases[] = {
        // A model with SMT: the count decides, whatever the SMT state.
        {intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", "on", 12, false},
        {intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", "off", 12, false},
        {intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", "on", 6, true},
        {intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", "off", 6, true},
        // A model without SMT: with SMT active the machine is something else.
        {intel, "Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", "on", 6, false},
        {intel, "Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", "on", 4, false},
        {intel, "Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", "off", 6, false},
        {intel, "Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", "off", 4, true},
        {intel, "Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", nullptr, 4, true},
        // The other Intel tables, chosen by the classification.
        {intel, "Intel(R) Core(TM) Ultra 7 155H", "on", 22, false},
        {intel, "Intel(R) Core(TM) Ultra 7 155H", "on", 16, true},
        {intel, "Intel(R) Xeon(R) W-3175X CPU @ 3.10GHz", "on", 56, false},
        {intel, "Intel(R) Xeon(R) W-3175X CPU @ 3.10GHz", "on", 28, true},
        // Intel words keep their case: an Ultra word is not looked up folded.
        {intel, "Intel(R) Core(TM) Ultra 7 155h", "on", 16, false},
        // AMD: the Ryzen table with folded words.
        {amd, "AMD Ryzen 7 5800X 8-Core Processor", "on", 16, false},
        {amd, "AMD Ryzen 7 5800X 8-Core Processor", "on", 8, true},
        // ... whatever the model: the classification is not consulted.
        {amd, "AMD Athlon Silver 3050U with Radeon Graphics", "off", 2, false},
        {amd, "AMD Athlon Silver 3050U with Radeon Graphics", "off", 4, true},
        // Texts that name no model of any table.
        {intel, "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz", "off", 1, false},  // not classified
        {intel, "Intel(R) Pentium(R) CPU G4560 @ 3.50GHz", "off", 1, false},
        {intel, "Intel(R) Core(TM) i7-9999Z CPU", "off", 1, false},  // classified, in no table
        {amd, "AMD EPYC 7763 64-Core Processor", "off", 1, false},
        {amd, "   ", "off", 1, false},  // an empty brand text
        {"HygonGenuine", "AMD Ryzen 7 5800X 8-Core Processor", "off", 1, false},
        // A count the system cannot give is no mismatch.
        {intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", "on", 0, false},
        {amd, "AMD Ryzen 7 5800X 8-Core Processor", "off", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.brand) + " / smt " + (c.smt ? c.smt : "unknown") + " / " +
                     std::to_string(c.threads) + " threads");
        fixture_machine f;
        f.install();
        fresh();
        script_processor(f, c.vendor, c.brand);
        if (c.smt) f.file("/sys/devices/system/cpu/smt/control", std::string(c.smt) + "\n");
        f.threads = c.threads;
        EXPECT_EQ(VM::thread_mismatch(), c.expected);
    }
}

TEST_F(Topology, ThreadMismatchWithoutBrandLeavesAnswersFalse) {
    script_processor(m, amd, "AMD Ryzen 7 5800X 8-Core Processor", 0x80000001u);  // "Unknown"
    m.threads = 1;
    EXPECT_FALSE(VM::thread_mismatch());
}

// --- smt_enabled -------------------------------------------------------------

TEST_F(Topology, SmtEnabledFromItsFourSourcesInTurn) {
    const char* cpuinfo_8_4 = "processor\t: 0\nsiblings\t: 8\ncpu cores\t: 4\n\n";
    struct case_t {
        const char* name;
        std::optional<std::string> control, active, siblings, cpuinfo;
        bool expected;
    };
    const case_t cases[] = {
        // The control file, first line trimmed.
        {"control on, padded", " on\n", "0\n", "0\n", "", true},
        {"control on, tabs and CR", "\ton\r\n", std::nullopt, std::nullopt, std::nullopt, true},
        {"control off decides alone", "off\n", "1\n", "0-1\n", cpuinfo_8_4, false},
        {"control forceoff", "forceoff", "1\n", "0,4\n", cpuinfo_8_4, false},
        {"control notsupported", "notsupported\n", "1\n", "0,4\n", cpuinfo_8_4, false},
        {"control only its first line", "x\non\n", "0\n", std::nullopt, std::nullopt, false},
        {"control other text falls through to active", "notimplemented\n", "1\n", std::nullopt, std::nullopt, true},
        {"control ON is other text", "ON\n", "0\n", "0-1\n", std::nullopt, false},
        {"control blank falls through", "  \n", "1\n", std::nullopt, std::nullopt, true},
        {"control empty falls through", "", "1\n", std::nullopt, std::nullopt, true},
        // The active file.
        {"active 1", std::nullopt, " 1 \n", std::nullopt, std::nullopt, true},
        {"active 0 decides alone", std::nullopt, "0\n", "0-1\n", cpuinfo_8_4, false},
        {"active other text falls through", std::nullopt, "2\n", "0,4\n", std::nullopt, true},
        // cpu0's thread siblings.
        {"siblings with a dash", std::nullopt, std::nullopt, "0-1\n", std::nullopt, true},
        {"siblings with a comma", std::nullopt, "10\n", " 0,64 \n", std::nullopt, true},
        {"one sibling falls through to cpuinfo", std::nullopt, std::nullopt, "0\n", cpuinfo_8_4, true},
        {"one sibling, no cpuinfo", std::nullopt, std::nullopt, "0\n", std::nullopt, false},
        {"siblings list on its second line only", std::nullopt, std::nullopt, "0\n0-1\n", "", false},
        // /proc/cpuinfo, first block only.
        {"cpuinfo 8 siblings, 4 cores", std::nullopt, std::nullopt, std::nullopt, cpuinfo_8_4, true},
        {"cpuinfo 4 and 4", std::nullopt, std::nullopt, std::nullopt, "processor\t: 0\nsiblings\t: 4\ncpu cores\t: 4\n",
         false},
        {"cpuinfo siblings only", std::nullopt, std::nullopt, std::nullopt, "siblings\t: 8\n", false},
        {"cpuinfo cores only", std::nullopt, std::nullopt, std::nullopt, "cpu cores\t: 4\n", false},
        {"cpuinfo second block not read", std::nullopt, std::nullopt, std::nullopt,
         "processor\t: 0\nsiblings\t: 4\ncpu cores\t: 4\n\nprocessor\t: 1\nsiblings\t: 8\n", false},
        {"cpuinfo block ends at the first empty line", std::nullopt, std::nullopt, std::nullopt,
         "siblings\t: 8\n\ncpu cores\t: 4\n", false},
        {"cpuinfo last line without newline", std::nullopt, std::nullopt, std::nullopt, "cpu cores\t: 4\nsiblings\t: 8",
         true},
        {"cpuinfo number followed by text", std::nullopt, std::nullopt, std::nullopt,
         "siblings : 8 threads\ncpu cores : 4\n", true},
        {"cpuinfo a value that is no number keeps the earlier one", std::nullopt, std::nullopt, std::nullopt,
         "siblings : 8\ncpu cores : 4\nsiblings : many\n", true},
        {"cpuinfo a value beyond 32 bits is ignored", std::nullopt, std::nullopt, std::nullopt,
         "siblings : 8\ncpu cores : 4\nsiblings : 4294967298\n", true},
        {"cpuinfo a later value replaces the earlier", std::nullopt, std::nullopt, std::nullopt,
         "siblings : 8\ncpu cores : 4\nsiblings : 2\n", false},
        {"cpuinfo negative cores", std::nullopt, std::nullopt, std::nullopt, "siblings : 8\ncpu cores : -4\n", false},
        {"cpuinfo keys compared whole", std::nullopt, std::nullopt, std::nullopt,
         "siblings : 8\ncpu cores max : 4\nCPU cores : 4\n", false},
        {"cpuinfo value after the first colon", std::nullopt, std::nullopt, std::nullopt, "siblings:8:9\ncpu cores:4\n",
         true},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_machine f;
        f.install();
        if (c.control) f.file("/sys/devices/system/cpu/smt/control", *c.control);
        if (c.active) f.file("/sys/devices/system/cpu/smt/active", *c.active);
        if (c.siblings) f.file("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list", *c.siblings);
        if (c.cpuinfo) f.file("/proc/cpuinfo", *c.cpuinfo);
        EXPECT_EQ(VM::smt_enabled(), c.expected);
    }
}

TEST_F(Topology, SmtEnabledWithLongLinesAndUnreadableFiles) {
    // A control file of one line too long to be a state word: no decision,
    // and the next source is asked (not the first bytes taken for the line).
    m.file("/sys/devices/system/cpu/smt/control", "on" + std::string(1 << 20, ' ') + "x\n");
    m.file("/sys/devices/system/cpu/smt/active", "0\n");
    EXPECT_FALSE(VM::smt_enabled());
    // In /proc/cpuinfo a long line is read as far as its key and number.
    m.file("/sys/devices/system/cpu/smt/active", "");
    m.file("/proc/cpuinfo", "flags : " + std::string(1 << 20, 'f') + "\nsiblings : 8" + std::string(1 << 17, ' ') +
                                "x\ncpu cores : 4\n");
    EXPECT_TRUE(VM::smt_enabled());
    // An unreadable source (a directory in place of the file) gives no decision.
    fixture_machine f;
    f.install();
    f.dir("/sys/devices/system/cpu/smt/control");
    f.file("/sys/devices/system/cpu/smt/active", "0\n");
    f.file("/proc/cpuinfo", "siblings : 8\ncpu cores : 4\n");
    EXPECT_FALSE(VM::smt_enabled());
}

// FIFOs without a writer at the SMT files and at /proc/cpuinfo: no source
// stalls the probe, each gives no decision, and the next one is asked.
TEST_F(Topology, SmtEnabledPastFifos) {
    const char* sources[] = {"/sys/devices/system/cpu/smt/control", "/sys/devices/system/cpu/smt/active",
                             "/sys/devices/system/cpu/cpu0/topology/thread_siblings_list", "/proc/cpuinfo"};
    for (const char* fifo : sources) {
        const std::string real = m.real_path(fifo);
        std::filesystem::create_directories(std::filesystem::path(real).parent_path());
        ASSERT_EQ(::mkfifo(real.c_str(), 0644), 0) << fifo;
    }
    ::alarm(20);
    EXPECT_FALSE(VM::smt_enabled());
    ::unlink(m.real_path("/proc/cpuinfo").c_str());
    m.file("/proc/cpuinfo", "siblings : 8\ncpu cores : 4\n");
    EXPECT_TRUE(VM::smt_enabled());
    ::alarm(0);
}

// --- THREAD_COUNT -------------------------------------------------------------

TEST_F(Topology, ThreadCountBelowThree) {
    struct case_t {
        unsigned threads;
        bool expected;
    };
    for (const case_t c : {case_t{1, true}, {2, true}, {3, false}, {64, false}, {0, true}}) {
        SCOPED_TRACE(c.threads);
        fresh();
        script_processor(m, intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
        m.leaf(1, {0x000906EA, 0, 0, 0});
        m.threads = c.threads;
        EXPECT_EQ(VM::thread_count(), c.expected);
        EXPECT_EQ(m.processor().thread_count, c.threads);
    }
}

TEST_F(Topology, ThreadCountLeavesOutIntelFamily6Model2A) {
    script_processor(m, intel, "Intel(R) Core(TM) i3-2100 CPU @ 3.10GHz");
    m.leaf(1, {0x000206A7, 0, 0, 0});  // family 6, model 0x2A, stepping 7
    m.threads = 1;
    EXPECT_FALSE(VM::thread_count());
    EXPECT_EQ(m.processor().thread_count, 0u);  // never asked

    // Stepping, processor type and extended family are not looked at.
    fresh();
    m.leaf(1, {0x0FF236AF, 0, 0, 0});
    EXPECT_FALSE(VM::thread_count());

    // Neighbouring models, and the same signature on AMD, are not left out.
    for (std::uint32_t sig : {0x000206D7u, 0x000306A9u, 0x00020FA7u}) {
        fresh();
        m.leaf(1, {sig, 0, 0, 0});
        EXPECT_TRUE(VM::thread_count()) << std::hex << sig;
    }
    fresh();
    script_processor(m, amd, "AMD Ryzen 7 5800X 8-Core Processor");
    m.leaf(1, {0x000206A7, 0, 0, 0});
    EXPECT_TRUE(VM::thread_count());
}

TEST_F(Topology, TheThreadCountIsAskedOnceAndShared) {
    script_processor(m, intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
    m.leaf(1, {0x000906EA, 0, 0, 0});
    m.threads = 0;  // not known: not kept, asked again
    EXPECT_TRUE(VM::thread_count());
    m.threads = 12;
    EXPECT_FALSE(VM::thread_count());
    m.threads = 6;  // kept from now on
    EXPECT_FALSE(VM::thread_count());
    EXPECT_FALSE(VM::thread_mismatch());  // 12, the model's count
    EXPECT_EQ(m.processor().thread_count, 12u);
}

// --- AMD_SEV_MSR ----------------------------------------------------------------

// Counts the opens and closes of one file.
class open_watch {
public:
    explicit open_watch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~open_watch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Opens and closes seen since the last call.
    std::pair<int, int> events() {
        int opens = 0, closes = 0;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                opens += (e->mask & IN_OPEN) != 0;
                closes += (e->mask & IN_CLOSE) != 0;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return {opens, closes};
    }

private:
    int fd_;
};

TEST_F(Topology, AmdSevMsrReadsTheSevStatusRegister) {
    struct case_t {
        std::uint64_t status;
        bool expected;
        int snp, es, sev;
    };
    const case_t cases[] = {
        {7, true, 1, 0, 0},
        {6, true, 1, 0, 0},
        {2, true, 0, 1, 0},
        {3, true, 0, 1, 0},
        {1, true, 0, 0, 1},
        {0, false, 0, 0, 0},
        {0xFFFFFFFFFFFFFFF8ull, false, 0, 0, 0},  // other bits are not looked at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fixture_machine f;
        f.install();
        fresh();
        script_sev_processor(f);
        script_msr(f, c.status);
        open_watch watch(f.real_path("/dev/cpu/0/msr"));
        ASSERT_TRUE(watch.ok());
        EXPECT_EQ(VM::amd_sev_msr(), c.expected);
        EXPECT_EQ(votes(VM::brand_enum::AMD_SEV_SNP), c.snp);
        EXPECT_EQ(votes(VM::brand_enum::AMD_SEV_ES), c.es);
        EXPECT_EQ(votes(VM::brand_enum::AMD_SEV), c.sev);
        EXPECT_EQ(watch.events(), std::make_pair(1, 1));  // opened once, closed again
    }
}

TEST_F(Topology, AmdSevMsrAnswersFalseWithoutWhatItNeeds) {
    SKIP_WITHOUT_PROBE(VM::AMD_SEV_MSR);
    struct case_t {
        const char* name;
        const char* vendor;
        uid_t ruid, euid;
        std::uint32_t extended_max;
        std::uint32_t sev_eax;
        bool opens;
    };
    const case_t cases[] = {
        {"unprivileged", amd, 1000, 1000, 0x80000021u, 0x2, false},
        {"Intel", intel, 0, 0, 0x80000021u, 0x2, false},
        {"leaf 0x8000001F not supported", amd, 0, 0, 0x8000001Eu, 0x2, false},
        {"no SEV", amd, 0, 0, 0x80000021u, 0x1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_machine f;
        f.install();
        fresh();
        script_processor(f, c.vendor, "AMD EPYC 7763 64-Core Processor", c.extended_max);
        f.leaf(0x8000001Fu, {c.sev_eax, 0, 0, 0});
        f.ruid = c.ruid;
        f.euid = c.euid;
        script_msr(f, 7);
        open_watch watch(f.real_path("/dev/cpu/0/msr"));
        ASSERT_TRUE(watch.ok());
        EXPECT_FALSE(VM::techniques::ask(VM::AMD_SEV_MSR));
        EXPECT_EQ(watch.events().first, 0);  // the device is not opened
        EXPECT_EQ(votes(VM::brand_enum::AMD_SEV_SNP), 0);
    }

    // A set-uid process (effective id differs from the real one) is privileged.
    m.install();
    fresh();
    script_sev_processor(m);
    m.ruid = 1000;
    m.euid = 1001;
    script_msr(m, 1);
    EXPECT_TRUE(VM::techniques::ask(VM::AMD_SEV_MSR));
}

TEST_F(Topology, AmdSevMsrWithoutAReadableRegister) {
    script_sev_processor(m);
    EXPECT_FALSE(VM::amd_sev_msr());  // no device

    m.file("/dev/cpu/0/msr", std::string(64, '\x07'));  // ends before the register
    EXPECT_FALSE(VM::amd_sev_msr());

    fixture_machine f;
    f.install();
    fresh();
    script_sev_processor(f);
    script_msr(f, 7, sev_status - 4);  // only half of the register is there
    EXPECT_FALSE(VM::amd_sev_msr());
    EXPECT_EQ(votes(VM::brand_enum::AMD_SEV_SNP), 0);
    EXPECT_EQ(votes(VM::brand_enum::AMD_SEV_ES), 0);
    EXPECT_EQ(votes(VM::brand_enum::AMD_SEV), 0);
}

// --- SYSTEM_REGISTERS -------------------------------------------------------------

TEST_F(Topology, SystemRegistersLooksAtTheTopByteOfTheIdtBase) {
    script_processor(m, intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
    const unsigned char bare[10] = {0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF};
    std::memcpy(m.idt.data(), bare, 10);
    EXPECT_FALSE(VM::system_registers());
    EXPECT_EQ(m.sidt_calls, 1u);

    m.idt[9] = 0x00;
    EXPECT_TRUE(VM::system_registers());
    m.idt = {0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};  // only the top byte counts
    EXPECT_TRUE(VM::system_registers());
    m.idt = {};
    m.idt[9] = 0x01;
    EXPECT_FALSE(VM::system_registers());
    EXPECT_EQ(m.sidt_calls, 4u);
}

TEST_F(Topology, SystemRegistersDoesNotExecuteSidtWhereItCannot) {
    struct case_t {
        const char* name;
        std::uint32_t hv_leaf;  // hypervisor range leaf 0x40000000: EAX, then the vendor text
        const char* hv_vendor;
        std::uint32_t leaf7_ecx;
    };
    const case_t cases[] = {
        // An x86 process translated on an Arm host has no such register.
        {"VirtualApple", 0x40000000u, "VirtualApple", 0},
        {"PowerVM Lx86", 0x40000001u, "PowerVM Lx86", 0},
        // User-mode instruction prevention: the kernel forbids SIDT.
        {"UMIP", 0, nullptr, 1u << 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_machine f;
        f.install();
        fresh();
        script_processor(f, intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
        if (c.hv_vendor) {
            f.leaf(0x40000000u, {c.hv_leaf, reg(c.hv_vendor), reg(c.hv_vendor + 4), reg(c.hv_vendor + 8)});
        }
        f.leaf(7, {0, 0, c.leaf7_ecx, 0}, 0);
        f.idt = {};  // would answer true
        EXPECT_FALSE(VM::system_registers());
        EXPECT_EQ(f.sidt_calls, 0u);
    }

    // Another hypervisor vendor, or UMIP reported by a leaf 7 that leaf 0 does
    // not cover, leaves SIDT to be executed.
    m.install();
    fresh();
    script_processor(m, intel, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
    m.leaf(0x40000000u, {0x40000000u, reg("KVMK"), reg("VMKV"), reg("M\0\0\0")});
    m.leaf(0, {0x6, reg("Genu"), reg("ntel"), reg("ineI")});
    m.leaf(7, {0, 0, 1u << 2, 0}, 0);
    EXPECT_TRUE(VM::system_registers());
    EXPECT_EQ(m.sidt_calls, 1u);
}

// --- the real machine -----------------------------------------------------------------

TEST(TopologyRealMachine, ProbesAnswerWithoutHarm) {
    // This machine's answers are not checked: only that each probe returns.
    (void)VM::system_registers();
    (void)VM::amd_sev_msr();
    (void)VM::thread_count();
    (void)VM::thread_mismatch();
    (void)VM::smt_enabled();
    SUCCEED();
}

}  // namespace
