// The text helper, where it stands in for the C library: its case folding
// against tolower in the C locale, its decimal numbers against strtoll.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/text.hpp"

namespace {

using namespace std::string_literals;

// Byte-wise containment after tolower on both sides, at every position.
bool reference_nocase(const std::string& text, const std::string& part) {
    // Only the empty text needs the first test: without it an empty part would match at position
    // 0. A non-empty text does contain the empty part.
    if (text.empty() || part.size() > text.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        // The casts matter for bytes such as \xe4: where char is signed they are negative, and
        // tolower is undefined for negative values other than EOF.
        while (i < part.size() && std::tolower(static_cast<unsigned char>(text[at + i])) ==
                                      std::tolower(static_cast<unsigned char>(part[i])))
            ++i;
        if (i == part.size()) return true;
    }
    return false;
}

TEST(Text, CaseInsensitiveSearchAnswersAsTolowerDoes) {
    // "@" and "`", like "[" and "{", border the letter ranges and differ by 0x20, as a letter's
    // two cases do, so folding by that bit alone would wrongly match them. \xc4 and \xe4 differ
    // the same way but are no letters in the C locale. The s suffix keeps the bytes after an
    // embedded NUL.
    const std::vector<std::string> texts = {"",
                                            "Hypervisor detected: KVM",
                                            "HYPERVISOR DETECTED",
                                            "hypervisoR",
                                            "xx\0KVM"s,
                                            "\xc4\xe4 KVM\xff",
                                            "[    0.000000] DMI: QEMU Standard PC",
                                            "qemu",
                                            "QEM",
                                            "@[`{",
                                            "k"};
    const std::vector<std::string> needles = {
        "", "KVM", "kvm", "Hypervisor detected", "DMI: QEMU", "QEMU", "\xe4", "\xc4", "@", "`", "[", "{", "\0K"s};
    for (const auto& t : texts) {
        // Folded once per text and reused for all needles. The needles go in as they stand, so
        // contains_folded must cope with capitals in the part.
        const std::string folded = VM::text::folded(t);
        for (const auto& p : needles) {
            EXPECT_EQ(VM::text::contains_nocase(t, p), reference_nocase(t, p)) << t << " / " << p;
            EXPECT_EQ(VM::text::contains_folded(folded, p), reference_nocase(t, p)) << t << " / " << p;
        }
    }
}

// Texts of a few letters in both cases, and parts cut from them or made of
// the same letters, so that parts stand at the very start and end, overlap
// and nearly match: the search goes by the part's rarest byte, not its first.
TEST(Text, CaseInsensitiveSearchOverRandomTexts) {
    // A xorshift generator with a fixed seed, so a failing round comes back on every run. The
    // state must not be zero, or it would stay zero.
    std::uint32_t x = 0x9e3779b9;
    // Gives 0 to n - 1; n must not be zero, which is why the text is checked for being empty
    // before a cut is made.
    const auto next = [&x](std::uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % n;
    };
    const std::string alphabet = "aAzZqQe :";
    for (int round = 0; round < 20000; ++round) {
        std::string t(next(24), ' ');
        for (char& c : t) c = alphabet[next(static_cast<std::uint32_t>(alphabet.size()))];
        std::string p;
        if (!t.empty() && next(2) == 0) {
            const std::size_t from = next(static_cast<std::uint32_t>(t.size()));
            // The cut is never empty and never runs past the end: with 10 characters and from = 7,
            // next(3) gives 0 to 2 and the length is 1 to 3.
            p = t.substr(from, 1 + next(static_cast<std::uint32_t>(t.size() - from)));
            // For a letter this flips the case, 'a' (0x61) to 'A' (0x41), and the part must still
            // be found. A space turns into NUL and ':' into 0x1a, neither of which is in the
            // alphabet, so those parts must not be found.
            if (next(3) == 0) p[next(static_cast<std::uint32_t>(p.size()))] ^= 0x20;  // the other case
        } else {
            // One to five characters, so the part can be longer than the text, which must answer
            // false.
            p.assign(1 + next(5), ' ');
            for (char& c : p) c = alphabet[next(static_cast<std::uint32_t>(alphabet.size()))];
        }
        const bool expected = reference_nocase(t, p);
        EXPECT_EQ(VM::text::contains_nocase(t, p), expected) << t << " / " << p;
        EXPECT_EQ(VM::text::contains_folded(VM::text::folded(t), p), expected) << t << " / " << p;
    }
}

TEST(Text, LeadingIntAnswersAsStrtoll) {
    // The literal "1\0" "2" is split because \02 would be read as one octal escape. strtoll stops
    // at that NUL, so the answer is 1.
    const std::vector<std::string> texts = {"1",
                                            " 1\n",
                                            "+1",
                                            "-1",
                                            "01",
                                            "1abc",
                                            "",
                                            "x1",
                                            "-",
                                            "+",
                                            " \t\v\f\r\n7",
                                            "2147483647",
                                            "2147483648",
                                            "-2147483648",
                                            "-2147483649",
                                            "99999999999999999999999",
                                            "1\0"
                                            "2"s,
                                            "  ",
                                            "4 cores"};
    for (const auto& t : texts) {
        // strtoll sets errno on overflow but does not clear it on success, so the ERANGE of the
        // 23-digit row would otherwise spoil the rows after it.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(t.c_str(), &end, 10);
        // True when digits were read and the value fits an int: 2147483648 fits a long long yet
        // must be refused, while -2147483648 is accepted.
        const bool expected = end != t.c_str() && errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
        // A value that no row produces, so the check below shows that a refused text leaves the
        // output untouched.
        int got = -12345;
        EXPECT_EQ(VM::text::leading_int(t, got), expected) << t;
        EXPECT_EQ(got, expected ? static_cast<int>(v) : -12345) << t;
    }
}

TEST(Text, LeadingHexTrimAndLines) {
    // max is the highest value accepted. 0x10000 over 0xFFFF gives 0, neither cut off nor clamped,
    // while 0xffffffff equals its limit and passes. Text without digits gives 0 too, and "0x12g4"
    // ends at the g with 0x12.
    struct {
        const char* text;
        std::uint64_t max, expected;
    } hex[] = {
        {"0x80ee\n", 0xFFFF, 0x80EE},
        {"  80EE", 0xFFFF, 0x80EE},
        {"0X1af4", 0xFFFF, 0x1AF4},
        {"0x10000", 0xFFFF, 0},
        {"zz", 0xFFFF, 0},
        {"0x", 0xFFFF, 0},
        {"0x12g4", 0xFFFF, 0x12},
        {"", 0xFFFF, 0},
        {"0xffffffff", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& h : hex) EXPECT_EQ(VM::text::leading_hex(h.text, h.max), h.expected) << h.text;

    EXPECT_EQ(VM::text::trim(" \t on\r\n"), "on");
    EXPECT_EQ(VM::text::trim("   "), "");
    EXPECT_EQ(VM::text::trim("a b"), "a b");

    std::vector<std::string> lines;
    // An empty line is passed on, and so is a last line without a newline.
    VM::text::for_each_line("a\n\nb\nlast", [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b", "last"}));
    lines.clear();
    // Returning false ends the walk, but only after that line was handed over: "stop" is recorded
    // and "c" is not.
    VM::text::for_each_line("a\nstop\nc\n", [&](std::string_view l) {
        lines.emplace_back(l);
        return l != "stop";
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "stop"}));
}

}  // namespace
