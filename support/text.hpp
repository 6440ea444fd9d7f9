// Text that the probes search and parse: substrings with and without case,
// white space, trimming, numbers and lines. The texts are bytes (kernel
// files, tool output, firmware strings), not text in a locale: only ASCII
// letters fold, the same as the C locale's tolower. Nothing here throws
// except folded(), which allocates its copy.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Whether `folded_text` (already passed through fold) holds `part` without
// regard to case. Only the part is folded here, so one text serves many
// searches; an empty text holds nothing.
inline bool contains_folded(std::string_view folded_text, std::string_view part) {
    if (folded_text.empty() || part.size() > folded_text.size()) return false;
    if (part.empty()) return true;
    const char first = ascii_lower(part[0]);
    for (std::size_t at = folded_text.find(first);
         at != std::string_view::npos && at + part.size() <= folded_text.size(); at = folded_text.find(first, at + 1)) {
        std::size_t i = 1;
        while (i < part.size() && folded_text[at + i] == ascii_lower(part[i])) ++i;
        if (i == part.size()) return true;
    }
    return false;
}

// One search without regard to case; for many searches of one text, fold it
// once and use contains_folded.
inline bool contains_nocase(std::string_view text, std::string_view part) {
    return contains_folded(folded(text), part);
}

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
