// The engine over scripted probes: argument handling, the scoring run and its
// cache, the verdict and percentage, the detected techniques.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "scripted_probes.hpp"

using namespace VM;
using corvit_test::scripted_engine;
using B = brand_enum;

namespace {

// Turns plain numbers into the expected set. A range includes both ends, so a pair {3, 5} sets 3,
// 4 and 5.
flagset bits(std::initializer_list<int> single, std::initializer_list<std::pair<int, int>> ranges = {}) {
    flagset f;
    for (int n : single) f.set(n);
    for (auto [a, b] : ranges)
        for (int n = a; n <= b; ++n) f.set(n);
    return f;
}

// Goes through the pointer-and-length entry point, so an empty vector reaches the handler as
// length 0 and no terminator is needed.
flagset handle(std::vector<enum_flags> list) { return core::arg_handler_list(list.data(), list.size()); }

// Every technique of the registry, and those plus or less some flags.
flagset every(std::initializer_list<int> plus = {}, std::initializer_list<int> less = {}) {
    flagset f;
    for (enum_flags t : registry::techniques) f.set(t);
    for (int n : plus) f.set(n);
    // Removals come last, so a number given in both lists ends up cleared.
    for (int n : less) f.reset(n);
    return f;
}

}  // namespace

TEST(ArgHandler, TypicalLists) {
    std::vector<enum_flags> every_technique(std::begin(registry::techniques), std::end(registry::techniques));
    every_technique.push_back(NULL_ARG);

    // An expected set is compared bit for bit, settings included. A list that names no technique
    // gets them all and keeps its settings, with the DEFAULT bit set as well. DEFAULT next to an
    // explicit technique also selects them all, but then its own bit is gone. EXPERIMENTAL takes
    // FIRMWARE out even when it was named, and leaves no bit of its own: FIRMWARE, DISK and
    // EXPERIMENTAL together leave only 36, which is DISK.
    const struct {
        const char* what;
        std::vector<enum_flags> given;
        flagset expected;
    } cases[] = {
        {"two techniques", {DOCKERENV, CGROUP, NULL_ARG}, bits({43, 63, 83})},
        {"NULL_ARG only", {NULL_ARG}, every({DEFAULT, NULL_ARG})},
        {"empty", {}, every({DEFAULT})},
        {"settings only", {HIGH_THRESHOLD, MULTIPLE}, every({DEFAULT, HIGH_THRESHOLD, MULTIPLE})},
        {"DEFAULT and one", {DEFAULT, DOCKERENV}, every()},
        {"ALL", {ALL}, every({DEFAULT})},
        {"host default array", every_technique, every({NULL_ARG})},
        {"DEFAULT, EXPERIMENTAL", {DEFAULT, EXPERIMENTAL}, every({}, {FIRMWARE})},
        {"EXPERIMENTAL beats an explicit FIRMWARE", {FIRMWARE, DISK, EXPERIMENTAL}, bits({36})},
        {"EXPERIMENTAL beats ALL", {ALL, EXPERIMENTAL}, every({DEFAULT}, {FIRMWARE})},
    };
    for (const auto& c : cases) EXPECT_EQ(handle(c.given), c.expected) << c.what;

    // The variadic form has to agree with the list form: the same three flags give the same three
    // bits, and no arguments at all act like the empty list.
    EXPECT_EQ(core::arg_handler(DOCKERENV, CGROUP, NULL_ARG), bits({43, 63, 83}));
    EXPECT_EQ(core::arg_handler(), every({DEFAULT}));
    // Valid numbers run from 0 to flag_count - 1, so this is the first one out of range. It has to
    // throw, not be dropped from the set.
    EXPECT_THROW(core::arg_handler(static_cast<enum_flags>(flag_count)), std::out_of_range);
}

TEST(FlagNames, NamesAndUnknowns) {
    EXPECT_EQ(flag_to_string(MSR), "MSR");
    EXPECT_EQ(flag_to_string(AMD_SEV_MSR), "AMD_SEV_MSR");
    EXPECT_EQ(flag_to_string(GPU_CAPABILITIES), "GPU_CAPABILITIES");
    EXPECT_EQ(flag_to_string(KGT_SIGNATURE), "KGT_SIGNATURE");
    EXPECT_EQ(flag_to_string(MULTIPLE), "MULTIPLE");
    // The argument handler accepts EXPERIMENTAL, yet it has no printable name and reads the same
    // as a number that belongs to no flag.
    EXPECT_EQ(flag_to_string(EXPERIMENTAL), "Unknown flag");
    EXPECT_EQ(flag_to_string(static_cast<enum_flags>(200)), "Unknown flag");
}

