// The process's cgroups (/proc/self/cgroup) and PID 1's (/proc/1/cgroup),
// each read and parsed once per computation, and the probes that read
// them: the names that runtimes give their containers' cgroups, the
// identifiers in them, and a cgroup namespace's own root (not the kernel's
// initial namespace, whose root looks the same).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "techniques/container_ids.hpp"
#include "techniques/probe.hpp"
#include "techniques/runtimes.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {

namespace sources {
namespace {

const char own_cgroups_key = 0;
const char first_process_cgroups_key = 0;

void parse_cgroups(const char* machine_path, cgroup_file& f) {
    f.text = files::read_proc_text(machine_path).bytes;
    text::for_each_line(f.text, [&f](std::string_view line) {
        cgroup_line l{line, false, {}};
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second != std::string_view::npos) {
            l.has_path = true;
            l.path = line.substr(second + 1);
            l.path = l.path.substr(0, l.path.find('\0'));
        }
        f.lines.push_back(l);
        return true;
    });
}

}  // namespace

std::shared_ptr<const cgroup_file> own_cgroups() {
    return once_per_computation<cgroup_file>(&own_cgroups_key,
                                             [](cgroup_file& f) { parse_cgroups("/proc/self/cgroup", f); });
}

std::shared_ptr<const cgroup_file> first_process_cgroups() {
    return once_per_computation<cgroup_file>(&first_process_cgroups_key,
                                             [](cgroup_file& f) { parse_cgroups("/proc/1/cgroup", f); });
}

}  // namespace sources

namespace {

using probe::credit;
using text::contains;
using text::starts_with;

// A container identifier in a cgroup path, with the component that holds it.
struct path_id {
    std::string_view component;
    std::size_t at;  // where the identifier starts in the component
    std::string_view id() const { return component.substr(at, container_ids::id_length); }
    std::string_view before() const { return component.substr(0, at); }
};

std::vector<path_id> ids_in(std::string_view path) {
    std::vector<path_id> ids;
    for (const std::string_view c : runtimes::components(path)) {
        const std::size_t at = container_ids::find(c);
        if (at != std::string_view::npos) ids.push_back({c, at});
    }
    return ids;
}

// The runtime that an identifier's prefix names: Podman, CRI-O and
// containerd call their cgroups <runtime>-<id>; any other identifier is
// taken for Docker's.
brand_enum container_id_brand(const path_id& id) {
    const std::string_view before = id.before();
    if (text::ends_with(before, "cri-containerd-")) return brand_enum::CONTAINERD;
    if (text::ends_with(before, "libpod-")) return brand_enum::PODMAN;
    if (text::ends_with(before, "crio-")) return brand_enum::CRIO;
    return brand_enum::DOCKER;
}

// What the cgroup path of one line names, given as votes to `found`.
// Podman, CRI-O and containerd name their scopes `<runtime>-<id>`, Docker
// `docker-<id>.scope` under systemd or `/docker/<id>` with its own driver;
// LXC puts a container in `lxc.payload.<name>` (`/lxc/<name>` before 4.0);
// the kubelet makes `kubepods`; snapd puts an application in
// `snap.<name>.<app>…`. A runtime inside another's container leaves both,
// the outer one first (`/libpod_parent/libpod-<id>/docker/<id>`): the
// innermost names the container the process is in.
struct runtime_component {
    brand_enum brand;
    std::string id;    // the container's identifier, where the path gives one
    std::string seen;  // the component that names it
};

struct cgroup_findings {
    std::vector<runtime_component> runtimes;  // of the first line that names any, outermost first
    bool kubernetes = false;
    std::string kubepods;  // the component that names the kubelet
};

void read_cgroup_path(std::string_view path, cgroup_findings& found) {
    const auto parts = runtimes::components(path);
    std::vector<runtime_component> runtimes;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const std::string_view next = i + 1 < parts.size() ? parts[i + 1] : std::string_view();
        brand_enum b = brand_enum::UNKNOWN;
        std::string_view id;
        const auto named = [&](std::string_view prefix) {
            if (!container_ids::follows(part, prefix)) return false;
            id = part.substr(prefix.size(), container_ids::id_length);
            return true;
        };
        if (named("libpod-"))
            b = brand_enum::PODMAN;
        else if (named("crio-"))
            b = brand_enum::CRIO;
        else if (named("cri-containerd-"))
            b = brand_enum::CONTAINERD;
        else if (part.size() == 7 + container_ids::id_length + 6 && text::ends_with(part, ".scope") && named("docker-"))
            b = brand_enum::DOCKER;
        else if (part == "docker" && container_ids::is_id(next)) {
            b = brand_enum::DOCKER;
            id = next;
        } else if (starts_with(part, "lxc.payload.") && part.size() > 12)
            b = brand_enum::LXC;
        else if (part == "lxc" && !next.empty())
            b = brand_enum::LXC;
        else if (starts_with(part, "snap.")) {
            const std::size_t dot = part.find('.', 5);
            if (dot != std::string_view::npos && dot > 5) b = brand_enum::SNAP;
        }
        if (starts_with(part, "kubepods") && !found.kubernetes) {
            found.kubernetes = true;
            found.kubepods = std::string(part);
        }
        if (b == brand_enum::UNKNOWN) continue;
        runtimes.push_back({b, std::string(id),
                            std::string(part) + (part == "docker" || part == "lxc" ? "/" + std::string(next) : "")});
        if (part == "docker" || part == "lxc") ++i;  // the next component was its name
    }
    if (found.runtimes.empty()) found.runtimes = std::move(runtimes);
}

}  // namespace

