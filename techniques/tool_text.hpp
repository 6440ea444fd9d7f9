// Small pieces shared by the probes that read kernel and firmware text: the
// guard that keeps every failure inside a probe, substring tests, and the
// choice of the system tool (dmidecode, dmesg) whose output they search.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/machine.hpp"
#include "support/util.hpp"

namespace VM::probe_text {

// The ceiling for any text a probe collects by itself (the kernel log), the
// same 16 MiB as the file helpers. The real texts are far smaller; the bound
// only keeps a misbehaving device from growing memory, or the read, without
// end.
constexpr std::size_t text_limit = util::max_read_bytes;

// Runs a probe body and turns anything it throws (allocation failure, a
// standard library error) into a plain "no sign found".
template <typename Body>
bool guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return false;
    }
}

inline bool contains(const std::string& text, const char* needle) {
    return text.find(needle) != std::string::npos;
}

// Byte-wise containment after the C library's tolower on both sides; an
// empty text contains nothing.
inline bool contains_nocase(const std::string& text, const char* needle) {
    const std::size_t n = std::strlen(needle);
    if (text.empty() || n > text.size()) return false;
    const auto fold = [](char c) {
        return std::tolower(static_cast<unsigned char>(c));
    };
    for (std::size_t at = 0; at + n <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < n && fold(text[at + i]) == fold(needle[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

// The first of the tool paths that this process may execute, or null.
template <std::size_t N>
const char* first_executable(const char* const (&paths)[N]) {
    for (const char* p : paths) {
        if (util::is_executable(p)) return p;
    }
    return nullptr;
}

}  // namespace VM::probe_text
