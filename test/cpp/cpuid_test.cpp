// The CPUID probes through the engine, against scripted processors of real
// kinds: what each answers and which brands it credits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "support/cpu.hpp"

namespace {

using corvit_test::reg;
using corvit_test::script_brand;
using corvit_test::vendor_id;
using corvit_test::vendor_leaf;

using corvit_test::fixture_machine;
using VM::brand_enum;
using VM::enum_flags;
using VM::sys::cpuid_result;

using votes_t = std::vector<std::pair<brand_enum, int>>;

class CpuidTechniques : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PROBE(VM::VMID);
        m.install();
    }

    struct outcome {
        bool detected;
        votes_t votes;  // brands with a non-zero vote, in brand order
    };

    // One technique alone through a computation of a detector of its own,
    // on the machine as it is scripted now.
    outcome run(enum_flags flag) {
        m.forget();
        VM::testing::installed_detector fresh;
        const VM::result& r = VM::compute(VM::core::arg_handler(flag));
        outcome o{false, {}};
        for (const VM::evidence_record& e : r.evidence) {
            if (e.technique != flag) continue;
            o.detected = true;
            o.votes = e.brands;
            std::sort(o.votes.begin(), o.votes.end());
        }
        return o;
    }

    fixture_machine m;
};

votes_t one(brand_enum b) { return {{b, 1}}; }

TEST_F(CpuidTechniques, HypervisorBitIsBit31OfLeaf1Ecx) {
    m.leaf(1, {0, 0, 0x80000000u, 0});
    EXPECT_TRUE(run(VM::HYPERVISOR_BIT).detected);
    EXPECT_EQ(m.cpuid_log.back(), std::make_pair(1u, 0xFFu));
    m.leaf(1, {0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu});
    const outcome o = run(VM::HYPERVISOR_BIT);
    EXPECT_FALSE(o.detected);
    EXPECT_TRUE(o.votes.empty());
}

TEST_F(CpuidTechniques, VmidMatchesVendorTexts) {
    const std::string none;
    struct case_t {
        std::string at_40000000, at_40000100;
        bool detected;
        votes_t votes;
    } cases[] = {
        {std::string("KVMKVMKVM\0\0\0", 12), none, true, one(brand_enum::KVM)},
        {"Linux KVM Hv", none, true, one(brand_enum::KVM_HYPERV)},
        {"LKVMLKVMLKVM", none, true, one(brand_enum::LKVM)},  // the table before the "KVM" rule
        {"VMwareVMware", none, true, one(brand_enum::VMWARE)},
        {"VMwareVMwarE", none, false, {}},
        {"kvmkvmkvm", none, false, {}},
        {std::string("Jailhouse\0\0\0", 12), none, true, one(brand_enum::JAILHOUSE)},
        {" prl hyperv ", none, true, one(brand_enum::PARALLELS)},
        {"IntelTDX    ", none, true, one(brand_enum::INTEL_TDX)},
        {"IntelTDX", none, false, {}},  // the table's text ends in four spaces
        {"TCGTCGTCGTC", none, false, {}},
        {" QNXQVMBSQG ", none, true, one(brand_enum::QNX)},
        {"xQNXQVMBSxxx", none, true, one(brand_enum::QNX)},
        {"Apple VZ", none, true, one(brand_enum::APPLE_VZ)},
        {"..PpyH......", none, true, one(brand_enum::HYPERPLATFORM)},
        {none, "VBoxVBoxVBox", true, one(brand_enum::VBOX)},  // the second leaf
        {none, none, false, {}},                              // bare metal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at_40000000 + " | " + c.at_40000100);
        m.leaf(0x40000000u, vendor_leaf(0x40000001u, c.at_40000000));
        m.leaf(0x40000100u, vendor_leaf(0x40000100u, c.at_40000100));
        const outcome o = run(VM::VMID);
        EXPECT_EQ(o.detected, c.detected);
        EXPECT_EQ(o.votes, c.votes);
    }
}

TEST_F(CpuidTechniques, VmidStopsAtMicrosoftHvOnTheFirstLeaf) {
    m.leaf(0x40000000u, vendor_leaf(0x40000006u, "Microsoft Hv"));
    m.leaf(0x40000100u, vendor_leaf(0x40000100u, "KVMKVMKVM"));
    const outcome o = run(VM::VMID);
    EXPECT_TRUE(o.detected);
    EXPECT_EQ(o.votes, one(brand_enum::HYPERV));
    EXPECT_EQ(m.queries_of(0x40000100u), 0u);
    EXPECT_EQ(VM::brands::brand_enum_to_string(brand_enum::HYPERV), std::string("Microsoft Hyper-V"));
}

