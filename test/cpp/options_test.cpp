// The options' name tables and the 88 slots they fill.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/options.hpp"

using VM::option_tables;
using namespace VM;

namespace {

std::set<int> techniques_in(const option_tables& t) {
    std::set<int> s;
    for (std::size_t i = 4; i < 85; ++i)
        if (t.flags[i] != NULL_ARG) s.insert(t.flags[i]);
    return s;
}

std::set<int> all_techniques() {
    std::set<int> s;
    for (int n = 0; n <= 80; ++n) s.insert(n);
    return s;
}

}  // namespace

TEST(option_tables, DefaultSlots) {
    option_tables t;
    t.refill();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.flags[i], NULL_ARG);
    for (int i = 85; i < 88; ++i) EXPECT_EQ(t.flags[i], NULL_ARG);
    EXPECT_EQ(techniques_in(t), all_techniques());
    EXPECT_EQ(t.flags[4], ACPI_SIGNATURE);
    EXPECT_EQ(t.flags[30], FIRMWARE);  // ascending byte order of the names
    EXPECT_EQ(t.flags[84], WSL_PROC);
    EXPECT_EQ(t.settings().size(), 4u);
    EXPECT_EQ(t.techniques().size(), 81u);
}

TEST(option_tables, Settings) {
    option_tables t;
    for (const char* s : {"MULTIPLE", "HIGH_THRESHOLD", "multiple", "HYPERVISOR_BIT", "DEFAULT", "NULL_ARG"})
        t.apply_setting(s);
    t.refill();
    EXPECT_EQ(t.flags[0], NULL_ARG);
    EXPECT_EQ(t.flags[1], NULL_ARG);
    EXPECT_EQ(t.flags[2], HIGH_THRESHOLD);
    EXPECT_EQ(t.flags[3], MULTIPLE);
    EXPECT_EQ(techniques_in(t), all_techniques());
}

TEST(option_tables, ExperimentalRemovesFirmwareAndOnlyBringsItBack) {
    option_tables t;
    t.apply_setting("EXPERIMENTAL");
    t.refill();
    EXPECT_EQ(t.flags[1], NULL_ARG);
    EXPECT_EQ(t.flags[30], NULL_ARG);
    for (auto f : t.flags) EXPECT_NE(f, EXPERIMENTAL);
    t.apply_only({"FIRMWARE"});
    t.refill();
    EXPECT_EQ(techniques_in(t), std::set<int>{FIRMWARE});
}

TEST(option_tables, OnlyAndDisable) {
    const struct {
        const char* what;
        std::vector<std::string> only, disable;
        std::set<int> expected;
    } cases[] = {
        {"only two", {"HYPERVISOR_BIT", "CPU_BRAND"}, {}, {72, 76}},
        {"only without a technique name", {"MULTIPLE", "hypervisor_bit"}, {}, all_techniques()},
        {"unknown names before a known one", {"nope", "DISK", "DISK"}, {}, {36}},
        {"disable wins over only", {"HYPERVISOR_BIT"}, {"HYPERVISOR_BIT"}, {}},
        {"disable alone", {}, {"DISK", "MSR"}, [] { auto s = all_techniques(); s.erase(36); s.erase(23); return s; }()},
        {"a technique of another system", {"GPU_CAPABILITIES"}, {}, {0}},
    };
    for (const auto& c : cases) {
        option_tables t;
        t.apply_only(c.only);
        t.apply_disable(c.disable);
        t.refill();
        EXPECT_EQ(techniques_in(t), c.expected) << c.what;
    }
}

TEST(option_tables, PresetsChangeNothingHere) {
    for (const char* p : {"ALL", "DEFAULT", "all", "x"}) {
        option_tables t;
        t.apply_preset(p);
        t.disable_default_off();
        t.refill();
        EXPECT_EQ(techniques_in(t), all_techniques()) << p;
    }
}

TEST(option_tables, LongListsAreReadToTheEnd) {
    std::vector<std::string> names(300, "x");
    names.push_back("DISK");
    option_tables t;
    t.apply_only(names);
    t.refill();
    EXPECT_EQ(techniques_in(t), std::set<int>{36});
}
