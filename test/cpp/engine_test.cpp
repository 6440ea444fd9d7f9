// The engine over scripted probes: argument handling, the scoring run and its
// cache, the verdict and percentage, the detected techniques.
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "scripted_probes.hpp"

using namespace VM;
using corvit_test::scripted_engine;
using B = brand_enum;

namespace {

flagset bits(std::initializer_list<int> single, std::initializer_list<std::pair<int, int>> ranges = {}) {
    flagset f;
    for (int n : single) f.set(n);
    for (auto [a, b] : ranges)
        for (int n = a; n <= b; ++n) f.set(n);
    return f;
}

flagset handle(std::vector<enum_flags> list) { return core::arg_handler_list(list.data(), list.size()); }

}  // namespace

TEST(ArgHandler, TypicalLists) {
    std::vector<enum_flags> every_technique;
    for (int n = 0; n <= 80; ++n) every_technique.push_back(static_cast<enum_flags>(n));
    every_technique.push_back(NULL_ARG);

    const struct {
        const char* what;
        std::vector<enum_flags> given;
        flagset expected;
    } cases[] = {
        {"two techniques", {DOCKERENV, CGROUP, NULL_ARG}, bits({43, 63, 83})},
        {"NULL_ARG only", {NULL_ARG}, bits({83}, {{0, 81}})},
        {"empty", {}, bits({}, {{0, 81}})},
        {"settings only", {HIGH_THRESHOLD, MULTIPLE}, bits({84, 87}, {{0, 81}})},
        {"DEFAULT and one", {DEFAULT, DOCKERENV}, bits({}, {{0, 80}})},
        {"ALL", {ALL}, bits({}, {{0, 81}})},
        {"host default array", every_technique, bits({83}, {{0, 80}})},
        {"DEFAULT, EXPERIMENTAL", {DEFAULT, EXPERIMENTAL}, bits({}, {{0, 31}, {33, 80}})},
        {"EXPERIMENTAL beats an explicit FIRMWARE", {FIRMWARE, DISK, EXPERIMENTAL}, bits({36})},
        {"EXPERIMENTAL beats ALL", {ALL, EXPERIMENTAL}, bits({}, {{0, 31}, {33, 81}})},
    };
    for (const auto& c : cases) EXPECT_EQ(handle(c.given), c.expected) << c.what;

    EXPECT_EQ(core::arg_handler(DOCKERENV, CGROUP, NULL_ARG), bits({43, 63, 83}));
    EXPECT_EQ(core::arg_handler(), bits({}, {{0, 81}}));
    EXPECT_THROW(core::arg_handler(static_cast<enum_flags>(88)), std::out_of_range);
}

TEST(FlagNames, NamesAndUnknowns) {
    EXPECT_EQ(flag_to_string(MSR), "MSR");
    EXPECT_EQ(flag_to_string(AMD_SEV_MSR), "AMD_SEV_MSR");
    EXPECT_EQ(flag_to_string(GPU_CAPABILITIES), "GPU_CAPABILITIES");
    EXPECT_EQ(flag_to_string(KGT_SIGNATURE), "KGT_SIGNATURE");
    EXPECT_EQ(flag_to_string(MULTIPLE), "MULTIPLE");
    EXPECT_EQ(flag_to_string(EXPERIMENTAL), "Unknown flag");
    EXPECT_EQ(flag_to_string(static_cast<enum_flags>(200)), "Unknown flag");
}

TEST(TechniqueTable, FortyFourProbesWithTheirPoints) {
    int probes = 0, total = 0;
    for (std::size_t n = 0; n < flag_count; ++n) {
        const auto& t = VM::techniques::table()[n];
        if (t.probe) {
            ++probes;
            total += t.points;
        } else {
            EXPECT_EQ(t.points, 0) << n;
        }
        if (n <= 30 || (n >= 66 && n <= 71) || n >= 81) {
            EXPECT_EQ(t.probe, nullptr) << n;
        }
    }
    EXPECT_EQ(probes, 44);
    EXPECT_EQ(VM::techniques::table()[DISK].points, 150);
    EXPECT_EQ(VM::techniques::table()[KMSG].points, 5);
    EXPECT_EQ(total, 2480);
}

TEST(Scoring, ThresholdsAndPercentages) {
    const struct {
        int score;
        bool high;
        bool verdict;
        int percentage;
    } cases[] = {
        {0, false, false, 0},    {60, false, false, 60},  {149, false, false, 99}, {150, false, true, 100},
        {299, true, false, 99},  {300, true, true, 100},  {200, true, false, 99},
    };
    for (const auto& c : cases) {
        scripted_engine e;
        e.set(DOCKERENV, c.score > 0, {}, c.score > 255 ? 255 : c.score);
        if (c.score > 255) e.set(CGROUP, true, {}, c.score - 255);
        const flagset f = c.high ? core::arg_handler(DOCKERENV, CGROUP, HIGH_THRESHOLD) : core::arg_handler(DOCKERENV, CGROUP);
        EXPECT_EQ(verdict_of(f), c.verdict) << c.score;
        EXPECT_EQ(likelihood_of(f), c.percentage) << c.score;
    }
}

