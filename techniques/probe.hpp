// What every probe shares: the vote that ends a probe which found its brand,
// the record of what it saw, and the guard that keeps anything a probe
// throws inside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/vm.hpp"

namespace VM::probe {

// What the probe read or ran and the part of it that counted, for the
// answer's evidence (see core::record_evidence). Never anything personal:
// no host or user name, no home directory, no full hardware address.
inline void saw(const std::string& source, const std::string& seen) { core::record_evidence(source, seen); }

// The identifier of the container that the probe found.
inline void saw_container(const std::string& id) { core::record_container_id(id); }

// A sign found, with what showed it: `return found(source, seen);`.
inline bool found(const std::string& source, const std::string& seen) {
    saw(source, seen);
    return true;
}

// A vote for `brand`, written `return credit(brand);` where a probe has
// found what it looks for. Nothing is credited for brand_enum::UNKNOWN, yet
// the answer is still true.
inline bool credit(brand_enum brand) {
    core::add_brand_point(brand);
    return true;
}

// A vote with what showed it.
inline bool credit(brand_enum brand, const std::string& source, const std::string& seen) {
    saw(source, seen);
    return credit(brand);
}

// A number as evidence writes it: 0x1F.
inline std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// A text in double quotes, as evidence shows what was read.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Runs a probe body. Anything it throws (an allocation that fails, a
// standard library error) means no sign was found.
template <typename Body>
bool guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return false;
    }
}

}  // namespace VM::probe
