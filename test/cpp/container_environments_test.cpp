// Container and sandbox environments as a whole, against scripted machines:
// one row per environment with what it leaves (files, variables, cgroup and
// mountinfo lines, most taken from real runs of the runtimes), run through
// the whole production table, and the ordinary hosts that must score
// nothing; then machines of garbage, link loops and unreadable entries,
// where every probe of a process's surroundings answers false.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "container_fixtures.hpp"
#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "open_watch.hpp"
#include "probe_helpers.hpp"
#include "probe_outcome.hpp"
#include "support/cpu.hpp"
#include "support/tool_runner.hpp"
#include "techniques/techniques.hpp"

namespace {

using VM::brand_enum;
using namespace std::string_literals;
using Names = std::vector<std::string>;

using namespace corvit_test;

struct environment {
    const char* name;
    std::map<std::string, std::string> files;  // machine path: content
    std::vector<std::string> dirs;
    std::map<std::string, std::string> vars;
    Names detected;  // the techniques of `surroundings` that answer true
    const char* brand;
    int percentage;
    Names layers;
};

Names names_of(const std::vector<VM::enum_flags>& flags) {
    Names out;
    for (auto f : flags) out.push_back(VM::flag_to_string(f));
    return out;
}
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

void check(const environment& e) {
    scene s;
    for (const auto& [path, content] : e.files) s.m.file(path, content);
    for (const auto& d : e.dirs) s.m.dir(d);
    s.m.environment = e.vars;
    const VM::result& r = VM::compute(surroundings);
    EXPECT_EQ(names_of(r.detected), e.detected) << e.name;
    EXPECT_EQ(r.brand, e.brand) << e.name;
    EXPECT_EQ(int(r.percentage), e.percentage) << e.name;
    EXPECT_EQ(ids_of(r.layers), e.layers) << e.name;
}

TEST(ContainerEnvironments, EachNamesItsRuntime) {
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
        {"containerd through ctr: no variable, no file of its own, a cgroup named by its namespace",
         {{"/proc/self/cgroup", cgroups_at("/default/corvit-rt")},
          {"/proc/self/mountinfo", ctr_mounts},
          {"/proc/self/status", own_pid_one}},
         {},
         {},
         {"CONTAINER_PID", "MOUNTINFO_RUNTIME"},
         "Containerd",
         100,
         {"containerd"}},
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
    for (const auto& e : rows) check(e);
}

TEST(ContainerEnvironments, OrdinaryHostsScoreNothingHere) {
    const std::string login_shell =
        "12:pids:/user.slice/user-1000.slice/session-2.scope\n"
        "1:name=systemd:/user.slice/user-1000.slice/session-2.scope\n"
        "0::/user.slice/user-1000.slice/session-2.scope\n";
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
    for (const auto& e : rows) check(e);
}

TEST(ContainerHostile, GarbageAndLoopsGiveNothing) {
    bool (*const probes[])() = {VM::container_env,  VM::container_manager, VM::containerenv, VM::flatpak_info,
                                VM::snap_env,       VM::firejail_mounts,   VM::bwrap_init,   VM::apptainer,
                                VM::cgroup_runtime, VM::mountinfo_runtime, VM::kubernetes,   VM::status_container_id,
                                VM::wsl_markers};
    const char* files[] = {"/proc/1/environ",
                           "/run/host/container-manager",
                           "/run/systemd/container",
                           "/proc/self/mountinfo",
                           "/proc/1/comm",
                           "/proc/self/cgroup",
                           "/proc/1/cgroup",
                           "/proc/self/status",
                           "/proc/sys/kernel/osrelease"};
    std::string garbage(1 << 20, '\0');
    unsigned x = 12345;
    for (auto& c : garbage) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    for (int round = 0; round < 2; ++round) {
        scene s;
        for (const char* f : files) {
            if (round == 0)
                s.m.file(f, garbage);
            else
                s.m.symlink(std::string(f).substr(std::string(f).rfind('/') + 1), f);  // a loop
        }
        for (auto probe : probes) {
            corvit_test::clear_votes();
            EXPECT_FALSE(probe()) << round;
            EXPECT_EQ(corvit_test::all_votes(), 0) << round;
        }
    }
}

// --- hostile content: every probe answers, none throws or votes wrongly ----

bool (*const all_probes[])() = {
    VM::dockerenv,         VM::linux_user_host,   VM::podman_file, VM::wsl_proc_subdir, VM::file_access_history,
    VM::mac_address_check, VM::container_proc_id, VM::bluestacks,  VM::cgroup,          VM::processes};

TEST(Hostile, EmptyMachineAnswersFalseEverywhere) {
    fixture_machine m;
    m.install();
    m.environment["HOME"] = "/home/u";
    for (auto probe : all_probes) EXPECT_OUTCOME(probe, false, none, "empty machine");
}

TEST(Hostile, GarbageLoopsAndUnreadableEntries) {
    std::mt19937 random(20241222);
    std::string garbage(1 << 20, '\0');
    for (auto& c : garbage) c = static_cast<char>(random());
    // No accidental signs in the garbage, so that every answer is known.
    for (std::size_t i = 0; i + 1 < garbage.size(); ++i)
        if (garbage[i] == '0' && garbage[i + 1] == ':') garbage[i] = 'x';
    ASSERT_EQ(garbage.find("docker"), std::string::npos);

    const char* files[] = {"/proc/self/cgroup",
                           "/proc/self/status",
                           "/proc/sys/kernel/osrelease",
                           "/proc/version",
                           "/home/u/.local/share/recently-used.xbel",
                           "/proc/5/cmdline"};
    {
        fixture_machine m;
        m.install();
        m.environment["HOME"] = "/home/u";
        for (auto f : files) m.file(f, garbage);
        for (auto probe : all_probes) {
            const corvit_test::probe_outcome o = corvit_test::run(probe);
            if (probe != VM::file_access_history) {
                EXPECT_FALSE(o.answer);
            }
            EXPECT_TRUE(o.votes.empty());
        }
    }
    {
        // Link loops and directories where files should be.
        fixture_machine m;
        m.install();
        m.environment["HOME"] = "/home/u";
        for (auto f : files) m.symlink(std::string(f).substr(std::string(f).rfind('/') + 1), f);
        m.symlink("loop", "/.dockerenv");
        m.symlink("loop", "/run/.containerenv");
        for (auto probe : all_probes) EXPECT_OUTCOME(probe, false, none, "link loops");
    }
    {
        fixture_machine m;
        m.install();
        m.dir("/proc/self/cgroup");
        m.dir("/proc/self/status");
        m.symlink("/dev/zero", "/proc/version");
        m.symlink("/dev/zero", "/proc/sys/kernel/osrelease");
        EXPECT_OUTCOME(VM::cgroup, false, none, "cgroup is a directory");
        EXPECT_OUTCOME(VM::container_proc_id, false, none, "status is a directory");
        EXPECT_OUTCOME(VM::wsl_proc_subdir, false, none, "endless zeros");
    }
}

}  // namespace
