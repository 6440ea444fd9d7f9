// What container runtimes and sandboxes leave for the processes inside:
// variables they set, files they write, the names of their cgroups and
// mounts, the identifiers of the kernel's own container patches, WSL's
// markers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

using probe::credit;
using text::contains;
using text::starts_with;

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
brand_enum runtime_brand(std::string_view value) {
    value = text::trim(value);
    for (const auto& r : runtime_names)
        if (value == r.name) return r.brand;
    return brand_enum::UNKNOWN;
}

// Whether a value that Corvit does not know reads as a runtime's name (a
// word of letters, digits and . _ -, as runtimes write them), and so still
// says that a runtime made the container: not garbage.
bool names_a_runtime(std::string_view value) {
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

// The value of `name` in an environ block (NUL-separated NAME=value
// entries), or nothing.
bool environ_value(std::string_view block, std::string_view name, std::string_view& value) {
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\0', start);
        if (end == std::string_view::npos) end = block.size();
        const std::string_view entry = block.substr(start, end - start);
        if (entry.size() > name.size() && starts_with(entry, name) && entry[name.size()] == '=') {
            value = entry.substr(name.size() + 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool is_set(const char* name) {
    const char* v = sys::current().env(name);
    return v && *v;
}

constexpr std::size_t id_length = 64;

// Whether `text` starts with a 64-digit lower-case hexadecimal identifier
// that ends there or is followed by one of `after` (an empty `after`: the
// identifier must end the text).
bool starts_with_id(std::string_view text, std::string_view after) {
    if (text.size() < id_length) return false;
    for (std::size_t i = 0; i < id_length; ++i)
        if (!text::is_lower_hex(text[i])) return false;
    const std::string_view rest = text.substr(id_length);
    return rest.empty() || (!after.empty() && starts_with(rest, after));
}

// The components of a slash-separated path, empty ones left out.
std::vector<std::string_view> components(std::string_view path) {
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

// The two paths of a mountinfo line: the root of the mount within its file
// system (field 4) and the mount point (field 5). Spaces in them are
// written as \040 by the kernel, so the fields split at spaces.
bool mount_paths(std::string_view line, std::string_view& root, std::string_view& point) {
    std::string_view fields[5];
    std::size_t at = 0;
    for (auto& f : fields) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end == at) return false;
        f = line.substr(at, end - at);
        at = end;
    }
    root = fields[3];
    point = fields[4];
    return true;
}

// A decimal number right after the colon of a /proc status line
// ("envID:\t101"), past spaces and tabs; 0 when there is none. Saturates.
std::uint64_t field_number(std::string_view line) {
    std::size_t i = line.find(':');
    if (i == std::string_view::npos) return 0;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::uint64_t n = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        const auto d = static_cast<std::uint64_t>(line[i] - '0');
        n = n > (UINT64_MAX - d) / 10 ? UINT64_MAX : n * 10 + d;
    }
    return n;
}

// The one line of a manager file, or an empty text.
std::string first_line(const char* machine_path) {
    constexpr std::size_t manager_limit = 256;
    const std::string bytes = files::read_regular(machine_path, manager_limit).bytes;
    return std::string(text::trim(std::string_view(bytes).substr(0, bytes.find('\n'))));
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
    const auto parts = components(path);
    std::vector<runtime_component> runtimes;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const std::string_view next = i + 1 < parts.size() ? parts[i + 1] : std::string_view();
        brand_enum b = brand_enum::UNKNOWN;
        std::string_view tail;  // where the container identifier starts, for the runtimes that give one
        if (starts_with(part, "libpod-") && starts_with_id(part.substr(7), ".")) {
            b = brand_enum::PODMAN;
            tail = part.substr(7);
        } else if (starts_with(part, "crio-") && starts_with_id(part.substr(5), ".")) {
            b = brand_enum::CRIO;
            tail = part.substr(5);
        } else if (starts_with(part, "cri-containerd-") && starts_with_id(part.substr(15), ".")) {
            b = brand_enum::CONTAINERD;
            tail = part.substr(15);
        } else if (starts_with(part, "docker-") && part.size() == 7 + id_length + 6 &&
                   starts_with_id(part.substr(7), ".scope")) {
            b = brand_enum::DOCKER;
            tail = part.substr(7);
        } else if (part == "docker" && starts_with_id(next, "")) {
            b = brand_enum::DOCKER;
            tail = next;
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
        // libpod-<id>.scope, crio-<id>, cri-containerd-<id>.scope, docker-<id>.scope, docker/<id>
        runtime_component c{
            b, {}, std::string(part) + (part == "docker" || part == "lxc" ? "/" + std::string(next) : "")};
        if (starts_with_id(tail, tail.size() > id_length ? "." : "")) c.id = std::string(tail.substr(0, id_length));
        runtimes.push_back(std::move(c));
        if (part == "docker" || part == "lxc") ++i;  // the next component was its name
    }
    if (found.runtimes.empty()) found.runtimes = std::move(runtimes);
}

// Votes for the runtime, then for the orchestrator: the merge rules join the two.
bool credit_runtime(brand_enum runtime, bool kubernetes) {
    if (runtime == brand_enum::UNKNOWN && !kubernetes) return false;
    if (runtime != brand_enum::UNKNOWN) credit(runtime);
    if (kubernetes) credit(brand_enum::KUBERNETES);
    return true;
}

}  // namespace

bool container_env() {
    const char* own_value = sys::current().env("container");
    const std::string own = own_value ? std::string(text::trim(own_value)) : std::string();
    // Unreadable unless pid 1 is ours; then the probe has only its own variable.
    std::string_view found;
    const std::string environ = files::read_proc_text("/proc/1/environ").bytes;
    const std::string first = environ_value(environ, "container", found) ? std::string(text::trim(found)) : "";
    // A runtime Corvit knows, the process's own variable first; then a value
    // it does not know, which still names a runtime of another kind.
    const auto give = [](const std::string& value, bool of_first_process) {
        if (of_first_process) core::record_kind(evidence_kind::first_process);
        const brand_enum b = runtime_brand(value);
        return credit(b == brand_enum::UNKNOWN ? brand_enum::CONTAINER_OTHER : b,
                      of_first_process ? "/proc/1/environ" : "container", "container=" + value);
    };
    if (runtime_brand(own) != brand_enum::UNKNOWN) return give(own, false);
    if (runtime_brand(first) != brand_enum::UNKNOWN) return give(first, true);
    if (names_a_runtime(own)) return give(own, false);
    if (names_a_runtime(first)) return give(first, true);
    return false;
}

bool container_manager() {
    const char* const manager_files[] = {"/run/host/container-manager", "/run/systemd/container"};
    std::string lines[2];
    for (std::size_t i = 0; i < 2; ++i) lines[i] = first_line(manager_files[i]);
    // A runtime Corvit knows in either file first, then another runtime's name.
    for (const bool known : {true, false}) {
        for (std::size_t i = 0; i < 2; ++i) {
            const brand_enum b = runtime_brand(lines[i]);
            if (known ? b == brand_enum::UNKNOWN : !names_a_runtime(lines[i])) continue;
            techniques::mark_if_stale();
            return credit(b == brand_enum::UNKNOWN ? brand_enum::CONTAINER_OTHER : b, manager_files[i], lines[i]);
        }
    }
    return false;
}

bool containerenv() {
    // Empty, or key=value lines: engine="podman-…", name=, id=, image=…
    constexpr std::size_t containerenv_limit = 64 << 10;
    const files::contents c = files::read_regular("/run/.containerenv", containerenv_limit);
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
        if (starts_with(line, "id=\"") && line.size() == 4 + id_length + 1 && starts_with_id(line.substr(4), "\""))
            probe::saw_container(std::string(line.substr(4, id_length)));
        return true;
    });
    return podman && credit(brand_enum::PODMAN, "/run/.containerenv", seen);
}

