// CPUID access against a scripted processor: the leaf-support cache and its
// replacement cycle, the vendor class, the hypervisor vendor texts, the brand
// string and the translation-layer test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "support/cpu.hpp"

namespace {

using corvit_test::reg;
using corvit_test::script_brand;
using corvit_test::vendor_leaf;

using corvit_test::fixture_machine;
using VM::sys::cpuid_result;

class CpuTest : public ::testing::Test {
protected:
    void SetUp() override { m.install(); }
    fixture_machine m;
    VM::memo::processor& kept() { return m.processor(); }
};

TEST_F(CpuTest, CpuidReachesTheMachineWithDefaultSubleaf) {
    m.leaf(7, {1, 2, 3, 4}, 0);
    // Without a subleaf argument this scripts an answer distinct from the one for subleaf 0, so
    // the two calls below show which subleaf reached the machine.
    m.leaf(7, {5, 6, 7, 8});
    const cpuid_result a = VM::cpu::cpuid(7, 0);
    const cpuid_result b = VM::cpu::cpuid(7);
    EXPECT_EQ(a.eax, 1u);
    EXPECT_EQ(a.edx, 4u);
    EXPECT_EQ(b.eax, 5u);
    ASSERT_EQ(m.cpuid_log.size(), 2u);
    EXPECT_EQ(m.cpuid_log[0], std::make_pair(7u, 0u));
    // A call without a subleaf passes 0xFF, which is why leaf scripts meant for subleaf 0 must
    // name it.
    EXPECT_EQ(m.cpuid_log[1], std::make_pair(7u, 0xFFu));
}

TEST_F(CpuTest, VendorClassReadsEcxOfLeafZeroEveryTime) {
    // The decision rests on the last four characters alone: "GenuineIotel" ends in "otel" and
    // still counts as Intel, while "GenuineIntex" shares its first eight characters with the real
    // text and does not.
    struct case_t {
        const char* vendor;
        bool intel, amd;
    } cases[] = {
        {"GenuineIntel", true, false},  {"GenuineIotel", true, false},
        {"AuthenticAMD", false, true},  {"AMDisbetter!", false, true},
        {"CentaurHauls", false, false}, {"HygonGenuine", false, false},
        {"GenuineIntex", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendor);
        // The vendor identification is EBX, EDX, ECX: "Genu" "ineI" "ntel".
        char b[12] = {};
        std::memcpy(b, c.vendor, std::strlen(c.vendor));
        // The registers are given as EAX, EBX, ECX, EDX, so the last third of the text (b + 8)
        // comes before the middle third (b + 4).
        m.leaf(0, {0x16, reg(b), reg(b + 8), reg(b + 4)});
        m.cpuid_log.clear();
        EXPECT_EQ(VM::cpu::is_intel(), c.intel);
        EXPECT_EQ(VM::cpu::is_amd(), c.amd);
        // One query comes from is_intel and one from is_amd.
        EXPECT_EQ(m.queries_of(0), 2u);  // not cached
    }
}

TEST_F(CpuTest, LeafSupportIsJudgedByTheRangeLeaf) {
    m.leaf(0, {0x16, 0, 0, 0});
    m.leaf(0x40000000u, {0x40000010u, 0, 0, 0});
    m.leaf(0x80000000u, {0x80000008u, 0, 0, 0});
    struct case_t {
        std::uint32_t leaf;
        bool supported;
        std::uint32_t range_leaf;
    } cases[] = {
        {0, true, 0},
        {0x16, true, 0},
        {0x17, false, 0},
        {0x3FFFFFFFu, false, 0},
        {0x40000010u, true, 0x40000000u},
        {0x40000011u, false, 0x40000000u},
        {0x80000008u, true, 0x80000000u},  // above leaf 0's maximum, yet supported
        {0x80000009u, false, 0x80000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        m.cpuid_log.clear();
        EXPECT_EQ(VM::cpu::is_leaf_supported(c.leaf), c.supported);
        ASSERT_EQ(m.cpuid_log.size(), 1u);
        EXPECT_EQ(m.cpuid_log[0], std::make_pair(c.range_leaf, 0xFFu));
        // The answer, either way, is cached: asking again executes nothing.
        m.cpuid_log.clear();
        EXPECT_EQ(VM::cpu::is_leaf_supported(c.leaf), c.supported);
        EXPECT_TRUE(m.cpuid_log.empty());
    }
    EXPECT_EQ(kept().leaf_count, std::size(cases));
}

TEST_F(CpuTest, LeavesFromC0000000UpExecuteNothingAndAreCached) {
    m.leaf(0xC0000000u, {0xFFFFFFFFu, 0, 0, 0});  // would claim support if asked
    for (std::uint32_t leaf : {0xC0000000u, 0xC0000001u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(VM::cpu::is_leaf_supported(leaf));
        EXPECT_FALSE(VM::cpu::is_leaf_supported(leaf));
    }
    EXPECT_TRUE(m.cpuid_log.empty());
    ASSERT_EQ(kept().leaf_count, 3u);
    EXPECT_EQ(kept().leaves[0].leaf, 0xC0000000u);
    EXPECT_TRUE(kept().leaves[0].has_value);
    EXPECT_FALSE(kept().leaves[0].supported);
}

TEST_F(CpuTest, FullCacheOverwritesOldestSlotsInACycle) {
    m.leaf(0, {0xFFFF, 0, 0, 0});
    VM::memo::processor& p = kept();
    for (std::uint32_t leaf = 0; leaf < 128; ++leaf) EXPECT_TRUE(VM::cpu::is_leaf_supported(leaf));
    EXPECT_EQ(p.leaf_count, 128u);
    EXPECT_EQ(p.next_leaf, 0u);
    EXPECT_EQ(m.queries_of(0), 128u);

    EXPECT_TRUE(VM::cpu::is_leaf_supported(1000));  // the 129th leaf
    EXPECT_EQ(p.leaves[0].leaf, 1000u);
    EXPECT_EQ(p.next_leaf, 1u);
    EXPECT_TRUE(VM::cpu::is_leaf_supported(1001));
    EXPECT_EQ(p.leaves[1].leaf, 1001u);
    EXPECT_EQ(p.next_leaf, 2u);
    EXPECT_EQ(p.leaf_count, 128u);

    // Leaf 2 is still cached; leaf 0 was evicted and is worked out again,
    // taking slot 2 in its turn.
    m.cpuid_log.clear();
    EXPECT_TRUE(VM::cpu::is_leaf_supported(2));
    EXPECT_TRUE(m.cpuid_log.empty());
    EXPECT_TRUE(VM::cpu::is_leaf_supported(0));
    EXPECT_EQ(m.queries_of(0), 1u);
    EXPECT_EQ(p.leaves[2].leaf, 0u);

    // The cycle wraps after slot 127.
    for (std::uint32_t leaf = 2000; leaf < 2000 + 125; ++leaf) VM::cpu::is_leaf_supported(leaf);
    EXPECT_EQ(p.next_leaf, 0u);
    EXPECT_EQ(p.leaves[127].leaf, 2124u);
    VM::cpu::is_leaf_supported(3000);
    EXPECT_EQ(p.leaves[0].leaf, 3000u);
    EXPECT_EQ(p.leaf_count, 128u);
}

TEST_F(CpuTest, HypervisorVendorTextsAreReadOnceEach) {
    // The explicit length keeps the three NUL bytes in the string; built from the literal alone it
    // would end at the first of them.
    m.leaf(0x40000000u, vendor_leaf(0x40000001u, std::string("KVMKVMKVM\0\0\0", 12)));
    m.leaf(0x40000100u, vendor_leaf(0x40000100u, "Linux KVM Hv"));
    EXPECT_STREQ(VM::cpu::cpu_manufacturer(0x40000000u), "KVMKVMKVM");
    EXPECT_STREQ(VM::cpu::cpu_manufacturer(0x40000100u), "Linux KVM Hv");
    EXPECT_STREQ(VM::cpu::cpu_manufacturer(0x40000000u), "KVMKVMKVM");
    EXPECT_STREQ(VM::cpu::cpu_manufacturer(0x40000100u), "Linux KVM Hv");
    // Two calls for each leaf, one query each: the two texts are remembered separately, and
    // reading one does not displace the other.
    EXPECT_EQ(m.queries_of(0x40000000u), 1u);
    EXPECT_EQ(m.queries_of(0x40000100u), 1u);
    EXPECT_EQ(m.cpuid_log[0].second, 0xFFu);
    // Reading the vendor text makes no support test.
    EXPECT_EQ(m.cpuid_log.size(), 2u);
}

TEST_F(CpuTest, EmptyHypervisorVendorIsRememberedToo) {
    m.leaf(0x40000000u, {0x40000001u, 0, 0, 0});
    EXPECT_STREQ(VM::cpu::cpu_manufacturer(0x40000000u), "");
    m.leaf(0x40000000u, vendor_leaf(0x40000001u, "VMwareVMware"));
    // The new script is not seen, because an empty text counts as an answer already read and not
    // as a sign that the leaf is still to be asked.
    EXPECT_STREQ(VM::cpu::cpu_manufacturer(0x40000000u), "");
    EXPECT_EQ(m.queries_of(0x40000000u), 1u);
}

TEST_F(CpuTest, OtherLeavesHaveNoVendorText) {
    for (std::uint32_t leaf : {0u, 0x40000001u, 0x400000FFu, 0x80000000u}) {
        const char* text = VM::cpu::cpu_manufacturer(leaf);
        // Callers get an empty string for these leaves, not a null pointer, so the result can be
        // compared as text directly.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
    EXPECT_TRUE(m.cpuid_log.empty());
}

TEST_F(CpuTest, BrandDropsLeadingWhiteSpaceOnlyAndIsCached) {
    script_brand(m, "  \tIntel(R) Xeon(R) CPU  E5-2680 v4 @ 2.40GHz  ");
    EXPECT_STREQ(VM::cpu::get_brand(), "Intel(R) Xeon(R) CPU  E5-2680 v4 @ 2.40GHz  ");
    EXPECT_TRUE(kept().brand_cached);
    m.cpuid_log.clear();
    script_brand(m, "Other");
    EXPECT_STREQ(VM::cpu::get_brand(), "Intel(R) Xeon(R) CPU  E5-2680 v4 @ 2.40GHz  ");
    EXPECT_TRUE(m.cpuid_log.empty());
}

TEST_F(CpuTest, BrandOfAllFortyEightBytesIsKeptWhole) {
    // Three leaves of 16 bytes give 48 characters with no NUL among them, so the terminator has to
    // come from the reader's own buffer.
    const std::string full(48, 'x');
    script_brand(m, full);
    EXPECT_EQ(std::string(VM::cpu::get_brand()), full);
}

TEST_F(CpuTest, BrandIsUnknownWithoutLeaf80000004AndNotCached) {
    m.leaf(0x80000000u, {0x80000003u, 0, 0, 0});
    EXPECT_STREQ(VM::cpu::get_brand(), "Unknown");
    EXPECT_FALSE(kept().brand_cached);
    EXPECT_STREQ(VM::cpu::get_brand(), "Unknown");
    // The support answer came from the leaf cache the second time.
    EXPECT_EQ(m.queries_of(0x80000000u), 1u);
    EXPECT_EQ(m.queries_of(0x80000002u), 0u);
}

TEST_F(CpuTest, StoreBoundsTheBrandText) {
    VM::cpu::store_brand(kept(), nullptr);
    EXPECT_TRUE(kept().brand_cached);
    EXPECT_STREQ(kept().brand, "");

    const std::string long_text(200, 'a');
    VM::cpu::store_brand(kept(), long_text.c_str());
    EXPECT_EQ(std::string(kept().brand), std::string(127, 'a'));

    const std::string exact(127, 'b');
    VM::cpu::store_brand(kept(), exact.c_str());
    EXPECT_EQ(std::string(kept().brand), exact);

    VM::cpu::store_brand(kept(), "short");
    EXPECT_STREQ(kept().brand, "short");
    EXPECT_STREQ(VM::cpu::get_brand(), "short");  // served from the cache
}

TEST_F(CpuTest, TranslationLayerIsKnownByItsExactVendorText) {
    struct case_t {
        std::string vendor;
        bool on_arm;
    } cases[] = {
        {"VirtualApple", true},  {"PowerVM Lx86", true},  {"VirtualAppl", false},
        {"virtualapple", false}, {"POWERVM LX86", false}, {"KVMKVMKVM", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendor);
        m.forget();
        m.leaf(0x40000000u, vendor_leaf(0x40000000u, c.vendor));
        EXPECT_EQ(VM::util::is_x86_process_on_arm(), c.on_arm);
    }
}

TEST_F(CpuTest, TranslationLayerNeedsTheHypervisorLeafAndIsAskedOnce) {
    m.leaf(0x40000000u, vendor_leaf(0x3FFFFFFFu, "VirtualApple"));  // maximum below the leaf
    EXPECT_FALSE(VM::util::is_x86_process_on_arm());
    m.leaf(0x40000000u, vendor_leaf(0x40000000u, "VirtualApple"));
    kept().leaf_count = 0;                            // even with the support answer gone...
    EXPECT_FALSE(VM::util::is_x86_process_on_arm());  // ...the first answer stands
    EXPECT_EQ(m.queries_of(0x40000000u), 1u);
}

}  // namespace