TEST(TechniqueTable, EveryTechniqueRowOfThisProcessorHasItsProbeAndNothingElseHasOne) {
    // Rows of registry/techniques.def: TECHNIQUE has a probe where its arch
    // allows, OTHER_OS none. kind: 0 no row, 1 technique here, 2 none here.
#if defined(__x86_64__) || defined(__i386__)
    constexpr bool x86 = true;
#else
    constexpr bool x86 = false;
#endif
    std::array<int, flag_count> kind{};
    std::array<int, flag_count> row_points{};
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, evidence, votes) \
    kind[number] = (std::string_view(#arch) == "any" || x86) ? 1 : 2;                          \
    row_points[number] = points;
#define OTHER_OS(number, NAME) kind[number] = 2;
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
    // The techniques numbered up to 80, the first that the system had.
    int first_probes = 0, first_points = 0, first_rows = 0, first_row_points = 0;
    for (std::size_t n = 0; n < flag_count; ++n) {
        const auto& t = VM::techniques::table()[n];
        EXPECT_EQ(t.probe != nullptr, kind[n] == 1) << n;
        if (!t.probe) {
            EXPECT_EQ(t.points, 0) << n;
        }
        if (n <= 80 && t.probe) {
            ++first_probes;
            first_points += t.points;
        }
        if (n <= 80 && row_points[n] > 0) {
            ++first_rows;
            first_row_points += row_points[n];
        }
    }
    // They keep their 44 rows and 2480 points; on x86 every one has its
    // probe, elsewhere the eleven x86 ones have none.
    EXPECT_EQ(first_rows, 44);
    EXPECT_EQ(first_row_points, 2480);
    EXPECT_EQ(first_probes, x86 ? 44 : 33);
    EXPECT_EQ(VM::techniques::table()[DISK].points, 150);
    EXPECT_EQ(VM::techniques::table()[KMSG].points, 5);
    EXPECT_EQ(VM::techniques::table()[HYPERVISOR_BIT].probe != nullptr, x86);
}

TEST(Scoring, ThresholdsAndPercentages) {
    // The threshold is 150 points, or 300 with HIGH_THRESHOLD. Below it the percentage is the
    // score itself, capped at 99 and not scaled: 200 points against 300 give 99, not 66. Only
    // reaching the threshold gives 100.
    const struct {
        int score;
        bool high;
        bool verdict;
        int percentage;
    } cases[] = {
        {0, false, false, 0},   {60, false, false, 60}, {149, false, false, 99}, {150, false, true, 100},
        {299, true, false, 99}, {300, true, true, 100}, {200, true, false, 99},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh engine, because answers are cached and the previous row's score
        // would be replayed.
        scripted_engine e;
        // One probe is given at most 255 points and CGROUP carries the rest, so 299 is split into
        // 255 and 44. For smaller scores CGROUP is chosen but left unscripted and adds nothing.
        e.set(DOCKERENV, c.score > 0, {}, c.score > 255 ? 255 : c.score);
        if (c.score > 255) e.set(CGROUP, true, {}, c.score - 255);
        const flagset f =
            c.high ? core::arg_handler(DOCKERENV, CGROUP, HIGH_THRESHOLD) : core::arg_handler(DOCKERENV, CGROUP);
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
    // One run for two questions: likelihood() takes the answer that verdict() left in the cache.
    // DISK would pass the threshold by itself, but it was not chosen and so must not run.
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
    (void)compute(core::arg_handler(DOCKERENV, CGROUP, MULTIPLE));
    EXPECT_EQ(e.runs(DOCKERENV), 1);
    EXPECT_EQ(e.runs(CGROUP), 1);
}

TEST(Scoring, FalseAnswerKeepsNoVotes) {
    scripted_engine e;
    e.set(CGROUP, false, {B::DOCKER, B::DOCKER});
    const result& r = compute(core::arg_handler(CGROUP));
    EXPECT_EQ(r.brand_list, (brands::brand_list_t{{B::UNKNOWN, 0}}));
    ASSERT_TRUE(e.detector().kept(CGROUP));
    EXPECT_FALSE(e.detector().kept(CGROUP)->answer);
    EXPECT_TRUE(e.detector().kept(CGROUP)->votes.empty());
}

TEST(Scoring, ReplayVotesOnceForTheLastBrand) {
    scripted_engine e;
    e.set(DMI_SCAN, true, {B::QEMU, B::KVM});
    const result first = compute(core::arg_handler(DMI_SCAN, MULTIPLE));
    EXPECT_EQ(first.evidence.at(0).brands, (brands::brand_list_t{{B::QEMU, 1}, {B::KVM, 1}}));
    EXPECT_EQ(first.evidence.at(0).points, 50);
    EXPECT_EQ(first.brand, "QEMU+KVM");
    // Another selection replays the kept outcome: its points and one vote,
    // for the last brand it voted for.
    const result& again = compute(core::arg_handler(DMI_SCAN));
    EXPECT_EQ(e.runs(DMI_SCAN), 1);
    EXPECT_EQ(again.evidence.at(0).brands, (brands::brand_list_t{{B::KVM, 1}}));
    EXPECT_EQ(again.brand, "KVM");
    EXPECT_EQ(again.score, 50);
}

TEST(Scoring, ShortcutStopsAtTheThresholdAndAFullRunFillsTheRest) {
    scripted_engine e;
    e.set(DISK, true);  // 150 points at technique 36
    e.set(DOCKERENV, true);
    const flagset f = core::arg_handler(DISK, DOCKERENV, HYPERVISOR_BIT);
    EXPECT_EQ(core::run_all(f, true), 150);
    EXPECT_EQ(e.runs(DOCKERENV), 0);
    EXPECT_FALSE(e.detector().kept(DOCKERENV));
    EXPECT_EQ(core::run_all(f, false), 250);
    EXPECT_EQ(e.runs(DOCKERENV), 1);
    EXPECT_TRUE(e.detector().kept(HYPERVISOR_BIT));
}

TEST(DetectedEnums, AscendingAndOtherSystemsNeverRun) {
    scripted_engine e;
    e.set(KGT_SIGNATURE, true);
    e.set(DOCKERENV, true);
    const flagset f = core::arg_handler(KGT_SIGNATURE, DOCKERENV, VIRTUAL_PROCESSORS, MAC_SIP);
    EXPECT_EQ(detected_enums(f), (std::vector<enum_flags>{DOCKERENV, KGT_SIGNATURE}));
    EXPECT_EQ(e.runs(VIRTUAL_PROCESSORS), 0);
}

// What an arm64 build's table holds for an x86-only technique: no probe,
// marked as not on this processor. It is never run or detected, scores
// nothing, and is no faulty table, whether chosen alone or among others.
TEST(DetectedEnums, ATechniqueNotOnThisProcessorIsNeverDetected) {
    scripted_engine e;
    e.set(DOCKERENV, true, {}, 100);
    e.set(VMID, true);
    // The scripted answer is true, so a stray run of this probe would show up as a detection.
    e.not_here(VMID);
    EXPECT_EQ(detected_enums(core::arg_handler(VMID)), std::vector<enum_flags>{});
    EXPECT_EQ(VM::compute(core::arg_handler(VMID)).percentage, 0);
    const VM::result both = VM::compute(core::arg_handler(VMID, DOCKERENV));
    EXPECT_EQ(both.detected, std::vector<enum_flags>{DOCKERENV});
    EXPECT_EQ(both.percentage, VM::compute(core::arg_handler(DOCKERENV)).percentage);
}

TEST(DetectedEnums, AFaultyTableIsReportedWithTheExactMessage) {
    scripted_engine e;
    core::technique_table_t broken = VM::techniques::table();
    broken[DISK].probe = nullptr;
    VM::testing::installed_detector faulty(&broken);
    try {
        (void)detected_enums(core::arg_handler(DISK));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& ex) {
        const std::string m = ex.what();
        const std::string head =
            "Flag is not known or not implemented, error in static std::vector<enum_flags> "
            "VM::detected_enums(const flagset &) at ";
        EXPECT_EQ(m.rfind(head, 0), 0u) << m;
        EXPECT_NE(m.find("engine/detector.cpp:"), std::string::npos) << m;
        const std::string tail = ". Consult the documentation's flag handler for VM::check()";
        EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
    }
}