TEST_F(CpuidTechniques, HypervisorStrNeedsFourCharactersOfLeaf40000000) {
    struct case_t {
        cpuid_result leaf;
        bool detected;
    } cases[] = {
        {vendor_leaf(0, "KVMKVMKVM"), true},  // answered even with the leaf unsupported
        {vendor_leaf(0x40000001u, "abcd"), true},
        {vendor_leaf(0x40000001u, "abc"), false},
        {{0x40000001u, 0, reg("ABCD"), reg("EFGH")}, false},  // a NUL first: empty text
        {{0x40000001u, 0, 0, 0}, false},                      // bare metal
    };
    for (const auto& c : cases) {
        m.leaf(0x40000000u, c.leaf);
        const outcome o = run(VM::HYPERVISOR_STR);
        EXPECT_EQ(o.detected, c.detected);
        EXPECT_TRUE(o.votes.empty());
    }
}

TEST_F(CpuidTechniques, TimerNeverAnswers) {
    m.leaf(1, {0, 0, 0x80000000u, 0});
    EXPECT_FALSE(run(VM::TIMER).detected);
}

TEST_F(CpuidTechniques, CpuBrandNamesEmulatorsByTheirBrandStrings) {
    struct case_t {
        std::string brand;
        bool detected;
        votes_t votes;
    } cases[] = {
        {"QEMU Virtual CPU version 2.5+", true, one(brand_enum::QEMU)},
        {"   QEMU Virtual CPU version 1.0", true, one(brand_enum::QEMU)},  // padding dropped
        {"QEMU Virtual CPU", false, {}},
        {"Common KVM processor", false, {}},
        {"Common 64-bit kvm processor", true, one(brand_enum::KVM)},
        {"kvm64 qemu-model", true, one(brand_enum::QEMU)},  // first needle wins
        {"my virtualbox processor", true, one(brand_enum::VBOX)},
        {"bhyve guest", true, one(brand_enum::BHYVE)},
        {"parallels cpu", true, one(brand_enum::PARALLELS)},
        {"Virtual CPU of some hypervisor", true, {}},
        {"virtual machine monitor cpu", true, {}},
        {"Generic Hypervisor", false, {}},
        {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.brand);
        script_brand(m, c.brand);
        const outcome o = run(VM::CPU_BRAND);
        EXPECT_EQ(o.detected, c.detected);
        EXPECT_EQ(o.votes, c.votes);
    }
}

TEST_F(CpuidTechniques, CpuBrandWithoutBrandLeavesFindsNothing) {
    script_brand(m, "QEMU Virtual CPU version 2.5+", 0x80000003u);
    EXPECT_FALSE(run(VM::CPU_BRAND).detected);
    EXPECT_EQ(m.queries_of(0x80000002u), 0u);
}

TEST_F(CpuidTechniques, CpuidSignatureSimpleVisorOnAnyVendor) {
    m.leaf(0, vendor_id(0x16, "CentaurHauls"));
    m.leaf(0x40000001u, {0x00766853u, 0, 0, 0});
    const outcome o = run(VM::CPUID_SIGNATURE);
    EXPECT_TRUE(o.detected);
    EXPECT_EQ(o.votes, one(brand_enum::SIMPLEVISOR));
}

TEST_F(CpuidTechniques, CpuidSignatureIntelTopology) {
    constexpr std::uint32_t typed = 1u << 8;  // level type 1 (SMT) in ECX 15..8
    struct case_t {
        const char* what;
        std::uint32_t max_leaf, apic;
        cpuid_result b, f;
        bool detected;
    } cases[] = {
        {"x2APIC 2 against APIC 0", 0xB, 0, {0, 0, typed, 2}, {}, true},
        {"both 0, no leaf 0x1F", 0xB, 0, {0, 0, typed, 0}, {}, false},
        {"untyped leaf 0xB", 0xB, 0, {0, 0, 0, 2}, {}, false},
        {"no topology leaves", 0xA, 0, {0, 0, typed, 2}, {}, false},
        {"all agree", 0x1F, 3, {0, 0, typed, 3}, {0, 0, typed, 3}, false},
        {"leaf 0x1F alone disagrees", 0x1F, 3, {0, 0, 0, 3}, {0, 0, typed, 5}, true},
        {"untyped leaf 0x1F", 0x1F, 3, {0, 0, typed, 3}, {0, 0, 0, 5}, false},
        {"large ids agree", 0x1F, 3, {0, 0, typed, 0x103}, {0, 0, typed, 0x103}, false},
        {"large ids disagree", 0x1F, 3, {0, 0, typed, 0x103}, {0, 0, typed, 0x104}, true},
        {"low byte of a large x2APIC id", 0xB, 3, {0, 0, typed, 0x303}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m.leaves.clear();
        m.leaf(0, vendor_id(c.max_leaf, "GenuineIntel"));
        m.leaf(1, {0x000906EAu, c.apic << 24, 0, 0}, 0);
        m.leaf(0xB, c.b, 0);
        m.leaf(0x1F, c.f, 0);
        m.cpuid_log.clear();
        const outcome o = run(VM::CPUID_SIGNATURE);
        EXPECT_EQ(o.detected, c.detected);
        EXPECT_TRUE(o.votes.empty());
        if (c.max_leaf < 0xB) {
            EXPECT_EQ(m.queries_of(0xB), 0u);
        }
    }
}

// A processor whose leaf 1 answers differ from call to call, as when the
// thread is moved to another processor between two instructions.
class moving_machine : public fixture_machine {
public:
    std::vector<std::uint32_t> apic_ids;  // leaf 1 answers in turn; the last repeats
    std::size_t leaf1_calls = 0;
    cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf) override {
        cpuid_result r = fixture_machine::cpuid(leaf, subleaf);
        if (leaf == 1) {
            const std::size_t i = std::min(leaf1_calls++, apic_ids.size() - 1);
            r.ebx = apic_ids[i] << 24;
        }
        return r;
    }
};

