// The container and sandbox probes against scripted machines: one row per
// environment with what it leaves (files, variables, cgroup and mountinfo
// lines, most taken from real runs of the runtimes), run through the whole
// production table, and the ordinary hosts that must score nothing; then the
// edges of each probe's reading.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "probe_helpers.hpp"
#include "techniques/techniques.hpp"

namespace {

using corvit_test::fixture_machine;
using corvit_test::scene;
using VM::brand_enum;
using namespace std::string_literals;

using Names = std::vector<std::string>;

// Stands in for a container id wherever a row needs one, and for Docker's id in a few edges. It
// has exactly 64 hex digits, and the edge "63 digits" relies on that: hex64.substr(1) drops the
// first digit and the cgroup probe must then refuse the name.
const std::string hex64 = "08a3a2ae463c6c0c29ad8b50129f6f1dd8385b25bd4b14bb00ae81c2ad728613";
// Also 64 hex digits, but different from hex64, so the rows can give Docker and Podman distinct
// containers. The Docker paths below are built from it.
const std::string docker_id = "c9bfa076cda26ea5ac3b693344a3d543d7760d13fdaaad1e5f49d3be54e89e02";

// Every hierarchy of a cgroup-v1 machine with a hybrid v2 mount at one path.
std::string cgroups_at(const std::string& path, const std::string& memory = "") {
    // Returns lines in the form of /proc/self/cgroup. With path "/docker/x" and no memory
    // argument, the result runs from "9:name=systemd:/docker/x" down to "0::/docker/x".
    std::string s;
    // Each entry lacks its last colon, which the loop adds. That is why the v2 hierarchy is
    // written "0:" here: it comes out as "0::" plus the path, with the empty controller field that
    // v2 lines have.
    const char* lines[] = {"9:name=systemd", "8:pids",   "7:blkio",   "6:freezer", "5:devices",
                           "4:memory",       "3:cpuset", "2:cpuacct", "1:cpu",     "0:"};
    // The conditional groups as (memory.empty() || not the memory line) ? path : memory, so the
    // second path replaces the first on the "4:memory" line alone, and only when one is given. An
    // empty memory argument therefore means "same as path", not an empty path.
    for (const char* l : lines)
        s += std::string(l) + ":" + (memory.empty() || std::string(l) != "4:memory" ? path : memory) + "\n";
    return s;
}
// Where a microVM's own processes sit when its init, a service agent, puts
// each session in a memory cgroup of its own: "/" but for that hierarchy.
const std::string host_cgroups = cgroups_at("/", "/vm-agent/45f5761b166dca1949cda969abe71b33");

// The first lines of a mountinfo, whatever the environment.
const std::string base_mounts =
    "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
    "27 32 0:25 / /sys rw,relatime - sysfs sysfs rw\n"
    "28 32 0:9 / /dev rw,relatime - devtmpfs devtmpfs rw,size=12330356k,nr_inodes=3082589,mode=755\n";

// Builds one mountinfo line. The root is the path inside the mounted file system and the point is
// where the process sees it; swapping them turns a container's bind mount into something a host
// would show, which is just what some rows below tell apart.
std::string mount_line(const std::string& root, const std::string& point) {
    // The ids, device and file system are fixed, so several of these lines in one file differ only
    // in root and point. A row that depends on another file system type or on other ids has to
    // spell its line out, as the firejail ones do.
    return "159 152 254:0 " + root + " " + point + " rw,relatime - ext4 /dev/vda rw,discard\n";
}

// One row of the tables: the machine to script, and the full result expected from VM::compute. The
// initialisers are positional, so a new field has to go at the end or be added to every row.
struct environment {
    const char* name;
    std::map<std::string, std::string> files;  // machine path: content
    // Folders that exist on the machine. Some rows list /proc/1/environ here instead of in files:
    // the path is then present but holds no content to read, which is how a pid 1 whose
    // environment is unreadable is scripted.
    std::vector<std::string> dirs;
    // The variables of the probing process itself. Those of pid 1 are separate and go into files,
    // as the NUL-separated text of /proc/1/environ.
    std::map<std::string, std::string> vars;
    // Compared as a whole list, so a name left out is a claim too: that technique must answer
    // false. The order counts as well; the rows keep the order of the list in `surroundings`.
    Names detected;  // the techniques of `surroundings` that answer true
    // The display name, such as "Kubernetes (CRI-O)"; the layers below are written as ids instead,
    // "kubernetes-cri-o" for the same runtime.
    const char* brand;
    int percentage;
    // Ids of the expected layers in order. In the runtime table a row with a single detected
    // technique expects 99 percent and no layer, while rows with two or more expect 100 and one
    // layer.
    Names layers;
};

// Turns the flags into their names so that a failed comparison prints readable techniques instead
// of numbers. The order of the input is kept, and check depends on it.
Names names_of(const std::vector<VM::enum_flags>& flags) {
    Names out;
    for (auto f : flags) out.push_back(VM::flag_to_string(f));
    return out;
}
// Reduces each layer to the id of its brand, which is the only part of a layer that the tables
// compare.
Names ids_of(const std::vector<VM::layer>& layers) {
    Names out;
    for (const auto& l : layers) out.emplace_back(VM::brands::brand_id(l.brand));
    return out;
}

// The techniques that read a process's surroundings; the others (the
// processor, firmware, sensors) see nothing of a container and are left out,
// as a scripted machine would look like a VM to some of them.
const VM::flagset surroundings = VM::core::arg_handler(
    VM::DOCKERENV, VM::PODMAN_FILE, VM::WSL_PROC, VM::CONTAINER_PID, VM::CGROUP, VM::PROCESSES, VM::CONTAINER_ENV,
    VM::CONTAINER_MANAGER, VM::CONTAINERENV, VM::FLATPAK_INFO, VM::SNAP_ENV, VM::FIREJAIL_MOUNTS, VM::BWRAP_INIT,
    VM::APPTAINER, VM::CGROUP_RUNTIME, VM::MOUNTINFO_RUNTIME, VM::KUBERNETES, VM::STATUS_CONTAINER_ID, VM::WSL_MARKERS);

// Scripts the row's machine, runs the chosen techniques over it and compares four parts of the
// result. The checks are EXPECT, not ASSERT, so a row that goes wrong reports all its differences
// at once and the rows after it still run.
void check(const environment& e) {
    // Made anew for each row, so files and variables of one environment can't leak into the next.
    // It has to be filled before compute is called, since the techniques read from it.
    scene s;
    for (const auto& [path, content] : e.files) s.m.file(path, content);
    for (const auto& d : e.dirs) s.m.dir(d);
    // Assigned as a whole, so the probes see just the row's variables and nothing set on the
    // scripted machine before.
    s.m.environment = e.vars;
    // Goes through the production scoring instead of calling the probes one by one, so brand,
    // percentage and layers are checked along with the answers. Limiting it to `surroundings`
    // keeps the hardware techniques out of the score.
    const VM::result& r = VM::compute(surroundings);
    EXPECT_EQ(names_of(r.detected), e.detected) << e.name;
    EXPECT_EQ(r.brand, e.brand) << e.name;
    EXPECT_EQ(int(r.percentage), e.percentage) << e.name;
    EXPECT_EQ(ids_of(r.layers), e.layers) << e.name;
}

// Rootless Podman with its storage root in the user's home, and Docker with
// its data root moved to /srv: the runtimes are found whatever those roots.
const std::string podman_store = "/home/builder/containers/vfs-containers/" + hex64 + "/userdata/";
// The folder has no "/var/lib/docker" in it, so a probe that matched Docker's default location
// would miss these mounts. What remains to recognise is "/containers/", the 64-digit id and the
// file name.
const std::string docker_store = "/srv/docker-data/containers/" + docker_id + "/";
// Docker binds these three files from the container's folder over the same names in /etc. The
// pairing matters: in the edges, a root ending in "hostname" mounted on /etc/hosts is not taken
// for Docker.
const std::string docker_mounts = base_mounts + mount_line(docker_store + "resolv.conf", "/etc/resolv.conf") +
                                  mount_line(docker_store + "hostname", "/etc/hostname") +
                                  mount_line(docker_store + "hosts", "/etc/hosts");
// A mask as a sandboxed process sees it: firejail's empty folder, named in the root field, lies
// over /sys/firmware. The mount point outside /run/firejail is what sets it apart from the host's
// lines below.
const std::string firejail_mask_dir =
    "143 156 0:44 /firejail/firejail.ro.dir /sys/firmware ro,relatime - tmpfs tmpfs rw,mode=755\n";
// The same for a file, laid over /proc/kallsyms.
const std::string firejail_mask_file =
    "144 156 0:44 /firejail/firejail.ro.file /proc/kallsyms ro,relatime - tmpfs tmpfs rw,mode=755\n";
// What firejail leaves in the mountinfo of the host that ran it: its masks
// bound over themselves and its D-Bus directory, all under /run/firejail.
const std::string firejail_host_mounts =
    "182 180 0:44 /firejail/firejail.ro.dir /run/firejail/firejail.ro.dir ro,relatime - tmpfs tmpfs rw\n"
    "183 180 0:44 /firejail/firejail.ro.file /run/firejail/firejail.ro.file ro,relatime - tmpfs tmpfs rw\n"
    "198 185 0:44 /firejail/firejail.ro.dir /run/firejail/dbus ro,relatime - tmpfs tmpfs rw\n"
    "199 180 254:0 /run/firejail/dbus /run/firejail/dbus ro,relatime - ext4 /dev/vda rw\n";
// The Pid line says 1, so the process is the first of its pid namespace. The rows that use this
// text expect CONTAINER_PID, and those with not_pid_one do not.
const std::string own_pid_one = "Name:\tcapture.sh\nPid:\t1\nPPid:\t0\n";
// An ordinary child of pid 1. Rows use it to show that the runtime is still found when the payload
// runs under an init.
const std::string not_pid_one = "Name:\tnode\nPid:\t2\nPPid:\t1\n";

// Every row is checked for what must stay silent as well as for what must answer. In the Flatpak
// row pid 1 is "bwrap", yet BWRAP_INIT is absent from the list; with Docker's private cgroup
// namespace the path is just "/", so CGROUP_RUNTIME drops out and MOUNTINFO_RUNTIME alone carries
// the id.
TEST(ContainerEnvironments, EachNamesItsRuntime) {
    // The environ texts need their s suffix: they hold NUL bytes, and a plain literal would end at
    // the first one, so "PATH=/bin\0container=podman\0" would shrink to "PATH=/bin" and lose the
    // variable under test. Take care also that a name after \0 does not begin with a digit from 0
    // to 7, which would be read as part of the escape.
    const environment rows[] = {
        {"rootless Podman (vfs storage), as captured",
         {{"/proc/1/environ", "PATH=/bin\0container=podman\0"s},
          {"/run/.containerenv", ""},
          {"/proc/self/cgroup", host_cgroups},
          {"/proc/self/mountinfo", base_mounts + mount_line(podman_store + "hosts", "/etc/hosts") +
                                       mount_line(podman_store + ".containerenv", "/run/.containerenv") +
                                       mount_line(podman_store + "hostname", "/etc/hostname")},
          {"/proc/self/status", own_pid_one}},
         {},
         {{"container", "podman"}},
         {"PODMAN_FILE", "CONTAINER_PID", "CGROUP", "CONTAINER_ENV", "CONTAINERENV", "MOUNTINFO_RUNTIME"},
         "Podman",
         100,
         {"podman"}},
        {"rootful Podman, cgroupfs: its cgroup and storage name it, Docker does not",
         {{"/proc/self/cgroup", cgroups_at("/libpod_parent/libpod-" + hex64)},
          {"/proc/self/mountinfo",
           base_mounts + mount_line("/var/lib/containers/storage/overlay-containers/" + hex64 + "/userdata/hostname",
                                    "/etc/hostname")},
          {"/run/.containerenv",
           "engine=\"podman-4.3.1\"\nname=\"web\"\nid=\"" + hex64 + "\"\nimage=\"localhost/web:1\"\n"},
          {"/proc/self/status", not_pid_one}},
         {},
         {{"container", "podman"}},
         {"PODMAN_FILE", "CGROUP", "CONTAINER_ENV", "CONTAINERENV", "CGROUP_RUNTIME", "MOUNTINFO_RUNTIME"},
         "Podman",
         100,
         {"podman"}},
        {"Docker, host cgroup namespace",
         {{"/.dockerenv", ""},
          {"/proc/self/cgroup", cgroups_at("/docker/" + docker_id)},
          {"/proc/self/mountinfo", docker_mounts},
          {"/proc/self/status", own_pid_one}},
         {},
         {},
         {"DOCKERENV", "CONTAINER_PID", "CGROUP", "CGROUP_RUNTIME", "MOUNTINFO_RUNTIME"},
         "Docker",
         100,
         {"docker"}},
        {"Docker, private cgroup namespace: the mounts still name it",
         {{"/.dockerenv", ""},
          {"/proc/self/cgroup", cgroups_at("/")},
          {"/proc/self/mountinfo", docker_mounts},
          {"/proc/self/status", not_pid_one}},
         {},
         {},
         {"DOCKERENV", "CGROUP", "MOUNTINFO_RUNTIME"},
         "Docker",
         100,
         {"docker"}},
        {"systemd-nspawn, its payload as pid 1",
         {{"/proc/1/environ", "container=systemd-nspawn\0container_uuid=x\0"s},
          {"/run/host/container-manager", "systemd-nspawn\n"},
          {"/proc/self/cgroup", cgroups_at("/")},
          {"/proc/self/status", own_pid_one}},
         {},
         {{"container", "systemd-nspawn"}},
         {"CONTAINER_PID", "CGROUP", "CONTAINER_ENV", "CONTAINER_MANAGER"},
         "systemd-nspawn",
         100,
         {"systemd-nspawn"}},
        {"systemd-nspawn --as-pid2: its stub init has no variable, the payload has",
         {{"/proc/1/environ", "PATH=/bin\0"s},
          {"/proc/1/comm", "(sd-stubinit)\n"},
          {"/run/host/container-manager", "systemd-nspawn\n"}},
         {},
         {{"container", "systemd-nspawn"}},
         {"CONTAINER_ENV", "CONTAINER_MANAGER"},
         "systemd-nspawn",
         100,
         {"systemd-nspawn"}},
        {"lxc-start: the variable and the boot id bind",
         {{"/proc/1/environ", "container=lxc\0"s},
          {"/proc/self/mountinfo",
           base_mounts + "127 153 0:47 /.lxc-boot-id /proc/sys/kernel/random/boot_id ro,nosuid,nodev,noexec,relatime "
                         "shared:3 - tmpfs none rw,size=492k,mode=755\n"}},
         {},
         {{"container", "lxc"}},
         {"CONTAINER_ENV", "MOUNTINFO_RUNTIME"},
         "LXC",
         100,
         {"lxc"}},
        {"lxc-execute as uid 65534: pid 1's environ unreadable, the payload's own variable counts",
         {{"/proc/1/comm", "lxc-execute\n"}},
         {"/proc/1/environ"},
         {{"container", "lxc"}},
         {"CONTAINER_ENV"},
         "LXC",
         99,
         {}},
        {"libvirt LXC with systemd inside",
         {{"/run/systemd/container", "lxc-libvirt\n"}},
         {},
         {{"container", "lxc-libvirt"}},
         {"CONTAINER_ENV", "CONTAINER_MANAGER"},
         "libvirt LXC",
         100,
         {"lxc-libvirt"}},
        {"bubblewrap --unshare-all",
         {{"/proc/1/comm", "bwrap\n"}, {"/proc/self/cgroup", cgroups_at("/")}},
         {},
         {},
         {"CGROUP", "BWRAP_INIT"},
         "Bubblewrap",
         100,
         {"bubblewrap"}},
        {"Flatpak: its bwrap at pid 1 is not plain bubblewrap",
         {{"/proc/1/comm", "bwrap\n"},
          {"/proc/1/environ", "PATH=/bin\0"s},
          {"/run/host/container-manager", "flatpak\n"},
          {"/.flatpak-info", "[Application]\nname=org.rt.Capture\nruntime=runtime/org.rt.Platform/x86_64/1\n"},
          {"/proc/self/cgroup", host_cgroups}},
         {},
         {{"container", "flatpak"}},
         {"CGROUP", "CONTAINER_ENV", "CONTAINER_MANAGER", "FLATPAK_INFO"},
         "Flatpak",
         100,
         {"flatpak"}},
        {"Firejail on the machine's root, which has /.dockerenv",
         {{"/proc/1/comm", "firejail\n"},
          {"/.dockerenv", ""},
          {"/proc/self/cgroup", host_cgroups},
          {"/proc/self/mountinfo", base_mounts + firejail_host_mounts + firejail_mask_dir + firejail_mask_file}},
         {"/run/firejail/mnt"},
         {{"container", "firejail"}},
         {"DOCKERENV", "CGROUP", "CONTAINER_ENV", "FIREJAIL_MOUNTS"},
         "Firejail",
         100,
         {"firejail"}},
        {"CRI-O in a Kubernetes pod",
         {{"/proc/self/cgroup", "0::/kubepods/besteffort/pod7/crio-" + hex64 + "\n"},
          {"/proc/self/mountinfo", base_mounts + mount_line("/var/lib/kubelet/pods/7/volumes/token",
                                                            "/var/run/secrets/kubernetes.io/serviceaccount")}},
         {"/var/run/secrets/kubernetes.io/serviceaccount"},
         {{"KUBERNETES_SERVICE_HOST", "10.96.0.1"}},
         {"CGROUP", "CGROUP_RUNTIME", "MOUNTINFO_RUNTIME", "KUBERNETES"},
         "Kubernetes (CRI-O)",
         100,
         {"kubernetes-cri-o"}},
        {"containerd in a Kubernetes pod",
         {{"/proc/self/cgroup", "0::/kubepods/burstable/pod7/cri-containerd-" + hex64 + ".scope\n"},
          {"/proc/self/mountinfo",
           base_mounts + mount_line("/run/containerd/io.containerd.runtime.v2.task/k8s.io/" + hex64 + "/rootfs", "/")}},
         {},
         {{"KUBERNETES_SERVICE_HOST", "10.96.0.1"}},
         {"CGROUP", "CGROUP_RUNTIME", "MOUNTINFO_RUNTIME", "KUBERNETES"},
         "Kubernetes (containerd)",
         100,
         {"kubernetes-containerd"}},
        {"Docker's systemd scope in a Kubernetes pod",
         {{"/proc/self/cgroup", "0::/kubepods/pod7/docker-" + docker_id + ".scope\n"}, {"/.dockerenv", ""}},
         {"/var/run/secrets/kubernetes.io/serviceaccount"},
         {},
         {"DOCKERENV", "CGROUP", "CGROUP_RUNTIME", "KUBERNETES"},
         "Kubernetes (Docker)",
         100,
         {"kubernetes-docker"}},
        {"a Snap application",
         {{"/proc/self/cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.hello.hello.scope\n"}},
         {},
         {{"SNAP", "/snap/hello/27"}, {"SNAP_NAME", "hello"}},
         {"SNAP_ENV", "CGROUP_RUNTIME"},
         "Snap",
         100,
         {"snap"}},
        {"Apptainer",
         {},
         {"/.singularity.d"},
         {{"APPTAINER_CONTAINER", "/tmp/x.sif"}},
         {"APPTAINER"},
         "Apptainer/Singularity",
         99,
         {}},
        {"an OpenVZ container",
         {{"/proc/self/status", "Name:\tnode\nenvID:\t101\nPid:\t7\nPPid:\t1\n"}},
         {"/proc/vz"},
         {},
         {"PROCESSES", "STATUS_CONTAINER_ID"},
         "OpenVZ",
         100,
         {"openvz"}},
        {"a Linux-VServer guest",
         {{"/proc/self/status", "Name:\tnode\nVxID:\t42\nPid:\t7\nPPid:\t1\n"}},
         {},
         {},
         {"STATUS_CONTAINER_ID"},
         "Linux-VServer",
         99,
         {}},
        {"WSL 1",
         {{"/proc/sys/kernel/osrelease", "4.4.0-19041-Microsoft\n"},
          {"/proc/version", "Linux version 4.4.0-19041-Microsoft (Microsoft@Microsoft.com) (gcc version 5.4.0)\n"},
          {"/proc/sys/fs/binfmt_misc/WSLInterop", "enabled\n"}},
         {},
         {{"WSL_DISTRO_NAME", "Ubuntu"}},
         {"WSL_PROC", "WSL_MARKERS"},
         "WSL 1",
         100,
         {"wsl1"}},
        {"WSL 2 under a custom kernel",
         {{"/proc/sys/kernel/osrelease", "6.6.0-custom\n"}, {"/proc/sys/fs/binfmt_misc/WSLInterop-late", "enabled\n"}},
         {"/run/WSL"},
         {{"WSL_INTEROP", "/run/WSL/1_interop"}},
         {"WSL_MARKERS"},
         "WSL 2",
         99,
         {}},
    };
    // The rows are independent, and check puts e.name on each failure, so the name is the only
    // link from a message back to its row; keep the names distinct.
    for (const auto& e : rows) check(e);
}

// Guards against false alarms. Two of the hosts expect no technique, "Unknown" and 0. The
// microVM's session expects CGROUP by itself, worth 70 percent, but still no brand and no layer.
TEST(ContainerEnvironments, OrdinaryHostsScoreNothingHere) {
    // Both v1 and v2 lines, all with a slice and a session scope. Nothing here is a bare "/" or a
    // runtime's path, so neither CGROUP nor CGROUP_RUNTIME may answer.
    const std::string login_shell =
        "12:pids:/user.slice/user-1000.slice/session-2.scope\n"
        "1:name=systemd:/user.slice/user-1000.slice/session-2.scope\n"
        "0::/user.slice/user-1000.slice/session-2.scope\n";
    // The node row carries runtime paths on the host's side.
    // "/var/lib/docker/containers/<id>/mounts/shm" is a mount point there with "/" as its root,
    // whereas inside a container Docker's folder is the root and /etc/hostname the point. In the
    // same way containerd's rootfs is a point here but the root of "/" in the pod row, and
    // "lxc.monitor.web" is the monitor's cgroup, not a payload's.
    const environment rows[] = {
        {"a login shell on a systemd host, firejail installed and run once",
         {{"/proc/self/cgroup", login_shell},
          {"/proc/1/cgroup", "0::/init.scope\n"},
          {"/proc/1/comm", "systemd\n"},
          {"/proc/1/environ", "HOME=/\0TERM=linux\0"s},
          {"/proc/self/status", not_pid_one},
          {"/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n"},
          {"/run/systemd/machine-id", ""},
          {"/proc/self/mountinfo", base_mounts + firejail_host_mounts}},
         {"/run/firejail/mnt", "/run/systemd/system", "/run/user/1000", "/proc/sys/fs/binfmt_misc"},
         {{"HOME", "/home/u"}, {"SHELL", "/bin/bash"}, {"USER", "u"}},
         {},
         "Unknown",
         0,
         {}},
        {"a microVM's session: a memory cgroup of its service agent, the agent as pid 1",
         {{"/proc/self/cgroup", host_cgroups},
          {"/proc/1/cgroup", cgroups_at("/")},
          {"/proc/1/comm", "vm-agent\n"},
          {"/proc/sys/kernel/osrelease", "7.3.0-fc-v793\n"},
          {"/proc/self/mountinfo", base_mounts +
                                       "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
                                       "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                                       "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"}},
         {"/proc/1/environ"},
         {},
         {"CGROUP"},
         "Unknown",
         70,
         {}},
        {"a Docker and Kubernetes node: its services, the kubelet's own mounts, LXC's monitor",
         {{"/proc/self/cgroup", "0::/system.slice/kubelet.service\n"},
          {"/proc/1/cgroup", "0::/lxc.monitor.web\n"},
          {"/proc/self/mountinfo",
           base_mounts + mount_line("/var/lib/kubelet/pods/7/volumes/x", "/var/lib/kubelet/pods/7/volume-subpaths/x") +
               mount_line("/run/containerd/x", "/run/containerd/io.containerd.runtime.v2.task/k8s.io/y/rootfs") +
               mount_line("/", "/var/lib/docker/containers/" + docker_id + "/mounts/shm")}},
         {},
         {},
         {},
         "Unknown",
         0,
         {}},
    };
    // Same path through check as the runtime table, so an ordinary host is judged by the very
    // scoring that names the containers.
    for (const auto& e : rows) check(e);
}

}  // namespace

// --- the edges of each probe's reading ----------------------------------------

namespace {

// Tests one probe by calling it directly, with no scoring. That allows inputs which a whole
// environment would blur, such as a malformed line that another technique might make up for.
struct edge {
    const char* name;
    // A plain function pointer, so a probe is named as VM::container_env and a lambda with
    // captures won't fit.
    bool (*probe)();
    std::map<std::string, std::string> files;
    std::vector<std::string> dirs;
    std::map<std::string, std::string> vars;
    // The brands the probe should credit, compared as a list by the caller.
    Names votes;  // empty: the probe answers false
};

// Runs the case and returns the brands that were credited. It checks the answer itself but leaves
// comparing the votes to the test, so a caller that ignores the returned list tests only half of
// the case.
Names run_edge(const edge& e) {
    scene s;
    for (const auto& [path, content] : e.files) s.m.file(path, content);
    for (const auto& d : e.dirs) s.m.dir(d);
    s.m.environment = e.vars;
    // Votes are kept outside the scene, so a new scene does not reset them. Without this call the
    // credits of an earlier edge would show up in this one.
    corvit_test::clear_votes();
    const bool answer = e.probe();
    // Read after the probe has run and before anything clears the votes again.
    Names votes = corvit_test::credits();
    // Ties the boolean to the expected votes: a probe that answers true without crediting a brand,
    // or credits one and answers false, fails here or in the caller's comparison.
    EXPECT_EQ(answer, !e.votes.empty()) << e.name;
    return votes;
}

// Each group holds near misses next to accepted forms, so loosening or tightening a match by one
// condition should break a row. For the cgroup names, "/docker/<id>/x" counts and "/docker-<id>"
// without ".scope" does not; "/lxc/web" counts and a bare "/lxc" does not; "libpod-<id>" counts
// and "libpod-conmon-<id>" does not.
TEST(ContainerProbes, Edges) {
    // The two files that most of the rows below script, shortened to keep each row readable.
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    // The rows for the container variable fix an order of preference. A known own value wins over
    // pid 1's: podman against lxc gives Podman. An unknown own value yields to a known one of pid
    // 1: other against lxc gives LXC. An unknown but well-formed word alone gives "Unknown
    // container", and "a b" or an empty value gives nothing.
    const edge edges[] = {
        // CONTAINER_ENV: whole names only; this process's own before pid 1's.
        {"own and pid 1's disagree",
         VM::container_env,
         {{"/proc/1/environ", "container=lxc\0"s}},
         {},
         {{"container", "podman"}},
         {"Podman"}},
        {"an unknown own value, pid 1 named: the name Corvit knows",
         VM::container_env,
         {{"/proc/1/environ", "a=b\0container=lxc\0"s}},
         {},
         {{"container", "other"}},
         {"LXC"}},
        // A value Corvit does not know still names a runtime; garbage does not.
        {"capitals", VM::container_env, {}, {}, {{"container", "Podman"}}, {"Unknown container"}},
        {"a runtime of another kind", VM::container_env, {}, {}, {{"container", "pouch"}}, {"Unknown container"}},
        {"CRI-O", VM::container_env, {}, {}, {{"container", "crio"}}, {"CRI-O"}},
        {"an illumos LX zone", VM::container_env, {}, {}, {{"container", "zone"}}, {"illumos LX zone"}},
        {"no runtime's name", VM::container_env, {}, {}, {{"container", "a b"}}, {}},
        {"a longer name in pid 1's environ", VM::container_env, {{"/proc/1/environ", "containers=lxc\0"s}}, {}, {}, {}},
        {"empty value", VM::container_env, {{"/proc/1/environ", "container=\0"s}}, {}, {{"container", ""}}, {}},
        // CONTAINER_MANAGER
        {"nspawn's manager file",
         VM::container_manager,
         {{"/run/host/container-manager", "systemd-nspawn\n"}},
         {},
         {},
         {"systemd-nspawn"}},
        {"an unknown manager, then systemd's file",
         VM::container_manager,
         {{"/run/host/container-manager", "something\n"}, {"/run/systemd/container", "docker\n"}},
         {},
         {},
         {"Docker"}},
        {"a systemd host's /run",
         VM::container_manager,
         {{"/run/systemd/machine-id", "x\n"}},
         {"/run/systemd/system", "/run/host"},
         {},
         {}},
        // CONTAINERENV
        {"blank lines", VM::containerenv, {{"/run/.containerenv", "\n \n"}}, {}, {}, {"Podman"}},
        {"engine line", VM::containerenv, {{"/run/.containerenv", "engine=\"podman-4.3.1\"\n"}}, {}, {}, {"Podman"}},
        {"other text", VM::containerenv, {{"/run/.containerenv", "hello\n"}}, {}, {}, {}},
        {"a directory", VM::containerenv, {}, {"/run/.containerenv"}, {}, {}},
        // FLATPAK_INFO, SNAP_ENV, APPTAINER, KUBERNETES
        {"flatpak-info a directory", VM::flatpak_info, {}, {"/.flatpak-info"}, {}, {}},
        {"SNAP alone", VM::snap_env, {}, {}, {{"SNAP", "/snap/hello/27"}}, {}},
        {"SNAP_NAME empty", VM::snap_env, {}, {}, {{"SNAP", "/snap/hello/27"}, {"SNAP_NAME", ""}}, {}},
        {"SINGULARITY_CONTAINER",
         VM::apptainer,
         {},
         {},
         {{"SINGULARITY_CONTAINER", "/x.sif"}},
         {"Apptainer/Singularity"}},
        {"/.singularity.d a file", VM::apptainer, {{"/.singularity.d", ""}}, {}, {}, {}},
        {"service host variable", VM::kubernetes, {}, {}, {{"KUBERNETES_SERVICE_HOST", "10.96.0.1"}}, {"Kubernetes"}},
        {"service account a file", VM::kubernetes, {{"/var/run/secrets/kubernetes.io/serviceaccount", ""}}, {}, {}, {}},
        // FIREJAIL_MOUNTS
        {"a mask from a /run on the root file system",
         VM::firejail_mounts,
         {{mi, "90 80 254:0 /run/firejail/firejail.ro.file /etc/shadow ro - ext4 /dev/vda rw\n"}},
         {},
         {},
         {"Firejail"}},
        {"a look-alike name",
         VM::firejail_mounts,
         {{mi, "90 80 0:44 /xfirejail/firejail.ro.dir /boot ro - tmpfs tmpfs rw\n"}},
         {},
         {},
         {}},
        {"a line cut before its mount point",
         VM::firejail_mounts,
         {{mi, "90 80 0:44 /firejail/firejail.ro.dir"}},
         {},
         {},
         {}},
        // BWRAP_INIT
        {"bwrap under flatpak's manager file",
         VM::bwrap_init,
         {{"/proc/1/comm", "bwrap\n"}, {"/run/host/container-manager", "flatpak\n"}},
         {},
         {},
         {}},
        {"a longer name", VM::bwrap_init, {{"/proc/1/comm", "bwrapper\n"}}, {}, {}, {}},
        // CGROUP_RUNTIME
        {"conmon's cgroup",
         VM::cgroup_runtime,
         {{cg, "0::/machine.slice/libpod-conmon-" + hex64 + ".scope\n"}},
         {},
         {},
         {}},
        {"Podman under systemd",
         VM::cgroup_runtime,
         {{cg, "0::/machine.slice/libpod-" + hex64 + ".scope\n"}},
         {},
         {},
         {"Podman"}},
        {"63 digits", VM::cgroup_runtime, {{cg, "0::/libpod-" + hex64.substr(1) + "\n"}}, {}, {}, {}},
        {"docker- without .scope", VM::cgroup_runtime, {{cg, "0::/docker-" + hex64 + "\n"}}, {}, {}, {}},
        {"Docker's own driver, a path below",
         VM::cgroup_runtime,
         {{cg, "3:cpu:/docker/" + hex64 + "/x\n"}},
         {},
         {},
         {"Docker"}},
        {"Docker's and LXC's host services",
         VM::cgroup_runtime,
         {{cg, "0::/system.slice/docker.service\n"}, {"/proc/1/cgroup", "1:cpu:/lxc.monitor.web\n0::/lxc\n"}},
         {},
         {},
         {}},
        {"LXC's payload, as pid 1 sees it",
         VM::cgroup_runtime,
         {{"/proc/1/cgroup", "0::/lxc.payload.web\n"}},
         {},
         {},
         {"LXC"}},
        {"LXC before 4.0", VM::cgroup_runtime, {{cg, "4:memory:/lxc/web\n"}}, {}, {}, {"LXC"}},
        {"snapd itself", VM::cgroup_runtime, {{cg, "0::/system.slice/snapd.service\n0::/snap.x\n"}}, {}, {}, {}},
        {"a pod of unknown runtime",
         VM::cgroup_runtime,
         {{cg, "0::/kubepods/besteffort/pod7/" + hex64 + "\n"}},
         {},
         {},
         {"Kubernetes"}},
        // MOUNTINFO_RUNTIME
        {"Docker's data root on a file system of its own",
         VM::mountinfo_runtime,
         {{mi, mount_line("/containers/" + docker_id + "/hostname", "/etc/hostname")}},
         {},
         {},
         {"Docker"}},
        {"Docker's file over another path",
         VM::mountinfo_runtime,
         {{mi, mount_line("/var/lib/docker/containers/" + docker_id + "/hostname", "/etc/hosts")}},
         {},
         {},
         {}},
        {"not the containers directory",
         VM::mountinfo_runtime,
         {{mi, mount_line("/x/overlay-containers/" + docker_id + "/hostname", "/etc/hostname")}},
         {},
         {},
         {}},
        {"Podman's overlay storage",
         VM::mountinfo_runtime,
         {{mi, mount_line("/run/containers/storage/overlay-containers/" + hex64 + "/userdata/hosts", "/etc/hosts")}},
         {},
         {},
         {"Podman"}},
        {"Podman's storage without userdata",
         VM::mountinfo_runtime,
         {{mi, mount_line("/vfs-containers/" + hex64 + "/x", "/etc/hosts")}},
         {},
         {},
         {}},
        {"a boot id from elsewhere",
         VM::mountinfo_runtime,
         {{mi, mount_line("/boot-id", "/proc/sys/kernel/random/boot_id")}},
         {},
         {},
         {}},
        // STATUS_CONTAINER_ID
        {"OpenVZ's host", VM::status_container_id, {{"/proc/self/status", "envID:\t0\nVxID:\t0\n"}}, {}, {}, {}},
        {"a number after a zero is not read",
         VM::status_container_id,
         {{"/proc/self/status", "envID:\t0 5\n"}},
         {},
         {},
         {}},
        {"VServer",
         VM::status_container_id,
         {{"/proc/self/status", "Name:\tsh\nVxID:\t42\n"}},
         {},
         {},
         {"Linux-VServer"}},
        // WSL_MARKERS
        {"WSL 2's kernel",
         VM::wsl_markers,
         {{"/proc/sys/kernel/osrelease", "5.15.90.1-microsoft-standard-WSL2\n"}},
         {},
         {},
         {"WSL 2"}},
        {"WSL 1's release with the other marks",
         VM::wsl_markers,
         {{"/proc/sys/kernel/osrelease", "4.4.0-19041-Microsoft\n"}},
         {"/run/WSL"},
         {{"WSL_DISTRO_NAME", "Ubuntu"}},
         {"WSL 1"}},
        {"a lower-case microsoft kernel alone",
         VM::wsl_markers,
         {{"/proc/sys/kernel/osrelease", "5.15.0-microsoft-standard\n"}},
         {},
         {},
         {}},
        {"an empty WSL_DISTRO_NAME", VM::wsl_markers, {}, {}, {{"WSL_DISTRO_NAME", ""}}, {}},
    };
    // run_edge is evaluated once per row and its returned votes are compared here; for a row with
    // an empty list both the answer and the votes must be empty.
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

// Covers two probes that are not in `surroundings`, so the environment tables above do not
// exercise them and these rows are their only check here.
TEST(ContainerProbes, APodAndARuntimesInit) {
    // The mount point has to be this path itself or its twin under /run. A mount on sa + "/token"
    // lies below it and must give nothing.
    const std::string sa = "/var/run/secrets/kubernetes.io/serviceaccount";
    const std::string mi = "/proc/self/mountinfo";
    // Near misses again: a variable of pid 1 that is present but empty does not make a pod, and an
    // /etc/hosts counts for the kubelet's header line, not for merely existing.
    const edge edges[] = {
        // KUBERNETES_POD
        {"the service account's mount",
         VM::kubernetes_pod,
         {{mi, base_mounts + mount_line("/pods/sa/token", sa)}},
         {},
         {},
         {"Kubernetes"}},
        {"its other path",
         VM::kubernetes_pod,
         {{mi, mount_line("/x", "/run/secrets/kubernetes.io/serviceaccount")}},
         {},
         {},
         {"Kubernetes"}},
        {"a mount below it is not the account's",
         VM::kubernetes_pod,
         {{mi, mount_line("/x", sa + "/token")}},
         {},
         {},
         {}},
        {"PID 1's variable",
         VM::kubernetes_pod,
         {{"/proc/1/environ", "PATH=/bin\0KUBERNETES_SERVICE_HOST=10.96.0.1\0"s}},
         {},
         {},
         {"Kubernetes"}},
        {"PID 1's empty variable",
         VM::kubernetes_pod,
         {{"/proc/1/environ", "KUBERNETES_SERVICE_HOST=\0"s}},
         {},
         {},
         {}},
        {"the kubelet's hosts file",
         VM::kubernetes_pod,
         {{"/etc/hosts", "# Kubernetes-managed hosts file.\n127.0.0.1\tlocalhost\n"}},
         {},
         {},
         {"Kubernetes"}},
        {"an ordinary host's",
         VM::kubernetes_pod,
         {{"/etc/hosts", "127.0.0.1\tlocalhost\n::1\tlocalhost\n"}},
         {},
         {},
         {}},
        // INIT_NAME
        {"firejail's sandbox", VM::init_name, {{"/proc/1/comm", "firejail\n"}}, {}, {}, {"Firejail"}},
        {"lxc-execute's container", VM::init_name, {{"/proc/1/comm", "lxc-execute\n"}}, {}, {}, {"LXC"}},
        {"a machine's init", VM::init_name, {{"/proc/1/comm", "systemd\n"}}, {}, {}, {}},
        {"no PID 1 to read", VM::init_name, {}, {}, {}, {}},
    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

// A marker on the root is stale in the machine's own namespaces, with the
// kernel's thread starter as PID 2, the machine's init as PID 1 and no
// runtime's cgroup or mount: the root was made from an image.
TEST(ContainerProbes, RootMarkersAreStaleInTheMachinesOwnNamespaces) {
    // Sets up the baseline in which a marker counts as stale. All of these facts hold together,
    // and each case below disturbs one of them. Note the argument order of symlink: what the link
    // points to comes first, then the path of the link.
    const auto machine = [](fixture_machine& m) {
        m.symlink("pid:[4026531836]", "/proc/self/ns/pid");
        m.symlink("uts:[4026531838]", "/proc/self/ns/uts");
        m.symlink("ipc:[4026531839]", "/proc/self/ns/ipc");
        m.file("/proc/2/comm", "kthreadd\n");
        m.file("/proc/1/comm", "systemd\n");
        m.file("/proc/self/cgroup", host_cgroups);
        m.file("/proc/self/mountinfo", base_mounts);
    };
    // Each case is one change to the baseline and the verdict that follows. Only the unchanged
    // machine is stale; one sign of a runtime or of a separate namespace is enough to make the
    // marker count again.
    const struct {
        const char* what;
        // Applied after the baseline, so it writes to a path that is already set, and the new
        // content must replace the old for the case to mean anything.
        std::function<void(fixture_machine&)> change;
        bool stale;
    } cases[] = {
        {"a microVM booted from a container image", [](fixture_machine&) {}, true},
        {"a process namespace of its own",
         [](fixture_machine& m) { m.symlink("pid:[4026532176]", "/proc/self/ns/pid"); }, false},
        {"a host name of its own", [](fixture_machine& m) { m.symlink("uts:[4026532174]", "/proc/self/ns/uts"); },
         false},
        {"a container in the host's namespaces keeps Docker's mounts",
         [](fixture_machine& m) {
             m.file("/proc/self/mountinfo", base_mounts + mount_line(docker_store + "hostname", "/etc/hostname"));
         },
         false},
        {"... or its cgroup",
         [](fixture_machine& m) { m.file("/proc/self/cgroup", cgroups_at("/docker/" + docker_id)); }, false},
        {"a runtime's init as PID 1", [](fixture_machine& m) { m.file("/proc/1/comm", "bwrap\n"); }, false},
        {"no kernel threads to see", [](fixture_machine& m) { m.file("/proc/2/comm", "node\n"); }, false},
    };
    // Probes that answer from a file on the root. /run/.containerenv serves two of them,
    // podman_file and containerenv, which is why four files below are enough for five probes.
    bool (*const markers[])() = {VM::dockerenv, VM::podman_file, VM::containerenv, VM::flatpak_info,
                                 VM::container_manager};
    for (const auto& c : cases) {
        // The checks in the inner loop carry no text of their own, so this is what names the case
        // in a failure.
        SCOPED_TRACE(c.what);
        for (const auto probe : markers) {
            // A scene for each pair of case and probe, so that nothing one probe leaves behind can
            // affect the verdict of the next.
            scene s;
            machine(s.m);
            c.change(s.m);
            // All the markers are placed for every probe, after the change, so each probe finds
            // its own file whatever the case did to the machine.
            s.m.file("/.dockerenv", "");
            s.m.file("/run/.containerenv", "");
            s.m.file("/.flatpak-info", "");
            // This marker needs content, unlike the empty files above: the manager probe reads a
            // runtime's name from it, and a name it doesn't know would give no answer.
            s.m.file("/run/systemd/container", "docker\n");
            // Calls the probe through the engine, because the verdict on staleness is not in the
            // probe's boolean but in the kind of the outcome.
            const VM::outcome o = VM::core::observe(probe);
            // A stale marker still answers true. Staleness changes what the answer is worth as
            // evidence, not whether the file was found.
            EXPECT_TRUE(o.answer);
            // Comparing two booleans checks both directions in one line: a stale case must have
            // this kind, and any other case must have some other kind.
            EXPECT_EQ(o.kind == VM::evidence_kind::stale_root_file, c.stale);
        }
    }
}

// Feeds the probes content that is hostile to parsing, and then links that cannot be resolved.
// Passing means that each one returns, answers false and leaves no vote.
TEST(ContainerProbes, GarbageAndLoopsGiveNothing) {
    // No variables are set in this test, so the probes that look for one, such as snap_env, must
    // answer false on that ground as well.
    bool (*const probes[])() = {VM::container_env,  VM::container_manager, VM::containerenv, VM::flatpak_info,
                                VM::snap_env,       VM::firejail_mounts,   VM::bwrap_init,   VM::apptainer,
                                VM::cgroup_runtime, VM::mountinfo_runtime, VM::kubernetes,   VM::status_container_id,
                                VM::wsl_markers};
    // The files that receive the bad content. A probe whose file is not listed, like containerenv
    // with /run/.containerenv, merely finds it absent; when adding a probe above, add what it
    // reads here too.
    const char* files[] = {"/proc/1/environ",
                           "/run/host/container-manager",
                           "/run/systemd/container",
                           "/proc/self/mountinfo",
                           "/proc/1/comm",
                           "/proc/self/cgroup",
                           "/proc/1/cgroup",
                           "/proc/self/status",
                           "/proc/sys/kernel/osrelease"};
    // 1 << 20 is 1,048,576 bytes, far longer than the texts in the tables above, so a probe that
    // reads whole lines or the whole file is put under some load as well.
    std::string garbage(1 << 20, '\0');
    // A fixed seed, so the bytes are the same in every run and a failure can be repeated. Unsigned
    // matters: the multiplication overflows at nearly every step, which wraps for unsigned and
    // would be undefined for int.
    unsigned x = 12345;
    // A linear congruential generator. The shift skips the low 16 bits, which repeat with short
    // periods in such a generator, and the cast keeps the next eight. From 12345 the first x is
    // 3554416254; shifted, that is 54236, and its low byte is 220.
    for (auto& c : garbage) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    // Round 0 gives every listed file the garbage, round 1 makes each a link to itself. The round
    // number is printed on failure to tell them apart.
    for (int round = 0; round < 2; ++round) {
        scene s;
        for (const char* f : files) {
            // The link's target is the last part of its own path, resolved in the same folder. For
            // "/proc/1/environ" the last slash is at index 7, so substr(8) gives "environ" and the
            // link leads back to itself. Resolving it must end in an error, not in an endless
            // walk.
            if (round == 0)
                s.m.file(f, garbage);
            else
                s.m.symlink(std::string(f).substr(std::string(f).rfind('/') + 1), f);  // a loop
        }
        // The probes of a round share one scene, unlike the marker test, since its files are the
        // same for all of them.
        for (auto probe : probes) {
            // Makes the count below belong to this probe alone.
            corvit_test::clear_votes();
            EXPECT_FALSE(probe()) << round;
            // Checked apart from the answer, because a probe could credit a brand on the way and
            // still return false.
            EXPECT_EQ(corvit_test::all_votes(), 0) << round;
        }
    }
}

}  // namespace
