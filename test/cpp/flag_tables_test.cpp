// The options' name tables and the 88 slots they fill.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "binding/flag_tables.hpp"

using Corvit::FlagTables;
using namespace VM;

namespace {

// Collects what slots 4 to 84 hold, leaving out the four setting slots before them and the three
// slots after. Returning a set drops order and duplicates, so a test that cares about position
// must read flags directly.
std::set<int> techniques_in(const FlagTables& t) {
    std::set<int> s;
    for (std::size_t i = 4; i < 85; ++i)
        if (t.flags[i] != NULL_ARG) s.insert(t.flags[i]);
    return s;
}

// The 81 numbers 0 to 80, as many as there are technique slots. A full match with techniques_in
// therefore means that each number sits in exactly one slot.
std::set<int> all_techniques() {
    std::set<int> s;
    for (int n = 0; n <= 80; ++n) s.insert(n);
    return s;
}

}  // namespace

TEST(FlagTables, DefaultSlots) {
    FlagTables t;
    t.Refill();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.flags[i], NULL_ARG);
    for (int i = 85; i < 88; ++i) EXPECT_EQ(t.flags[i], NULL_ARG);
    EXPECT_EQ(techniques_in(t), all_techniques());
    EXPECT_EQ(t.flags[4], ACPI_SIGNATURE);
    EXPECT_EQ(t.flags[30], FIRMWARE);  // ascending byte order of the names
    EXPECT_EQ(t.flags[84], WSL_PROC);
    EXPECT_EQ(t.Settings().size(), 4u);
    EXPECT_EQ(t.Techniques().size(), 81u);
}

TEST(FlagTables, Settings) {
    FlagTables t;
    for (const char* s : {"MULTIPLE", "HIGH_THRESHOLD", "multiple", "HYPERVISOR_BIT", "DEFAULT", "NULL_ARG"})
        t.ApplySetting(s);
    // Slots are read only after Refill. Of the six names just two leave a mark: lower case
    // "multiple" is no match, and a technique name given as a setting narrows nothing.
    t.Refill();
    EXPECT_EQ(t.flags[0], NULL_ARG);
    EXPECT_EQ(t.flags[1], NULL_ARG);
    EXPECT_EQ(t.flags[2], HIGH_THRESHOLD);
    EXPECT_EQ(t.flags[3], MULTIPLE);
    EXPECT_EQ(techniques_in(t), all_techniques());
}

TEST(FlagTables, ExperimentalRemovesFirmwareAndOnlyBringsItBack) {
    FlagTables t;
    t.ApplySetting("EXPERIMENTAL");
    t.Refill();
    EXPECT_EQ(t.flags[1], NULL_ARG);
    // Slot 30 is where FIRMWARE stands by default.
    EXPECT_EQ(t.flags[30], NULL_ARG);
    for (auto f : t.flags) EXPECT_NE(f, EXPERIMENTAL);
    t.ApplyOnly({"FIRMWARE"});
    t.Refill();
    EXPECT_EQ(techniques_in(t), std::set<int>{FIRMWARE});
}

TEST(FlagTables, OnlyAndDisable) {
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
    // An only list without an exact technique name, empty or not, keeps all 81. Disable is taken
    // away afterwards, so naming HYPERVISOR_BIT in both leaves an empty set.
    for (const auto& c : cases) {
        FlagTables t;
        t.ApplyOnly(c.only);
        t.ApplyDisable(c.disable);
        t.Refill();
        EXPECT_EQ(techniques_in(t), c.expected) << c.what;
    }
}

TEST(FlagTables, PresetsChangeNothingHere) {
    for (const char* p : {"ALL", "DEFAULT", "all", "x"}) {
        FlagTables t;
        t.ApplyPreset(p);
        t.DisableDefaultOff();
        t.Refill();
        EXPECT_EQ(techniques_in(t), all_techniques()) << p;
    }
}

TEST(FlagTables, LongListsAreReadToTheEnd) {
    // 300 unknown names come first, so stopping early would miss DISK and select everything.
    std::vector<std::string> names(300, "x");
    names.push_back("DISK");
    FlagTables t;
    t.ApplyOnly(names);
    t.Refill();
    EXPECT_EQ(techniques_in(t), std::set<int>{36});
}
