// The options' name tables and the flag slots they fill.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/options.hpp"

using VM::option_tables;
using namespace VM;

namespace {

// The settings' four slots come first, then one slot per technique.
constexpr std::size_t first_technique_slot = 4;
// One past the last technique slot. The array may be longer, and DefaultSlots expects NULL_ARG
// from here to its end.
constexpr std::size_t past_technique_slots = first_technique_slot + technique_count;

// The techniques still switched on, as numbers. Being a set, it forgets slot order and duplicates;
// the settings' slots are skipped, so a setting never shows up as a technique.
std::set<int> techniques_in(const option_tables& t) {
    std::set<int> s;
    for (std::size_t i = first_technique_slot; i < past_technique_slots; ++i)
        if (t.flags[i] != NULL_ARG) s.insert(t.flags[i]);
    return s;
}

std::set<int> all_techniques() { return {std::begin(registry::techniques), std::end(registry::techniques)}; }

// Gives flags.size() when the flag is in no slot, which is not a valid index: look a flag up while
// it is still present.
std::size_t slot_of(const option_tables& t, enum_flags f) {
    for (std::size_t i = 0; i < t.flags.size(); ++i)
        if (t.flags[i] == f) return i;
    return t.flags.size();
}

}  // namespace

// With nothing applied, refill alone must switch every technique on and leave the settings' slots
// empty.
TEST(option_tables, DefaultSlots) {
    option_tables t;
    t.refill();
    for (std::size_t i = 0; i < first_technique_slot; ++i) EXPECT_EQ(t.flags[i], NULL_ARG);
    for (std::size_t i = past_technique_slots; i < t.flags.size(); ++i) EXPECT_EQ(t.flags[i], NULL_ARG);
    EXPECT_EQ(techniques_in(t), all_techniques());
    // In ascending byte order of the names.
    for (std::size_t i = first_technique_slot + 1; i < past_technique_slots; ++i)
        EXPECT_LT(flag_to_string(t.flags[i - 1]), flag_to_string(t.flags[i])) << i;
    EXPECT_EQ(t.settings().size(), 4u);
    EXPECT_EQ(t.techniques().size(), technique_count);
}

// Each setting has a slot of its own, whatever the order given: MULTIPLE comes first here but
// lands in slot 3, after HIGH_THRESHOLD in slot 2. Lower-case names, technique names, DEFAULT and
// NULL_ARG must leave no trace.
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
    t.refill();
    // Taken before EXPERIMENTAL is applied, since afterwards FIRMWARE is in no slot and the search
    // could not find it. The emptied slot must stay where it was rather than be closed up.
    const std::size_t firmware_slot = slot_of(t, FIRMWARE);
    t.apply_setting("EXPERIMENTAL");
    t.refill();
    EXPECT_EQ(t.flags[1], NULL_ARG);
    EXPECT_EQ(t.flags[firmware_slot], NULL_ARG);
    for (auto f : t.flags) EXPECT_NE(f, EXPERIMENTAL);
    // Applied to the same table, so EXPERIMENTAL is still in force when the name is asked for
    // outright.
    t.apply_only({"FIRMWARE"});
    t.refill();
    EXPECT_EQ(techniques_in(t), std::set<int>{FIRMWARE});
}

// Expected techniques are written as literal numbers, so the cases also pin the numbering: 36 for
// DISK, 23 for MSR. A list without any technique name restricts nothing, whereas a technique of
// another system does count and leaves the single value 0.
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
        {"disable alone",
         {},
         {"DISK", "MSR"},
         [] {
             auto s = all_techniques();
             s.erase(36);
             s.erase(23);
             return s;
         }()},
        {"a technique of another system", {"GPU_CAPABILITIES"}, {}, {0}},
    };
    for (const auto& c : cases) {
        option_tables t;
        // Both lists are applied in every case, so an empty one must change nothing.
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

// DISK stands 301st. If reading stopped early, only unknown names would be seen and every
// technique would stay on, so the result could not be {36}.
TEST(option_tables, LongListsAreReadToTheEnd) {
    std::vector<std::string> names(300, "x");
    names.push_back("DISK");
    option_tables t;
    t.apply_only(names);
    t.refill();
    EXPECT_EQ(techniques_in(t), std::set<int>{36});
}