TEST_F(CpuidTechniques, CpuidSignatureRereadsWhenTheThreadMoves) {
    struct case_t {
        const char* what;
        std::vector<std::uint32_t> apic_ids;
        bool detected;
    } cases[] = {
        {"moved once, then steady on processor 2", {0, 2, 2, 2}, false},
        {"steady on processor 0", {0}, true},
        {"never steady", {0, 2, 0, 2, 0, 2, 0, 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        moving_machine mm;
        mm.leaf(0, vendor_id(0xB, "GenuineIntel"));
        mm.leaf(0xB, {0, 0, 1u << 8, 2}, 0);  // x2APIC id 2
        mm.apic_ids = c.apic_ids;
        mm.install();
        EXPECT_EQ(run(VM::CPUID_SIGNATURE).detected, c.detected);
    }
    m.install();
}

TEST_F(CpuidTechniques, CpuidSignatureAmdLeaf7SpeculationBits) {
    struct case_t {
        std::uint32_t max_leaf, edx;
        bool detected;
    } cases[] = {
        {7, 1u << 27, true}, {7, 1u << 26, true}, {7, 1u << 31, true}, {7, 0x73FFFFFFu, false}, {6, 1u << 27, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edx);
        m.leaf(0, vendor_id(c.max_leaf, "AuthenticAMD"));
        m.leaf(7, {0, 0, 0, c.edx}, 0);
        m.cpuid_log.clear();
        const outcome o = run(VM::CPUID_SIGNATURE);
        EXPECT_EQ(o.detected, c.detected);
        EXPECT_TRUE(o.votes.empty());
        if (c.max_leaf < 7) {
            EXPECT_EQ(m.queries_of(7), 0u);
        }
    }
    m.leaf(0, vendor_id(7, "HygonGenuine"));
    EXPECT_FALSE(run(VM::CPUID_SIGNATURE).detected);
}

TEST_F(CpuidTechniques, BochsByBrandString) {
    struct case_t {
        const char* vendor;
        std::string brand;
        bool detected;
    } cases[] = {
        {"GenuineIntel", "Intel(R) Pentium(R) 4 CPU        ", true},
        {"GenuineIntel", "   Intel(R) Pentium(R) 4 CPU        ", true},  // padding in front dropped
        {"GenuineIntel", "Intel(R) Pentium(R) 4 CPU       ", false},     // seven spaces
        {"GenuineIntel", "AMD Athlon(tm) processor", false},
        {"AuthenticAMD", "AMD Athlon(tm) processor", true},
        {"AuthenticAMD", "AMD Athlon(tm) processor ", false},
        {"CentaurHauls", "AMD Athlon(tm) processor", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " '" + c.brand + "'");
        m.leaf(0, vendor_id(0xD, c.vendor));
        script_brand(m, c.brand);
        const outcome o = run(VM::BOCHS_CPU);
        EXPECT_EQ(o.detected, c.detected);
        EXPECT_EQ(o.votes, c.detected ? one(brand_enum::BOCHS) : votes_t{});
    }
}

TEST_F(CpuidTechniques, BochsByAmdSignatureAndLeaf8FFFFFFF) {
    struct case_t {
        const char* what;
        std::uint32_t max_ext, signature, ecx;
        bool detected;
    } cases[] = {
        {"family 0xF", 0x8FFFFFFFu, 0x00000F48u, 0, true},
        {"family 0xF, extended family bit 20", 0x8FFFFFFFu, 0x00100F48u, 0, true},
        {"family 0xF, extended family bit 21", 0x8FFFFFFFu, 0x00200F48u, 0, false},
        {"family 6 model 2", 0x8FFFFFFFu, 0x00000622u, 0, true},
        {"family 6 model 5", 0x8FFFFFFFu, 0x00000652u, 0, false},
        {"family 6, extended family", 0x8FFFFFFFu, 0x00100622u, 0, false},
        {"ECX set at 0x8FFFFFFF", 0x8FFFFFFFu, 0x00000F48u, 1, false},
        {"leaf unsupported", 0x8000001Fu, 0x00000F48u, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m.leaf(0, vendor_id(0xD, "AuthenticAMD"));
        script_brand(m, "AMD Opteron(tm) Processor 250", c.max_ext);
        m.leaf(1, {c.signature, 0, 0, 0});
        m.leaf(0x8FFFFFFFu, {0, 0, c.ecx, 0});
        const outcome o = run(VM::BOCHS_CPU);
        EXPECT_EQ(o.detected, c.detected);
        EXPECT_TRUE(o.votes.empty());
    }
}

TEST_F(CpuidTechniques, KgtSignatureInEcxThenEdx) {
    m.leaf(0x40000003u, {0, 0, reg("EVMM"), reg("INTC")});
    outcome o = run(VM::KGT_SIGNATURE);
    EXPECT_TRUE(o.detected);
    EXPECT_EQ(o.votes, one(brand_enum::INTEL_KGT));
    m.leaf(0x40000003u, {0, 0, reg("INTC"), reg("EVMM")});
    o = run(VM::KGT_SIGNATURE);
    EXPECT_FALSE(o.detected);
    EXPECT_TRUE(o.votes.empty());
}

// A KVM guest as the CPU probes see it, all of them run together.
TEST_F(CpuidTechniques, KvmGuestAsAWhole) {
    m.leaf(0, vendor_id(0xD, "AuthenticAMD"));
    m.leaf(1, {0x00A00F11u, 0, 0x80000000u, 0});
    m.leaf(7, {0, 0, 0, 0});
    m.leaf(0x40000000u, vendor_leaf(0x40000001u, std::string("KVMKVMKVM\0\0\0", 12)));
    script_brand(m, "AMD EPYC 7B13 64-Core Processor");
    const VM::flagset set =
        VM::core::arg_handler(VM::HYPERVISOR_BIT, VM::VMID, VM::TIMER, VM::CPU_BRAND, VM::HYPERVISOR_STR,
                              VM::CPUID_SIGNATURE, VM::BOCHS_CPU, VM::KGT_SIGNATURE);
    EXPECT_EQ(VM::brand(set), "KVM");
    EXPECT_TRUE(VM::verdict_of(set));
    EXPECT_EQ(VM::detected_enums(set), (std::vector<enum_flags>{VM::HYPERVISOR_BIT, VM::VMID, VM::HYPERVISOR_STR}));
    // The vendor text and the brand string are each read once between the
    // probes; HYPERVISOR_STR reads leaf 0x40000000 itself.
    EXPECT_EQ(m.queries_of(0x40000000u), 2u);
    EXPECT_EQ(m.queries_of(0x80000002u), 1u);
}

// --- TDX_CPUID ----------------------------------------------------------------

using corvit_test::credits;
using Names = std::vector<std::string>;
using corvit_test::reg;
using corvit_test::scene;
using corvit_test::vendor_id;
// Leaf 0x21 of a TDX guest, subleaf 0: "IntelTDX    " in EBX, EDX, ECX.
const VM::sys::cpuid_result tdx_leaf = {0, reg("Inte"), reg("    "), reg("lTDX")};

TEST(TdxCpuid, TheVendorTextOfLeaf0x21WhenLeaf0ReachesIt) {
    const struct {
        const char* what;
        std::uint32_t max_leaf;
        VM::sys::cpuid_result leaf;
        bool hit;
    } cases[] = {
        {"a TDX guest", 0x21, tdx_leaf, true},
        {"a higher maximum leaf", 0x23, tdx_leaf, true},
        {"the maximum below 0x21: the leaf is another's", 0x20, tdx_leaf, false},
        {"the text in EBX, ECX, EDX order", 0x21, {0, reg("Inte"), reg("lTDX"), reg("    ")}, false},
        {"NUL padding in place of spaces", 0x21, {0, reg("Inte"), 0, reg("lTDX")}, false},
        {"a host's leaf 0x21", 0x21, {0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.leaf(0, vendor_id(c.max_leaf, "GenuineIntel"));
        s.m.leaf(0x21, c.leaf, 0);
        EXPECT_EQ(VM::tdx_cpuid(), c.hit);
        EXPECT_EQ(credits(), c.hit ? Names{"Intel TDX"} : Names{});
        if (c.max_leaf < 0x21) {
            EXPECT_EQ(s.m.queries_of(0x21), 0u);
        }
    }
}

}  // namespace
