// The process's mounts (/proc/self/mountinfo), read and parsed once per
// computation, and the probes that read them: firejail's masks, the
// runtimes' own files bound into their containers, containerd's snapshot
// under the root, the kubelet's service account token. KUBERNETES_POD also
// reads PID 1's environment and the hosts file when the mounts show no
// token.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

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

const char mountinfo_key = 0;

// The fields of a mountinfo line that the probes read: the root of the
// mount within its file system (field 4), the mount point (field 5), then,
// past the optional fields and the lone "-" that ends them, the file system
// type and, after the mount's source, the super options. Spaces in them are
// written as \040 by the kernel, so the fields split at spaces. A line
// counts with its first five fields.
bool parse_mount(std::string_view line, mount& m) {
    std::size_t at = 0;
    const auto next = [line, &at] {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view field = line.substr(at, end - at);
        at = end;
        return field;
    };
    std::string_view fields[5];
    for (auto& f : fields)
        if ((f = next()).empty()) return false;
    m.root = fields[3];
    m.point = fields[4];
    for (std::string_view f = next(); !f.empty(); f = next()) {
        if (f != "-") continue;
        m.fs_type = next();
        next();  // the source
        m.super_options = next();
        break;
    }
    return true;
}

}  // namespace

std::shared_ptr<const mount_table> mounts() {
    return once_per_computation<mount_table>(&mountinfo_key, [](mount_table& t) {
        t.text = files::read_proc_text("/proc/self/mountinfo").bytes;
        text::for_each_line(t.text, [&t](std::string_view line) {
            mount m{line, {}, {}, {}, {}};
            if (parse_mount(line, m)) t.mounts.push_back(m);
            return true;
        });
    });
}

}  // namespace sources

using probe::credit;
using text::contains;
using text::starts_with;

bool firejail_mounts() {
    // A mask is firejail's read-only file or directory bound over a path.
    // On the host, firejail's own /run/firejail holds the masks themselves
    // (and, after a sandbox, mounts of them there): those do not count.
    const auto table = sources::mounts();
    for (const sources::mount& m : table->mounts) {
        const bool mask = text::ends_with(m.root, "/firejail/firejail.ro.dir") ||
                          text::ends_with(m.root, "/firejail/firejail.ro.file");
        if (mask && !starts_with(m.point, "/run/firejail/"))
            return credit(brand_enum::FIREJAIL, "/proc/self/mountinfo",
                          std::string(m.root) + " over " + std::string(m.point));
    }
    return false;
}

namespace {

// The layer of containerd's snapshotter that a root overlay names in its
// super options (lowerdir=<root>/io.containerd.snapshotter.v1.overlayfs/
// snapshots/<n>/fs,upperdir=…), whatever containerd's root folder; empty
// when the mount is no such overlay over /.
std::string_view snapshot_layer(const sources::mount& m) {
    constexpr std::string_view snapshotter = "io.containerd.snapshotter.v1.";
    if (m.point != "/" || m.fs_type != "overlay") return {};
    const std::size_t at = m.super_options.find(snapshotter);
    if (at == std::string_view::npos) return {};
    const std::size_t start = m.super_options.find_last_of(",:=", at) + 1;  // npos + 1 is 0
    const std::size_t end = std::min(m.super_options.find_first_of(",:", at), m.super_options.size());
    return m.super_options.substr(start, end - start);
}

}  // namespace

bool mountinfo_runtime() {
    brand_enum runtime = brand_enum::UNKNOWN;
    bool kubernetes = false;
    std::string seen;
    std::string_view layer;  // of containerd's snapshotter, under the root
    const auto table = sources::mounts();
    for (const sources::mount& m : table->mounts) {
        const std::string_view root = m.root, point = m.point;
        if (layer.empty()) layer = snapshot_layer(m);
        brand_enum b = brand_enum::UNKNOWN;
        const auto parts = runtimes::components(root);
        const std::size_t n = parts.size();
        // Podman: <run root>/{overlay,vfs}-containers/<id>/userdata/…
        std::string_view id;
        for (std::size_t i = 0; i + 2 < n && b == brand_enum::UNKNOWN; ++i) {
            if ((parts[i] == "overlay-containers" || parts[i] == "vfs-containers") &&
                container_ids::is_id(parts[i + 1]) && parts[i + 2] == "userdata") {
                b = brand_enum::PODMAN;
                id = parts[i + 1];
            }
        }
        // Docker: <data root>/containers/<id>/{hostname,hosts,resolv.conf}
        // bound over the same file of /etc. The data root's own path is not
        // looked at: mountinfo gives it within the file system that holds it.
        if (b == brand_enum::UNKNOWN && n >= 3 && parts[n - 3] == "containers" && container_ids::is_id(parts[n - 2]) &&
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
    }
    // containerd's snapshotter under the root is the weakest sign: runtimes
    // built on containerd can keep their containers' roots there too, and
    // their own mounts name them. ctr binds nothing else into a container.
    if (runtime == brand_enum::UNKNOWN && !layer.empty()) {
        runtime = brand_enum::CONTAINERD;
        seen += (seen.empty() ? "" : "; ") + std::string("overlay over / from ") + std::string(layer);
    }
    probe::saw("/proc/self/mountinfo", seen);
    return runtimes::credit_runtime(runtime, kubernetes);
}

bool kubernetes_pod() {
    // The kubelet binds the pod's service account token over this folder.
    const auto table = sources::mounts();
    for (const sources::mount& m : table->mounts) {
        if (m.point == "/var/run/secrets/kubernetes.io/serviceaccount" ||
            m.point == "/run/secrets/kubernetes.io/serviceaccount") {
            core::record_kind(evidence_kind::process_mounts);
            return credit(brand_enum::KUBERNETES, "/proc/self/mountinfo", "a mount over " + std::string(m.point));
        }
    }
    // The pod's first process has the service's variables too.
    std::string_view value;
    const auto first_process = sources::first_process_environment();
    if (first_process->value("KUBERNETES_SERVICE_HOST", value) && !value.empty())
        return credit(brand_enum::KUBERNETES, "/proc/1/environ", "KUBERNETES_SERVICE_HOST set");
    // The kubelet writes the pod's hosts file.
    constexpr std::size_t hosts_limit = 64 << 10;
    const std::string hosts = files::read_regular("/etc/hosts", hosts_limit).bytes;
    if (!contains(hosts, "Kubernetes-managed hosts file")) return false;
    core::record_kind(evidence_kind::root_file);
    return credit(brand_enum::KUBERNETES, "/etc/hosts", "\"Kubernetes-managed hosts file\"");
}

}  // namespace VM