bool cgroup() {
    const auto cgroups = sources::own_cgroups();
    if (cgroups->text.empty()) return false;
    const char* source = "/proc/self/cgroup";
    const auto trimmed = [](std::string_view line) { return std::string(text::trim(line)); };
    // The container's identifier, wherever a path shows one: the last of
    // the first line that has one (a runtime's container inside another's
    // comes after it).
    const sources::cgroup_line* id_line = nullptr;
    std::vector<path_id> ids;
    for (const sources::cgroup_line& l : cgroups->lines) {
        if (!l.has_path) continue;
        ids = ids_in(l.path);
        if (!ids.empty()) {
            id_line = &l;
            break;
        }
    }
    if (id_line) probe::saw_container(std::string(ids.back().id()));
    for (const char* word : {"docker", "containerd"})
        for (const sources::cgroup_line& l : cgroups->lines)
            if (contains(l.text, word))
                return credit(std::string_view(word) == "docker" ? brand_enum::DOCKER : brand_enum::CONTAINERD, source,
                              trimmed(l.text));
    if (id_line) return credit(container_id_brand(ids.front()), source, trimmed(id_line->text));
    // A cgroup namespace shows its own root as the whole hierarchy; so does
    // the kernel's initial namespace, where a machine without a cgroup
    // manager keeps its processes in the root cgroup. That one has a fixed
    // number (PROC_CGROUP_INIT_INO); where the link cannot be read, the
    // root counts.
    for (const sources::cgroup_line& l : cgroups->lines) {
        std::string_view line = l.text;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        if (line != "0::/") continue;
        if (files::link_target("/proc/self/ns/cgroup") == "cgroup:[4026531835]") return false;
        return probe::found(source, "0::/, the root of a cgroup namespace of its own");
    }
    return false;
}

bool cgroup_runtime() {
    cgroup_findings found;
    std::string source;
    const std::shared_ptr<const sources::cgroup_file> files[] = {sources::own_cgroups(),
                                                                 sources::first_process_cgroups()};
    const char* const paths[] = {"/proc/self/cgroup", "/proc/1/cgroup"};
    for (std::size_t f = 0; f < 2; ++f) {
        const bool before = !found.runtimes.empty() || found.kubernetes;
        for (const sources::cgroup_line& l : files[f]->lines)
            if (l.has_path) read_cgroup_path(l.path, found);
        if (!before && (!found.runtimes.empty() || found.kubernetes)) source = paths[f];
    }
    if (found.runtimes.empty() && !found.kubernetes) return false;
    std::string seen;
    for (const runtime_component& c : found.runtimes) seen += (seen.empty() ? "" : ", ") + c.seen;
    if (found.kubernetes) seen += (seen.empty() ? "" : ", ") + found.kubepods;
    probe::saw(source, seen);
    if (found.runtimes.empty()) return runtimes::credit_runtime(brand_enum::UNKNOWN, true);
    // The innermost runtime's container is the process's; the others are around it.
    const runtime_component& inner = found.runtimes.back();
    if (!inner.id.empty()) probe::saw_container(inner.id);
    for (auto it = found.runtimes.rbegin() + 1; it != found.runtimes.rend(); ++it)
        core::record_outer_container(it->brand);
    return runtimes::credit_runtime(inner.brand, found.kubernetes);
}

}  // namespace VM
