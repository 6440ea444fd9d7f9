// What a container's identifier is, wherever a probe finds one (a cgroup
// path, a runtime's mount, Podman's marker file): 64 lower-case hexadecimal
// digits, as Docker, Podman, containerd and CRI-O name their containers,
// that are no part of a longer run of such digits and end the component of
// the path that holds them or come before a '.' ("libpod-<id>.scope").
// Where in a component a runtime puts it ("crio-<id>", "docker-<id>.scope")
// is that runtime's form, which the probe that knows it checks.
#pragma once

#include <cstddef>
#include <string_view>

#include "support/text.hpp"

namespace VM::container_ids {

constexpr std::size_t id_length = 64;

// Where the first identifier in one component of a path starts; npos when
// there is none.
inline std::size_t find(std::string_view component) {
    std::size_t i = 0;
    while (i < component.size()) {
        if (!text::is_lower_hex(component[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < component.size() && text::is_lower_hex(component[end])) ++end;
        if (end - i == id_length && (end == component.size() || component[end] == '.')) return i;
        i = end;
    }
    return std::string_view::npos;
}

// Whether the whole text is an identifier (a component that is nothing but one).
inline bool is_id(std::string_view text) { return text.size() == id_length && find(text) == 0; }

// Whether `component` is `prefix` followed by an identifier, then its end or
// a '.'.
inline bool follows(std::string_view component, std::string_view prefix) {
    return component.size() >= prefix.size() + id_length && text::starts_with(component, prefix) &&
           find(component.substr(prefix.size())) == 0;
}

}  // namespace VM::container_ids