bool flatpak_info() {
    if (files::open_regular("/.flatpak-info").state != files::status::ok) return false;
    techniques::mark_if_stale();
    return credit(brand_enum::FLATPAK, "/.flatpak-info", "present");
}

bool snap_env() {
    return is_set("SNAP") && is_set("SNAP_NAME") &&
           credit(brand_enum::SNAP, "SNAP, SNAP_NAME", "SNAP_NAME=" + std::string(sys::current().env("SNAP_NAME")));
}

bool firejail_mounts() {
    // A mask is firejail's read-only file or directory bound over a path.
    // On the host, firejail's own /run/firejail holds the masks themselves
    // (and, after a sandbox, mounts of them there): those do not count.
    const std::string mounts = files::read_proc_text("/proc/self/mountinfo").bytes;
    bool masked = false;
    std::string seen;
    text::for_each_line(mounts, [&](std::string_view line) {
        std::string_view root, point;
        if (!mount_paths(line, root, point)) return true;
        const bool mask =
            text::ends_with(root, "/firejail/firejail.ro.dir") || text::ends_with(root, "/firejail/firejail.ro.file");
        masked = mask && !starts_with(point, "/run/firejail/");
        if (masked) seen = std::string(root) + " over " + std::string(point);
        return !masked;
    });
    return masked && credit(brand_enum::FIREJAIL, "/proc/self/mountinfo", seen);
}

