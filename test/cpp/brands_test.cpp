// From votes to the brand list, the brand and type texts and the conclusion.
#include <gtest/gtest.h>

#include <string>

#include "scripted_probes.hpp"

using namespace VM;
using corvit_test::scripted_engine;
using B = brand_enum;

namespace {

// Votes cast by one detecting technique (DMI_SCAN, 50 points) in its first
// run; DISK (150) makes the score reach the threshold when asked.
struct votes_case {
    scripted_engine engine;
    flagset flags;

    // The vectors are taken by value because the body appends to extra and passes its own storage
    // on to arg_handler_list. With no votes DMI_SCAN does not detect at all, so such a case scores
    // DISK's points alone, or nothing when reach is false.
    explicit votes_case(std::vector<std::pair<B, int>> votes, bool reach = true, std::vector<enum_flags> extra = {}) {
        std::vector<B> list;
        // One list entry is one vote: {QEMU, 3} becomes three QEMU entries.
        for (auto [b, n] : votes)
            for (int i = 0; i < n; ++i) list.push_back(b);
        engine.set(DMI_SCAN, !list.empty(), list);
        engine.set(DISK, reach);
        extra.push_back(DMI_SCAN);
        extra.push_back(DISK);
        flags = core::arg_handler_list(extra.data(), extra.size());
    }
};

brands::brand_list_t L(std::initializer_list<std::pair<B, int>> l) { return l; }

}  // namespace

TEST(BrandList, MergeRulesAndOrder) {
    const struct {
        const char* what;
        std::vector<std::pair<B, int>> votes;
        brands::brand_list_t expected;
    } cases[] = {
        {"nothing", {}, L({{B::UNKNOWN, 0}})},
        {"Hyper-V host alone", {{B::HYPERV_ROOT, 2}}, L({{B::UNKNOWN, 0}})},
        {"QEMU and KVM", {{B::QEMU, 3}, {B::KVM, 1}}, L({{B::QEMU_KVM, 2}})},
        {"QEMU, KVM, KVM Hyper-V",
         {{B::QEMU, 1}, {B::KVM, 1}, {B::KVM_HYPERV, 1}},
         L({{B::QEMU_KVM, 2}, {B::QEMU_KVM_HYPERV, 2}})},
        {"VMware editions",
         {{B::VMWARE, 1}, {B::VMWARE_WORKSTATION, 1}, {B::VMWARE_HARD, 1}},
         L({{B::VMWARE_HARD, 2}})},
        {"Azure", {{B::AZURE_HYPERV, 5}, {B::HYPERV, 1}}, L({{B::AZURE_HYPERV, 2}})},
        // One source counts once, however often it votes: its first vote
        // decides the layer, the rest of the list follows the votes.
        {"one source's first vote decides",
         {{B::QEMU, 5}, {B::KVM, 3}, {B::VBOX, 3}},
         L({{B::QEMU_KVM, 2}, {B::VBOX, 3}})},
        {"a tie goes to the first vote, not the lower number",
         {{B::QEMU, 2}, {B::VBOX, 2}},
         L({{B::QEMU, 2}, {B::VBOX, 2}})},
        {"host dropped among others", {{B::HYPERV_ROOT, 4}, {B::DOCKER, 1}}, L({{B::DOCKER, 1}})},
        {"more votes first", {{B::VBOX, 1}, {B::DOCKER, 3}}, L({{B::DOCKER, 3}, {B::VBOX, 1}})},
    };
    for (const auto& c : cases) {
        votes_case v(c.votes);
        EXPECT_EQ(brands::brand_list(v.flags), c.expected) << c.what;
    }
}

TEST(BrandList, LongTiesStayInBrandOrderPastTheLayers) {
    std::vector<std::pair<B, int>> votes;
    for (int b = 16; b < 40; ++b) votes.push_back({static_cast<B>(b), 1});  // 24 pairs, no merges
    votes_case v(votes);
    const auto list = brands::brand_list(v.flags);
    ASSERT_EQ(list.size(), 24u);
    // One technique's votes, equal: each layer is its first vote of that
    // kind, innermost first (Hybrid Analysis, a sandbox; Parallels, a
    // hypervisor); the rest keep brand order.
    EXPECT_EQ(list[0].first, B::HYBRID);
    EXPECT_EQ(list[1].first, B::PARALLELS);
    for (std::size_t i = 3; i < list.size(); ++i) EXPECT_LT(list[i - 1].first, list[i].first);
}

