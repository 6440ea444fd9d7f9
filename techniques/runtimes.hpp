// What the container probes of several sources share: the names that
// runtimes give themselves (in the `container` variable, the manager files),
// the vote for a runtime and its orchestrator, and the components of a path.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/vm.hpp"
#include "support/text.hpp"
#include "techniques/probe.hpp"

namespace VM::runtimes {

// The values of the `container` variable (and of the manager files) that
// runtimes write, and the brand each names. Compared whole, after trimming.
struct runtime_name {
    std::string_view name;
    brand_enum brand;
};
constexpr runtime_name runtime_names[] = {
    {"podman", brand_enum::PODMAN},
    {"lxc", brand_enum::LXC},
    {"lxc-libvirt", brand_enum::LXC_LIBVIRT},
    {"systemd-nspawn", brand_enum::SYSTEMD_NSPAWN},
    {"flatpak", brand_enum::FLATPAK},
    {"firejail", brand_enum::FIREJAIL},
    {"docker", brand_enum::DOCKER},
    {"oci", brand_enum::OCI},
    {"rkt", brand_enum::RKT},
    {"crio", brand_enum::CRIO},
    // illumos sets it in its LX zones.
    {"zone", brand_enum::LX_ZONE},
};

// The brand a runtime's name stands for; UNKNOWN for any other text.
inline brand_enum runtime_brand(std::string_view value) {
    value = text::trim(value);
    for (const auto& r : runtime_names)
        if (value == r.name) return r.brand;
    return brand_enum::UNKNOWN;
}

// Whether a value that Corvit does not know reads as a runtime's name (a
// word of letters, digits and . _ -, as runtimes write them), and so still
// says that a runtime made the container: not garbage.
inline bool names_a_runtime(std::string_view value) {
    value = text::trim(value);
    if (value.empty() || value.size() > 64) return false;
    for (const char c : value)
        if (!(text::is_hex(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// The names under which runtimes' own inits run as PID 1 (/proc/1/comm).
constexpr std::string_view runtime_inits[] = {"bwrap",       "firejail",  "lxc-execute", "init.lxc",
                                              "docker-init", "catatonit", "tini"};

// Votes for the runtime, then for the orchestrator: the merge rules join the two.
inline bool credit_runtime(brand_enum runtime, bool kubernetes) {
    if (runtime == brand_enum::UNKNOWN && !kubernetes) return false;
    if (runtime != brand_enum::UNKNOWN) probe::credit(runtime);
    if (kubernetes) probe::credit(brand_enum::KUBERNETES);
    return true;
}

// The components of a slash-separated path, empty ones left out.
inline std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace VM::runtimes
