// The markers that container runtimes and sandboxes leave on the root file
// system (/.dockerenv, /run/.containerenv, /.flatpak-info, the manager
// files, /.singularity.d), looked at once per computation, the probes that
// read them, and the check that tells a marker left in an image from one
// of a container around the process.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/util.hpp"
#include "techniques/container_ids.hpp"
#include "techniques/probe.hpp"
#include "techniques/runtimes.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {

namespace sources {
namespace {

const char root_markers_key = 0;

// The one line of a manager file, or an empty text.
std::string manager_line(const char* machine_path) {
    constexpr std::size_t manager_limit = 256;
    const std::string bytes = files::read_regular(machine_path, manager_limit).bytes;
    return std::string(text::trim(std::string_view(bytes).substr(0, bytes.find('\n'))));
}

// Whether something is at a path that was just opened as a regular file:
// a file, or (when it did not open as one) whatever util::exists finds, a
// directory, say.
bool there(files::status opened, const char* machine_path) {
    return opened == files::status::ok || (opened == files::status::failed && util::exists(machine_path));
}

}  // namespace

std::shared_ptr<const root_files> root_markers() {
    return once_per_computation<root_files>(&root_markers_key, [](root_files& r) {
        r.dockerenv = util::exists("/.dockerenv");
        r.dockerinit = util::exists("/.dockerinit");
        // Empty, or key=value lines: engine="podman-…", name=, id=, image=…
        constexpr std::size_t containerenv_limit = 64 << 10;
        r.containerenv = files::read_regular("/run/.containerenv", containerenv_limit);
        r.containerenv_exists = there(r.containerenv.state, "/run/.containerenv");
        const files::status flatpak_info = files::open_regular("/.flatpak-info").state;
        r.flatpak_info_regular = flatpak_info == files::status::ok;
        r.flatpak_info_exists = there(flatpak_info, "/.flatpak-info");
        r.host_container_manager = manager_line("/run/host/container-manager");
        r.systemd_container = manager_line("/run/systemd/container");
        r.singularity_dir = util::is_directory("/.singularity.d");
    });
}

}  // namespace sources

using probe::credit;
using text::starts_with;

bool dockerenv() {
    const auto root = sources::root_markers();
    for (const auto& [there, marker] :
         {std::pair{root->dockerenv, "/.dockerenv"}, {root->dockerinit, "/.dockerinit"}}) {
        if (!there) continue;
        techniques::mark_if_stale();
        return credit(brand_enum::DOCKER, marker, "present");
    }
    return false;
}

bool podman_file() {
    if (!sources::root_markers()->containerenv_exists) return false;
    techniques::mark_if_stale();
    return credit(brand_enum::PODMAN, "/run/.containerenv", "present");
}

bool container_manager() {
    const auto root = sources::root_markers();
    const char* const manager_files[] = {"/run/host/container-manager", "/run/systemd/container"};
    const std::string* const lines[] = {&root->host_container_manager, &root->systemd_container};
    // A runtime Corvit knows in either file first, then another runtime's name.
    for (const bool known : {true, false}) {
        for (std::size_t i = 0; i < 2; ++i) {
            const brand_enum b = runtimes::runtime_brand(*lines[i]);
            if (known ? b == brand_enum::UNKNOWN : !runtimes::names_a_runtime(*lines[i])) continue;
            techniques::mark_if_stale();
            return credit(b == brand_enum::UNKNOWN ? brand_enum::CONTAINER_OTHER : b, manager_files[i], *lines[i]);
        }
    }
    return false;
}

bool containerenv() {
    const auto root = sources::root_markers();
    const files::contents& c = root->containerenv;
    if (!c.ok()) return false;
    techniques::mark_if_stale();
    if (text::trim(c.bytes).empty()) return credit(brand_enum::PODMAN, "/run/.containerenv", "empty");
    bool podman = false;
    std::string seen;
    text::for_each_line(c.bytes, [&](std::string_view line) {
        line = text::trim(line);
        const bool podmans = starts_with(line, "engine=\"podman-") || starts_with(line, "name=") ||
                             starts_with(line, "id=") || starts_with(line, "image=");
        if (podmans && !podman) seen = std::string(line);
        podman = podman || podmans;
        // id="<identifier>"
        if (starts_with(line, "id=\"") && line.size() == 4 + container_ids::id_length + 1 && line.back() == '"' &&
            container_ids::is_id(line.substr(4, container_ids::id_length)))
            probe::saw_container(std::string(line.substr(4, container_ids::id_length)));
        return true;
    });
    return podman && credit(brand_enum::PODMAN, "/run/.containerenv", seen);
}

bool flatpak_info() {
    if (!sources::root_markers()->flatpak_info_regular) return false;
    techniques::mark_if_stale();
    return credit(brand_enum::FLATPAK, "/.flatpak-info", "present");
}

bool apptainer() {
    if (sources::root_markers()->singularity_dir) return credit(brand_enum::APPTAINER, "/.singularity.d", "present");
    for (const char* name : {"APPTAINER_CONTAINER", "SINGULARITY_CONTAINER"}) {
        const char* v = sys::current().env(name);
        if (!v || !*v) continue;
        core::record_kind(evidence_kind::own_environment);
        return credit(brand_enum::APPTAINER, name, "set");
    }
    return false;
}

bool bluestacks() { return false; }

namespace techniques {

namespace {

const char stale_key = 0;

bool markers_stale_now() {
    // The kernel's fixed numbers of its initial namespaces.
    constexpr const char* initial[][2] = {{"/proc/self/ns/pid", "pid:[4026531836]"},
                                          {"/proc/self/ns/uts", "uts:[4026531838]"},
                                          {"/proc/self/ns/ipc", "ipc:[4026531839]"}};
    for (const auto& ns : initial)
        if (files::link_target(ns[0]) != ns[1]) return false;
    // In the machine's own process namespace the kernel's thread starter is
    // PID 2, and PID 1 is the machine's init.
    const auto names = sources::process_names_of_the_namespace();
    if (names->second != "kthreadd") return false;
    for (const std::string_view name : runtimes::runtime_inits)
        if (names->first == name) return false;
    // A container that shares the machine's namespaces still has its
    // runtime's cgroup or mounts.
    return !ask(CGROUP_RUNTIME) && !ask(MOUNTINFO_RUNTIME) && !ask(FIREJAIL_MOUNTS);
}

}  // namespace

bool root_markers_stale() {
    return *sources::once_per_computation<bool>(&stale_key, [](bool& stale) { stale = markers_stale_now(); });
}

void mark_if_stale() {
    if (root_markers_stale()) core::record_kind(evidence_kind::stale_root_file);
}

}  // namespace techniques

}  // namespace VM