bool bwrap_init() {
    constexpr std::size_t comm_limit = 64;
    const std::string comm = files::read_regular("/proc/1/comm", comm_limit).bytes;
    if (text::trim(comm) != "bwrap") return false;
    // Flatpak runs its sandboxes through bubblewrap too; its marks name it.
    if (util::exists("/.flatpak-info") || first_line("/run/host/container-manager") == "flatpak") return false;
    return credit(brand_enum::BUBBLEWRAP, "/proc/1/comm", "bwrap");
}

bool apptainer() {
    if (util::is_directory("/.singularity.d")) return credit(brand_enum::APPTAINER, "/.singularity.d", "present");
    for (const char* name : {"APPTAINER_CONTAINER", "SINGULARITY_CONTAINER"}) {
        if (!is_set(name)) continue;
        core::record_kind(evidence_kind::own_environment);
        return credit(brand_enum::APPTAINER, name, "set");
    }
    return false;
}

bool cgroup_runtime() {
    cgroup_findings found;
    std::string source;
    for (const char* file : {"/proc/self/cgroup", "/proc/1/cgroup"}) {
        const bool before = !found.runtimes.empty() || found.kubernetes;
        const std::string cgroups = files::read_proc_text(file).bytes;
        text::for_each_line(cgroups, [&](std::string_view line) {
            // hierarchy-id:controllers:path
            const std::size_t first = line.find(':');
            const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
            if (second != std::string_view::npos) read_cgroup_path(line.substr(second + 1), found);
            return true;
        });
        if (!before && (!found.runtimes.empty() || found.kubernetes)) source = file;
    }
    if (found.runtimes.empty() && !found.kubernetes) return false;
    std::string seen;
    for (const runtime_component& c : found.runtimes) seen += (seen.empty() ? "" : ", ") + c.seen;
    if (found.kubernetes) seen += (seen.empty() ? "" : ", ") + found.kubepods;
    probe::saw(source, seen);
    if (found.runtimes.empty()) return credit_runtime(brand_enum::UNKNOWN, true);
    // The innermost runtime's container is the process's; the others are around it.
    const runtime_component& inner = found.runtimes.back();
    if (!inner.id.empty()) probe::saw_container(inner.id);
    for (auto it = found.runtimes.rbegin() + 1; it != found.runtimes.rend(); ++it)
        core::record_outer_container(it->brand);
    return credit_runtime(inner.brand, found.kubernetes);
}

