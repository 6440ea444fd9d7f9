/*
 * Reduces each needle to one pair of adjacent bytes when the search is built, then scans a text
 * for those pairs and confirms each hit with a whole comparison. A pass carries its position, the
 * places found and the count of needles still missing from one call to the next, so more() can run
 * repeatedly on a growing text before end() covers the last places. Each call takes the text from
 * its beginning, not just the new bytes, since positions count from there. The search itself stays
 * unchanged during a pass and must outlive it.
 */
#include "support/needles.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/text.hpp"

namespace VM::text {

namespace {

// Letters compare with bit 5 set whatever their case; any other byte with
// it set as well, which lets a few more places through to the whole
// comparison and never fewer.
constexpr unsigned char loose(unsigned char c) { return static_cast<unsigned char>(c | 0x20); }

typedef unsigned char bytes16 __attribute__((vector_size(16)));

// The most distinct pairs that one pass compares, held in registers.
constexpr std::size_t max_pairs = 16;

// Goes through memcpy because `at` may have any alignment; sixteen bytes must be readable there.
bytes16 load(const char* at) {
    bytes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

bytes16 splat(unsigned char c) {
    bytes16 v;
    for (int i = 0; i < 16; ++i) v[i] = c;
    return v;
}

// The caller has already checked that `part` fits in the text at `at`.
bool matches(const char* at, std::string_view part, bool any_case) {
    if (!any_case) return std::memcmp(at, part.data(), part.size()) == 0;
    for (std::size_t i = 0; i < part.size(); ++i)
        if (ascii_lower(at[i]) != ascii_lower(part[i])) return false;
    return true;
}

}  // namespace

needle_search::needle_search(const std::vector<needle>& needles) {
    for (const needle& n : needles) {
        const std::string_view t = n.text;
        if (t.size() < 2) throw std::invalid_argument("needle_search: a needle of fewer than two bytes");
        std::size_t rarest = 0;
        for (std::size_t i = 1; i < t.size(); ++i)
            if (detail::rarity(ascii_lower(t[i])) > detail::rarity(ascii_lower(t[rarest]))) rarest = i;
        const auto rarity_at = [&t](std::size_t i) { return detail::rarity(ascii_lower(t[i])); };
        // The pair starts at the rarest byte, or one earlier when that byte is last or its left
        // neighbour is the rarer one. In "kvm" the rarest is v, and k is rarer than m, so the
        // offset is 0 and the pair is "kv".
        std::size_t offset = rarest;
        if (rarest + 1 >= t.size() || (rarest > 0 && rarity_at(rarest - 1) > rarity_at(rarest + 1)))
            offset = rarest > 0 ? rarest - 1 : 0;
        anchored a{n,
                   offset,
                   {loose(static_cast<unsigned char>(t[offset])),
                    loose(static_cast<unsigned char>(t.size() > 1 ? t[offset + 1] : 0))}};
        needles_.push_back(a);
        tail_ = std::max(tail_, t.size() - offset);
        const auto pair = static_cast<unsigned short>(a.pair[0] << 8 | a.pair[1]);
        // Needles that share a pair take one slot, so the limit counts distinct pairs, not
        // needles.
        if (std::find(pairs_.begin(), pairs_.end(), pair) == pairs_.end()) pairs_.push_back(pair);
        if (pairs_.size() > max_pairs) throw std::length_error("needle_search: more needles than it compares at once");
    }
}

std::vector<std::size_t> needle_search::first_places(std::string_view text) const {
    pass whole(*this);
    return whole.end(text);
}

needle_search::pass::pass(const needle_search& search)
    : search_(search), first_(search.needles_.size(), std::string_view::npos), left_(search.needles_.size()) {}

// With 100 bytes and a tail_ of 4 the last place looked at is 96, where the longest tail just
// fits. Going further would pass over a needle still cut off by the end of the text, and next_
// never goes back.
void needle_search::pass::more(std::string_view text) {
    // A needle whose pair stands at p ends by p + tail_.
    if (text.size() >= search_.tail_) look_until(text, text.size() - search_.tail_ + 1);
}

const std::vector<std::size_t>& needle_search::pass::end(std::string_view text) {
    // A shorter text holds no pair, and the subtraction would wrap on an empty one.
    if (text.size() >= 2) look_until(text, text.size() - 1);
    return first_;
}

// Looks at the pairs that stand at next_ up to `limit` (excluded).
void needle_search::pass::look_until(std::string_view text, std::size_t limit) {
    const char* const base = text.data();
    const std::size_t n = text.size();
    const std::vector<anchored>& needles = search_.needles_;
    std::size_t left = left_;
    // The needles whose pair stands at p.
    const auto look = [&](std::size_t p) {
        const unsigned char a = loose(static_cast<unsigned char>(base[p]));
        const unsigned char b = loose(static_cast<unsigned char>(base[p + 1]));
        for (std::size_t i = 0; i < needles.size(); ++i) {
            const anchored& x = needles[i];
            // Places come in ascending order, so a needle's first match is final and later ones
            // are skipped. The last test drops a pair too near the start for the bytes that
            // precede it in the needle.
            if (first_[i] != std::string_view::npos || x.pair[0] != a || x.pair[1] != b || p < x.offset) continue;
            const std::size_t start = p - x.offset;
            if (start + x.n.text.size() > n || !matches(base + start, x.n.text, x.n.any_case)) continue;
            first_[i] = start;
            --left;
        }
    };
    std::size_t p = next_;
    const std::size_t pairs = search_.pairs_.size();
    bytes16 firsts[max_pairs], seconds[max_pairs];
    for (std::size_t k = 0; k < pairs; ++k) {
        firsts[k] = splat(static_cast<unsigned char>(search_.pairs_[k] >> 8));
        seconds[k] = splat(static_cast<unsigned char>(search_.pairs_[k]));
    }
    const bytes16 bit5 = splat(0x20);
    // The pairs at p to p + 15 need the bytes up to p + 16.
    for (; left > 0 && p + 16 <= limit && p + 17 <= n; p += 16) {
        const bytes16 a = load(base + p) | bit5;
        const bytes16 b = load(base + p + 1) | bit5;
        bytes16 hit = splat(0);
        // A lane becomes all ones only where both bytes of the same pair match.
        for (std::size_t k = 0; k < pairs; ++k) hit |= reinterpret_cast<bytes16>((a == firsts[k]) & (b == seconds[k]));
        unsigned long long halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        if ((halves[0] | halves[1]) == 0) continue;
        for (std::size_t j = 0; j < 16; ++j)
            if (hit[j]) look(p + j);
    }
    // Takes the places left over when fewer than sixteen remain before the limit.
    for (; left > 0 && p < limit; ++p) look(p);
    next_ = std::max(next_, p);
    left_ = left;
}

}  // namespace VM::text
