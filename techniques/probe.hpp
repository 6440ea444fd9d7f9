// What every probe shares: the vote that ends a probe which found its brand,
// and the guard that keeps anything a probe throws inside it.
#pragma once

#include "engine/vm.hpp"

namespace VM::probe {

// A vote for `brand`, written `return credit(brand);` where a probe has
// found what it looks for. Nothing is credited for brand_enum::UNKNOWN, yet
// the answer is still true.
inline bool credit(brand_enum brand) {
    core::add_brand_point(brand);
    return true;
}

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
