// The one-pass search of many needles (support/needles.hpp) against a plain
// search of each needle: random texts over a small alphabet of both cases,
// with needles of either kind, searched whole and fed in pieces of every
// size, give the same first places.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/needles.hpp"
#include "support/text.hpp"

namespace {

using VM::text::needle_search;

// Where `part` first stands in `text`, the plain way.
std::size_t plain_first(const std::string& text, const std::string& part, bool any_case) {
    if (!any_case) return text.find(part);
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && VM::text::ascii_lower(text[at + i]) == VM::text::ascii_lower(part[i])) ++i;
        if (i == part.size()) return at;
    }
    return std::string::npos;
}

}  // namespace

TEST(NeedleSearch, SameFirstPlacesAsAPlainSearchWholeOrInPieces) {
    std::mt19937 random(20270101);
    const std::string alphabet = "abyzAQ: \n";
    const auto word = [&](std::size_t n) {
        std::string w;
        for (std::size_t i = 0; i < n; ++i) w += alphabet[random() % alphabet.size()];
        return w;
    };
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<std::string> texts;
        std::vector<needle_search::needle> needles;
        for (int k = 0; k < 1 + static_cast<int>(random() % 6); ++k) texts.push_back(word(2 + random() % 4));
        for (std::size_t k = 0; k < texts.size(); ++k) needles.push_back({texts[k], random() % 2 == 0});
        const std::string text = word(random() % 300);
        std::vector<std::size_t> expected;
        for (const auto& n : needles) expected.push_back(plain_first(text, std::string(n.text), n.any_case));
        const needle_search search(needles);
        EXPECT_EQ(search.first_places(text), expected) << "trial " << trial << " whole";
        const std::size_t piece = 1 + random() % 40;
        needle_search::pass pass(search);
        for (std::size_t at = piece; at < text.size(); at += piece) pass.more(text.substr(0, at));
        EXPECT_EQ(pass.end(text), expected) << "trial " << trial << " in pieces of " << piece;
    }
}

TEST(NeedleSearch, CaseAndTheEnds) {
    const needle_search search({{"Hypervisor detected", true}, {"Memory Encryption", false}, {"KVM", true}});
    const std::string log = "x HYPERVISOR DETECTED: kvm\nmemory encryption\nMemory Encryption";
    EXPECT_EQ(search.first_places(log), (std::vector<std::size_t>{2, 45, 23}));
    EXPECT_EQ(search.first_places(""), (std::vector<std::size_t>(3, std::string::npos)));
    EXPECT_EQ(search.first_places("kv"), (std::vector<std::size_t>(3, std::string::npos)));
    EXPECT_EQ(search.first_places("KVM"), (std::vector<std::size_t>{std::string::npos, std::string::npos, 0}));
    EXPECT_THROW(needle_search({{"K", true}}), std::invalid_argument);
}
