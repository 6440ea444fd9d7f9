// A call's options read by name into the selection that the engine computes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/options.hpp"

using namespace VM;

namespace {

// Each test feeds option names to a selection_builder and compares the flagset that selection()
// gives with an expected set. A builder keeps what earlier calls told it, so a test either stacks
// calls on one builder on purpose or takes a fresh one for each case. The two readers split a
// flagset into technique numbers and setting numbers, so that a wrong flag in one half does not
// hide in the other.
std::set<int> techniques_in(const flagset& s) {
    std::set<int> out;
    for (enum_flags t : registry::techniques)
        if (s.test(t)) out.insert(t);
    return out;
}

// Walks the flag numbers from DEFAULT to MULTIPLE, both included, so a setting numbered outside
// that range would go unseen here.
std::set<int> settings_in(const flagset& s) {
    std::set<int> out;
    for (int f = DEFAULT; f <= MULTIPLE; ++f)
        if (s.test(f)) out.insert(f);
    return out;
}

std::set<int> all_techniques() { return {std::begin(registry::techniques), std::end(registry::techniques)}; }

}  // namespace

TEST(Selection, ByDefaultEveryTechniqueAndNoSetting) {
    const flagset s = selection_builder().selection();
    EXPECT_EQ(techniques_in(s), all_techniques());
    EXPECT_EQ(settings_in(s), std::set<int>{});
    EXPECT_EQ(setting_names().size(), 4u);
    EXPECT_EQ(technique_names().size(), technique_count);
    // Strictly ascending neighbours show both that the names are sorted and that none occurs
    // twice.
    for (std::size_t i = 1; i < technique_names().size(); ++i)
        EXPECT_LT(technique_names()[i - 1].first, technique_names()[i].first);
}

TEST(Selection, SettingsByTheirNamesOnly) {
    selection_builder b;
    // Only two of these names may leave a mark. DEFAULT does not set its own flag, and a
    // technique's name given as a setting neither singles that technique out nor removes it.
    for (const char* s : {"MULTIPLE", "HIGH_THRESHOLD", "multiple", "HYPERVISOR_BIT", "DEFAULT", "NULL_ARG"})
        b.apply_setting(s);
    const flagset s = b.selection();
    EXPECT_EQ(settings_in(s), (std::set<int>{HIGH_THRESHOLD, MULTIPLE}));
    EXPECT_EQ(techniques_in(s), all_techniques());
}

TEST(Selection, ExperimentalRemovesFirmwareAndOnlyBringsItBack) {
    selection_builder b;
    b.apply_setting("EXPERIMENTAL");
    std::set<int> without = all_techniques();
    without.erase(FIRMWARE);
    EXPECT_EQ(techniques_in(b.selection()), without);
    // The setting shows only through the missing technique; its own flag stays clear.
    EXPECT_FALSE(b.selection().test(EXPERIMENTAL));
    // Same builder, so EXPERIMENTAL is still in force when the technique is asked for by name.
    b.apply_only({"FIRMWARE"});
    EXPECT_EQ(techniques_in(b.selection()), std::set<int>{FIRMWARE});
}

// The expected numbers are enum values written out, DISK being 36 and MSR 23, so renumbering the
// techniques breaks these cases.
TEST(Selection, OnlyAndDisable) {
    const struct {
        const char* what;
        std::vector<std::string> only, disable;
        std::set<int> expected;
        bool defaulted;  // no technique left: every one, with DEFAULT
    } cases[] = {
        {"only two", {"HYPERVISOR_BIT", "CPU_BRAND"}, {}, {72, 76}, false},
        {"only without a technique name", {"MULTIPLE", "hypervisor_bit"}, {}, all_techniques(), false},
        {"unknown names before a known one", {"nope", "DISK", "DISK"}, {}, {36}, false},
        {"disable wins over only, and nothing left is everything",
         {"HYPERVISOR_BIT"},
         {"HYPERVISOR_BIT"},
         all_techniques(),
         true},
        {"disable alone",
         {},
         {"DISK", "MSR"},
         [] {
             auto s = all_techniques();
             s.erase(36);
             s.erase(23);
             return s;
         }(),
         false},
        {"a technique of another system", {"GPU_CAPABILITIES"}, {}, {0}, false},
    };
    for (const auto& c : cases) {
        selection_builder b;
        b.apply_only(c.only);
        b.apply_disable(c.disable);
        EXPECT_EQ(techniques_in(b.selection()), c.expected) << c.what;
        // DEFAULT tells two full selections apart: an only list without a known technique leaves
        // it clear, while disabling the last technique left sets it.
        EXPECT_EQ(b.selection().test(DEFAULT), c.defaulted) << c.what;
    }
}

TEST(Selection, PresetsChangeNothingHere) {
    for (const char* p : {"ALL", "DEFAULT", "all", "x"}) {
        selection_builder b;
        b.apply_preset(p);
        EXPECT_EQ(b.selection(), selection_builder().selection()) << p;
    }
}

TEST(Selection, LongListsAreReadToTheEnd) {
    // A reader that stopped before entry 301 would find no known technique and select all of them
    // instead of DISK.
    std::vector<std::string> names(300, "x");
    names.push_back("DISK");
    selection_builder b;
    b.apply_only(names);
    EXPECT_EQ(techniques_in(b.selection()), std::set<int>{36});
}
