// Text that the probes search and parse: substrings with and without case,
// white space, trimming, numbers and lines. The texts are bytes (kernel
// files, tool output, firmware strings), not text in a locale: only ASCII
// letters fold, the same as the C locale's tolower. Nothing here throws
// except folded(), which allocates its copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace VM::text {

// The C locale's isspace: space, tab, newline, vertical tab, form feed, carriage return.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

inline bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Hexadecimal digits: lower case only (as the kernel and container runtimes
// write identifiers), or of either case.
constexpr bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
constexpr bool is_hex(char c) { return is_lower_hex(ascii_lower(c)); }

// The text with A-Z folded to a-z, in place or as a copy.
inline void fold(std::string& text) {
    for (char& c : text) c = ascii_lower(c);
}
inline std::string folded(std::string_view text) {
    std::string out(text);
    fold(out);
    return out;
}

namespace detail {

// Bytes of the searched texts from the most to the least common, as they
// came in a kernel log of 32 KiB folded (letters, digits, space and the
// punctuation of its lines); any byte not listed is rarer than them all.
constexpr std::string_view common_bytes = " 0etoinsraclpdum.f[]1b4g26:537h8xw9k-v_,y=()/z'q#j";

constexpr std::size_t rarity(char c) {
    const std::size_t at = common_bytes.find(c);
    return at == std::string_view::npos ? common_bytes.size() : at;
}

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `text` holds `part` without regard to case. The search goes from
// one place of the part's rarest byte to the next (memchr) and compares the
// part there: in a log, far fewer places than those of its first byte.
// With `both_cases`, a letter is looked for as either case; without, only
// as the small letter (the text is folded). The text is not copied.
inline bool search(std::string_view text, std::string_view part, bool both_cases) {
    if (text.empty() || part.size() > text.size()) return false;
    if (part.empty()) return true;
    std::size_t key = 0;  // where the rarest byte stands in the part
    for (std::size_t i = 1; i < part.size(); ++i)
        if (rarity(ascii_lower(part[i])) > rarity(ascii_lower(part[key]))) key = i;
    const char small = ascii_lower(part[key]);
    const char capital = both_cases ? ascii_upper(small) : small;
    const char* const base = text.data();
    // The part can start at 0 to size - part.size(), so its rarest byte
    // stands in [key, end).
    const std::size_t end = text.size() - part.size() + key + 1;
    constexpr std::size_t none = std::string_view::npos;
    const auto next = [&](char c, std::size_t from) -> std::size_t {
        if (from >= end) return none;
        const void* hit = std::memchr(base + from, c, end - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : none;
    };
    std::size_t at_small = next(small, key);
    std::size_t at_capital = capital != small ? next(capital, key) : none;
    for (;;) {
        const std::size_t at = at_small < at_capital ? at_small : at_capital;
        if (at == none) return false;
        const std::size_t start = at - key;
        std::size_t i = 0;
        while (i < part.size() && ascii_lower(base[start + i]) == ascii_lower(part[i])) ++i;
        if (i == part.size()) return true;
        if (at == at_small) {
            at_small = next(small, at + 1);
        } else {
            at_capital = next(capital, at + 1);
        }
    }
}

}  // namespace detail

// Whether `folded_text` (already passed through fold) holds `part` without
// regard to case. Only the part is folded here, so one folded text serves
// many searches; an empty text holds nothing.
inline bool contains_folded(std::string_view folded_text, std::string_view part) {
    return detail::search(folded_text, part, false);
}

// The same search in a text of either case, with no copy; for many
// searches of one small text, folding it once and using contains_folded
// looks for fewer bytes.
inline bool contains_nocase(std::string_view text, std::string_view part) { return detail::search(text, part, true); }

// The text without white space at either end.
constexpr std::string_view trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// A decimal number at the start of the text, as strtoll reads it in the C
// locale: leading white space, an optional sign, digits ("8", " -3",
// "8 cores"). False when there are no digits or the number does not fit an
// int; `out` is then left alone.
inline bool leading_int(std::string_view text, int& out) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The magnitude is bounded by that of INT_MIN; one more digit past it fails.
    constexpr long long bound = -static_cast<long long>(std::numeric_limits<int>::min());
    long long v = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        if (v <= bound) v = v * 10 + (text[i] - '0');
    }
    if (!digits) return false;
    if (negative) v = -v;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(v);
    return true;
}

// A hexadecimal number at the start of the text, as the kernel writes one
// ("0x80ee\n"): leading white space, an optional 0x or 0X, digits up to the
// first other character. 0 when there are no digits or the value exceeds `max`.
inline std::uint64_t leading_hex(std::string_view text, std::uint64_t max) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = ascii_lower(text[i]);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            break;
        v = v * 16 + static_cast<std::uint64_t>(d);
        if (v > max) return 0;
    }
    return v;
}

// Calls `line(std::string_view)` for each line of the text, without its
// newline, until it returns false. A last line without a newline counts;
// nothing follows a final newline.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& line) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (!line(text.substr(start, end - start))) return;
        start = end + 1;
    }
}

}  // namespace VM::text