bool mountinfo_runtime() {
    const std::string mounts = files::read_proc_text("/proc/self/mountinfo").bytes;
    brand_enum runtime = brand_enum::UNKNOWN;
    bool kubernetes = false;
    std::string seen;
    text::for_each_line(mounts, [&](std::string_view line) {
        std::string_view root, point;
        if (!mount_paths(line, root, point)) return true;
        brand_enum b = brand_enum::UNKNOWN;
        const auto parts = components(root);
        const std::size_t n = parts.size();
        // Podman: <run root>/{overlay,vfs}-containers/<id>/userdata/…
        std::string_view id;
        for (std::size_t i = 0; i + 2 < n && b == brand_enum::UNKNOWN; ++i) {
            if ((parts[i] == "overlay-containers" || parts[i] == "vfs-containers") &&
                starts_with_id(parts[i + 1], "") && parts[i + 2] == "userdata") {
                b = brand_enum::PODMAN;
                id = parts[i + 1];
            }
        }
        // Docker: <data root>/containers/<id>/{hostname,hosts,resolv.conf}
        // bound over the same file of /etc. The data root's own path is not
        // looked at: mountinfo gives it within the file system that holds it.
        if (b == brand_enum::UNKNOWN && n >= 3 && parts[n - 3] == "containers" && starts_with_id(parts[n - 2], "") &&
            (parts[n - 1] == "hostname" || parts[n - 1] == "hosts" || parts[n - 1] == "resolv.conf") &&
            point.size() == 5 + parts[n - 1].size() && starts_with(point, "/etc/") &&
            text::ends_with(point, parts[n - 1])) {
            b = brand_enum::DOCKER;
            id = parts[n - 2];
        }
        // LXC: its boot id file over the kernel's.
        if (b == brand_enum::UNKNOWN && point == "/proc/sys/kernel/random/boot_id" && n > 0 &&
            parts[n - 1] == ".lxc-boot-id")
            b = brand_enum::LXC;
        // containerd: a task's files under /run/containerd/, seen from inside.
        if (b == brand_enum::UNKNOWN && contains(root, "/run/containerd/") && !contains(point, "/run/containerd/"))
            b = brand_enum::CONTAINERD;
        // The kubelet's pod directories, bound into a pod's containers.
        const bool pod = contains(root, "/kubelet/pods/") && !contains(point, "/kubelet/pods/");
        const auto note = [&seen, root, point] {
            seen += (seen.empty() ? "" : "; ") + std::string(root) + " over " + std::string(point);
        };
        if (pod && !kubernetes) note();
        kubernetes = kubernetes || pod;
        if (runtime == brand_enum::UNKNOWN && b != brand_enum::UNKNOWN) {
            runtime = b;
            if (!id.empty()) probe::saw_container(std::string(id));
            if (!pod) note();
        }
        return true;
    });
    probe::saw("/proc/self/mountinfo", seen);
    return credit_runtime(runtime, kubernetes);
}

bool kubernetes() {
    if (is_set("KUBERNETES_SERVICE_HOST")) return credit(brand_enum::KUBERNETES, "KUBERNETES_SERVICE_HOST", "set");
    const char* account = "/var/run/secrets/kubernetes.io/serviceaccount";
    if (!util::is_directory(account)) return false;
    core::record_kind(evidence_kind::root_file);
    return credit(brand_enum::KUBERNETES, account, "present");
}

bool kubernetes_pod() {
    // The kubelet binds the pod's service account token over this folder.
    const std::string mounts = files::read_proc_text("/proc/self/mountinfo").bytes;
    std::string token;
    text::for_each_line(mounts, [&token](std::string_view line) {
        std::string_view root, point;
        if (!mount_paths(line, root, point)) return true;
        if (point == "/var/run/secrets/kubernetes.io/serviceaccount" ||
            point == "/run/secrets/kubernetes.io/serviceaccount")
            token = std::string(point);
        return token.empty();
    });
    if (!token.empty()) {
        core::record_kind(evidence_kind::process_mounts);
        return credit(brand_enum::KUBERNETES, "/proc/self/mountinfo", "a mount over " + token);
    }
    // The pod's first process has the service's variables too.
    std::string_view value;
    if (environ_value(files::read_proc_text("/proc/1/environ").bytes, "KUBERNETES_SERVICE_HOST", value) &&
        !value.empty())
        return credit(brand_enum::KUBERNETES, "/proc/1/environ", "KUBERNETES_SERVICE_HOST set");
    // The kubelet writes the pod's hosts file.
    constexpr std::size_t hosts_limit = 64 << 10;
    const std::string hosts = files::read_regular("/etc/hosts", hosts_limit).bytes;
    if (!contains(hosts, "Kubernetes-managed hosts file")) return false;
    core::record_kind(evidence_kind::root_file);
    return credit(brand_enum::KUBERNETES, "/etc/hosts", "\"Kubernetes-managed hosts file\"");
}