TEST(Brand, TextsAndTypes) {
    {
        votes_case v({{B::QEMU, 3}, {B::KVM, 1}});
        EXPECT_EQ(brand(v.flags), "QEMU+KVM");
        EXPECT_EQ(type(v.flags), "Hypervisor (Type 1)");
        EXPECT_EQ(conclusion(v.flags), "Running inside a QEMU+KVM VM");
    }
    {
        // MULTIPLE joins the two merged brands with " or ", and as no single type fits both, the
        // type becomes Unknown.
        votes_case v({{B::QEMU, 1}, {B::KVM, 1}, {B::KVM_HYPERV, 1}}, true, {MULTIPLE});
        EXPECT_EQ(brand(v.flags), "QEMU+KVM or QEMU+KVM Hyper-V Enlightenment");
        EXPECT_EQ(type(v.flags), "Unknown");
        EXPECT_EQ(conclusion(v.flags), "Running inside a QEMU+KVM or QEMU+KVM Hyper-V Enlightenment VM");
    }
    {
        // With a single brand MULTIPLE has nothing to join, and the brand's own type comes back.
        votes_case v({{B::DOCKER, 1}}, true, {MULTIPLE});
        EXPECT_EQ(brand(v.flags), "Docker");
        EXPECT_EQ(type(v.flags), "Container");
    }
    {
        // The article follows the brand's first letter: "an OpenVZ" here, "a QEMU+KVM" above.
        votes_case v({{B::OPENVZ, 1}}, true);
        EXPECT_EQ(conclusion(v.flags), "Running inside an OpenVZ VM");
    }
    {
        votes_case v({}, false);
        EXPECT_EQ(brand(v.flags), "Unknown");
        EXPECT_EQ(type(v.flags), "Unknown");
        EXPECT_EQ(conclusion(v.flags), "Running on bare metal");
    }
    {
        // Detected without a vote.
        scripted_engine e;
        // DISK's points carry the verdict but name nobody, so brand() says "Unknown" while the
        // sentence has its own lower-case wording.
        e.set(DISK, true);
        const flagset f = core::arg_handler(DISK);
        EXPECT_EQ(brand(f), "Unknown");
        EXPECT_EQ(conclusion(f), "Running inside an unknown VM");
    }
    EXPECT_STREQ(brands::brand_enum_to_string(static_cast<B>(brand_count)), "Invalid");
    EXPECT_STREQ(brands::brand_type(static_cast<B>(200)), "Invalid");
}

TEST(Conclusion, HighThresholdNamesTheBrandButNotTheVerdict) {
    votes_case v({{B::VBOX, 1}}, true, {HIGH_THRESHOLD});  // 200 points
    EXPECT_EQ(brand(v.flags), "VirtualBox");
    // Without the option the same 50 + 150 points read as "Running inside"; the brand does not
    // depend on the threshold.
    EXPECT_EQ(conclusion(v.flags), "Running on bare metal");
}

TEST(Conclusion, DynamicOpenings) {
    // The rows sit on both sides of each change of wording, such as 20 and 21 or 149 and 150, so a
    // bound moved by one point fails here.
    const struct {
        int score;
        const char* opening;
    } cases[] = {{0, nullptr},         {20, "Very unlikely"},  {21, "Unlikely"},    {35, "Unlikely"},
                 {36, "Potentially"},  {49, "Potentially"},    {50, "Might be"},    {62, "Might be"},
                 {63, "Likely"},       {75, "Likely"},         {76, "Very likely"}, {99, "Very likely"},
                 {149, "Very likely"}, {150, "Running inside"}};
    for (const auto& c : cases) {
        scripted_engine e;
        // DMI_SCAN brings the OpenVZ vote with 1 point and DISK the rest: a score of 21 is 1 + 20.
        // At 0 neither detects, so the vote does not count either.
        e.set(DMI_SCAN, c.score > 0, {B::OPENVZ}, c.score > 0 ? 1 : 0);
        e.set(DISK, c.score > 1, {}, c.score > 1 ? c.score - 1 : 0);
        const flagset f = core::arg_handler(DMI_SCAN, DISK, DYNAMIC);
        const std::string expected =
            c.opening ? std::string(c.opening) + " an OpenVZ VM" : std::string("Running on bare metal");
        EXPECT_EQ(conclusion(f), expected) << c.score;
    }
}

TEST(Memo, SecondCallsRunNothingAndKeepLongSentences) {
    std::vector<std::pair<B, int>> votes;
    for (int b = 16; b < 70; ++b)
        if (b != static_cast<int>(B::HYPERV_ROOT)) votes.push_back({static_cast<B>(b), 1});
    votes_case v(votes, true, {MULTIPLE});
    const std::string first = conclusion(v.flags);
    ASSERT_GT(first.size(), 511u);
    EXPECT_EQ(conclusion(v.flags), first);  // kept whole, not cut at 511
    EXPECT_EQ(brand(v.flags), brand(v.flags));
    EXPECT_EQ(v.engine.runs(DMI_SCAN), 1);

    // The kept answer is given again without running a probe: what the
    // probe would say now goes unseen.
    const auto list = brands::brand_list(v.flags);
    v.engine.set(DMI_SCAN, true, {B::DOCKER});
    EXPECT_EQ(brands::brand_list(v.flags), list);
    EXPECT_EQ(v.engine.runs(DMI_SCAN), 0);  // the new script has not run
}

TEST(OneAnswer, BrandAndConclusionAgreeWhenCallsAlternate) {
    // The first run keeps both of DMI_SCAN's votes (VirtualBox wins the tie
    // by number); every later run replays only its last vote, VMware. Calls
    // that alternate between two option sets must still give, in each
    // answer, a brand, a type and a conclusion that name the same brand.
    votes_case v({{B::VBOX, 1}, {B::VMWARE, 1}});
    flagset multiple = v.flags;
    multiple.set(MULTIPLE);
    // The plain flags must come first. The first run holds two brands, and under MULTIPLE these
    // would give a joined text and the type Unknown, so the checks against the lead brand would
    // fail.
    for (const flagset& f : {v.flags, multiple, v.flags, multiple, v.flags}) {
        const result& r = compute(f);
        const brand_enum lead = r.brand_list.front().first;
        EXPECT_EQ(r.conclusion, std::string("Running inside a ") + r.brand + " VM");
        EXPECT_EQ(r.type, brands::brand_type(lead));
        EXPECT_EQ(brand(f), r.brand);
        EXPECT_EQ(conclusion(f), r.conclusion);
    }
    // VirtualBox led the first run with these very flags. VMware here shows that the calls with
    // MULTIPLE in between displaced that answer and made the engine score again.
    EXPECT_EQ(brand(v.flags), "VMware");
}