TEST(Scoring, OnlyTheChosenTechniqueRuns) {
    scripted_engine e;
    e.set(DOCKERENV, true);
    e.set(DISK, true);
    EXPECT_FALSE(verdict(DOCKERENV));  // 100 points alone
    EXPECT_EQ(likelihood(DOCKERENV), 99);
    EXPECT_EQ(e.runs(DOCKERENV), 1);
    EXPECT_EQ(e.runs(DISK), 0);
}

TEST(Scoring, EachProbeRunsOncePerProcess) {
    scripted_engine e;
    e.set(DOCKERENV, true, {B::DOCKER});
    e.set(CGROUP, false, {B::DOCKER});
    const flagset f = core::arg_handler(DOCKERENV, CGROUP);
    for (int i = 0; i < 3; ++i) core::run_all(f, false);
    (void)detected_enums(f);
    EXPECT_EQ(e.runs(DOCKERENV), 1);
    EXPECT_EQ(e.runs(CGROUP), 1);
}

TEST(Scoring, FalseAnswerUndoesItsVotes) {
    scripted_engine e;
    e.set(CGROUP, false, {B::DOCKER, B::DOCKER});
    core::run_all(core::arg_handler(CGROUP), false);
    EXPECT_EQ(core::brand_scoreboard[static_cast<int>(B::DOCKER)].second, 0);
    EXPECT_TRUE(memo::cache_table[CGROUP].has_value);
    EXPECT_FALSE(memo::cache_table[CGROUP].result);
    EXPECT_EQ(memo::cache_table[CGROUP].brand, B::UNKNOWN);
    EXPECT_EQ(core::last_detected_brand, B::UNKNOWN);
}

TEST(Scoring, ReplayVotesOnceForTheLastBrand) {
    scripted_engine e;
    e.set(DMI_SCAN, true, {B::QEMU, B::KVM});
    const flagset f = core::arg_handler(DMI_SCAN);
    core::run_all(f, false);
    EXPECT_EQ(core::brand_scoreboard[static_cast<int>(B::QEMU)].second, 1);
    EXPECT_EQ(core::brand_scoreboard[static_cast<int>(B::KVM)].second, 1);
    EXPECT_EQ(memo::cache_table[DMI_SCAN].brand, B::KVM);
    EXPECT_EQ(memo::cache_table[DMI_SCAN].points, 50);
    core::run_all(f, false);
    EXPECT_EQ(core::brand_scoreboard[static_cast<int>(B::QEMU)].second, 0);
    EXPECT_EQ(core::brand_scoreboard[static_cast<int>(B::KVM)].second, 1);
}

TEST(Scoring, ShortcutStopsAtTheThresholdAndAFullRunFillsTheRest) {
    scripted_engine e;
    e.set(DISK, true);  // 150 points at technique 36
    e.set(DOCKERENV, true);
    const flagset f = core::arg_handler(DISK, DOCKERENV, HYPERVISOR_BIT);
    EXPECT_EQ(core::run_all(f, true), 150);
    EXPECT_EQ(e.runs(DOCKERENV), 0);
    EXPECT_FALSE(memo::cache_table[DOCKERENV].has_value);
    EXPECT_EQ(core::run_all(f, false), 250);
    EXPECT_EQ(e.runs(DOCKERENV), 1);
    EXPECT_TRUE(memo::cache_table[HYPERVISOR_BIT].has_value);
}

TEST(DetectedEnums, AscendingAndOtherSystemsNeverRun) {
    scripted_engine e;
    e.set(KGT_SIGNATURE, true);
    e.set(DOCKERENV, true);
    const flagset f = core::arg_handler(KGT_SIGNATURE, DOCKERENV, VIRTUAL_PROCESSORS, MAC_SIP);
    EXPECT_EQ(detected_enums(f), (std::vector<enum_flags>{DOCKERENV, KGT_SIGNATURE}));
    EXPECT_TRUE(memo::cache_table[VIRTUAL_PROCESSORS].has_value);
    EXPECT_FALSE(memo::cache_table[VIRTUAL_PROCESSORS].result);
}

TEST(DetectedEnums, AFaultyTableIsReportedWithTheExactMessage) {
    scripted_engine e;
    core::technique_table_t broken = VM::techniques::table();
    broken[DISK].probe = nullptr;
    VM::testing::use_technique_table(&broken);
    try {
        (void)detected_enums(core::arg_handler(DISK));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& ex) {
        const std::string m = ex.what();
        const std::string head =
            "Flag is not known or not implemented, error in static std::vector<enum_flags> "
            "VM::detected_enums(const flagset &) at ";
        EXPECT_EQ(m.rfind(head, 0), 0u) << m;
        EXPECT_NE(m.find("scoring.cpp:"), std::string::npos) << m;
        const std::string tail = ". Consult the documentation's flag handler for VM::check()";
        EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
    }
}