bool init_name() {
    // The inits of runtimes that start their container's first process
    // under their own name.
    struct init {
        std::string_view name;
        brand_enum brand;
    };
    constexpr init inits[] = {{"firejail", brand_enum::FIREJAIL}, {"lxc-execute", brand_enum::LXC}};
    constexpr std::size_t comm_limit = 64;
    const std::string comm(text::trim(files::read_regular("/proc/1/comm", comm_limit).bytes));
    for (const init& i : inits)
        if (comm == i.name) return credit(i.brand, "/proc/1/comm", comm);
    return false;
}

namespace techniques {

bool root_markers_stale() {
    // The kernel's fixed numbers of its initial namespaces.
    constexpr const char* initial[][2] = {{"/proc/self/ns/pid", "pid:[4026531836]"},
                                          {"/proc/self/ns/uts", "uts:[4026531838]"},
                                          {"/proc/self/ns/ipc", "ipc:[4026531839]"}};
    for (const auto& ns : initial)
        if (files::link_target(ns[0]) != ns[1]) return false;
    // In the machine's own process namespace the kernel's thread starter is
    // PID 2, and PID 1 is the machine's init.
    if (first_line("/proc/2/comm") != "kthreadd") return false;
    const std::string init = first_line("/proc/1/comm");
    for (const std::string_view name : runtime_inits)
        if (init == name) return false;
    // A container that shares the machine's namespaces still has its
    // runtime's cgroup or mounts.
    return !techniques::ask(CGROUP_RUNTIME) && !techniques::ask(MOUNTINFO_RUNTIME) && !techniques::ask(FIREJAIL_MOUNTS);
}

void mark_if_stale() {
    if (root_markers_stale()) core::record_kind(evidence_kind::stale_root_file);
}

}  // namespace techniques

bool status_container_id() {
    // Lines that only the kernels patched for these containers write.
    const std::string status = files::read_proc_text("/proc/self/status").bytes;
    brand_enum found = brand_enum::UNKNOWN;
    std::string seen;
    text::for_each_line(status, [&](std::string_view line) {
        if (starts_with(line, "envID:") && field_number(line) != 0)
            found = brand_enum::OPENVZ;
        else if (starts_with(line, "VxID:") && field_number(line) != 0)
            found = brand_enum::LINUX_VSERVER;
        if (found != brand_enum::UNKNOWN) seen = std::string(line);
        return found == brand_enum::UNKNOWN;
    });
    return found != brand_enum::UNKNOWN && credit(found, "/proc/self/status", seen);
}

bool wsl_markers() {
    constexpr std::size_t release_limit = 511;
    const std::string release = files::read_regular("/proc/sys/kernel/osrelease", release_limit).bytes;
    // WSL 2 runs Microsoft's Linux kernel; WSL 1 has no Linux kernel and
    // names its own release, "<version>-Microsoft".
    const char* kernel = "/proc/sys/kernel/osrelease";
    const std::string named = probe::quoted(std::string(text::trim(release)));
    if (contains(release, "microsoft-standard-WSL2")) return credit(brand_enum::WSL2, kernel, named);
    if (contains(release, "Microsoft")) return credit(brand_enum::WSL1, kernel, named);
    // The other marks are WSL's in either version; with a kernel that does
    // not say Microsoft, it is WSL 2 with a custom kernel.
    for (const char* marker :
         {"/proc/sys/fs/binfmt_misc/WSLInterop", "/proc/sys/fs/binfmt_misc/WSLInterop-late", "/run/WSL"}) {
        if (!util::exists(marker)) continue;
        core::record_kind(evidence_kind::root_file);
        return credit(brand_enum::WSL2, marker, "present");
    }
    for (const char* name : {"WSL_DISTRO_NAME", "WSL_INTEROP"}) {
        if (!is_set(name)) continue;
        core::record_kind(evidence_kind::own_environment);
        return credit(brand_enum::WSL2, name, "set");
    }
    return false;
}

}  // namespace VM
