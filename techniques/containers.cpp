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
};

// The brand a runtime's name stands for; UNKNOWN for any other text.
brand_enum runtime_brand(std::string_view value) {
    value = text::trim(value);
    for (const auto& r : runtime_names)
        if (value == r.name) return r.brand;
    return brand_enum::UNKNOWN;
}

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
// `snap.<name>.<app>…`.
struct cgroup_findings {
    brand_enum runtime = brand_enum::UNKNOWN;
    bool kubernetes = false;
    std::string seen;  // the components that named them
    std::string id;    // the runtime's container identifier, where the path gives one
};

void read_cgroup_path(std::string_view path, cgroup_findings& found) {
    const auto parts = components(path);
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
            found.seen += (found.seen.empty() ? "" : ", ") + std::string(part);
        }
        if (b != brand_enum::UNKNOWN && found.runtime == brand_enum::UNKNOWN) {
            found.runtime = b;
            // libpod-<id>.scope, crio-<id>, cri-containerd-<id>.scope, docker-<id>.scope, docker/<id>
            if (starts_with_id(tail, tail.size() > id_length ? "." : ""))
                found.id = std::string(tail.substr(0, id_length));
            found.seen += (found.seen.empty() ? "" : ", ") + std::string(part) +
                          (part == "docker" || part == "lxc" ? "/" + std::string(next) : "");
        }
    }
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
    const char* own = sys::current().env("container");
    if (own) {
        const brand_enum b = runtime_brand(own);
        if (b != brand_enum::UNKNOWN) return credit(b, "container", "container=" + std::string(text::trim(own)));
    }
    // Unreadable unless pid 1 is ours; then the probe has only its own variable.
    const std::string environ = files::read_proc_text("/proc/1/environ").bytes;
    std::string_view value;
    if (!environ_value(environ, "container", value)) return false;
    const brand_enum b = runtime_brand(value);
    return b != brand_enum::UNKNOWN && credit(b, "/proc/1/environ", "container=" + std::string(text::trim(value)));
}

bool container_manager() {
    for (const char* file : {"/run/host/container-manager", "/run/systemd/container"}) {
        const std::string line = first_line(file);
        const brand_enum b = runtime_brand(line);
        if (b != brand_enum::UNKNOWN) return credit(b, file, line);
    }
    return false;
}

bool containerenv() {
    // Empty, or key=value lines: engine="podman-…", name=, id=, image=…
    constexpr std::size_t containerenv_limit = 64 << 10;
    const files::contents c = files::read_regular("/run/.containerenv", containerenv_limit);
    if (!c.ok()) return false;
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
    return files::open_regular("/.flatpak-info").state == files::status::ok &&
           credit(brand_enum::FLATPAK, "/.flatpak-info", "present");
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
    for (const char* name : {"APPTAINER_CONTAINER", "SINGULARITY_CONTAINER"})
        if (is_set(name)) return credit(brand_enum::APPTAINER, name, "set");
    return false;
}

bool cgroup_runtime() {
    cgroup_findings found;
    std::string source;
    for (const char* file : {"/proc/self/cgroup", "/proc/1/cgroup"}) {
        const bool before = found.runtime != brand_enum::UNKNOWN || found.kubernetes;
        const std::string cgroups = files::read_proc_text(file).bytes;
        text::for_each_line(cgroups, [&](std::string_view line) {
            // hierarchy-id:controllers:path
            const std::size_t first = line.find(':');
            const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
            if (second != std::string_view::npos) read_cgroup_path(line.substr(second + 1), found);
            return true;
        });
        if (!before && (found.runtime != brand_enum::UNKNOWN || found.kubernetes)) source = file;
    }
    probe::saw(source, found.seen);
    if (!found.id.empty()) probe::saw_container(found.id);
    return credit_runtime(found.runtime, found.kubernetes);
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
    return util::is_directory(account) && credit(brand_enum::KUBERNETES, account, "present");
}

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
         {"/proc/sys/fs/binfmt_misc/WSLInterop", "/proc/sys/fs/binfmt_misc/WSLInterop-late", "/run/WSL"})
        if (util::exists(marker)) return credit(brand_enum::WSL2, marker, "present");
    for (const char* name : {"WSL_DISTRO_NAME", "WSL_INTEROP"})
        if (is_set(name)) return credit(brand_enum::WSL2, name, "set");
    return false;
}

}  // namespace VM
