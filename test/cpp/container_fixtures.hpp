// What the container probes' tests share: identifiers, the cgroup and
// mountinfo lines of real runs of the runtimes, and a case of one probe on a
// scripted machine (its files, folders and variables, and the brands it
// votes for).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "probe_helpers.hpp"

namespace corvit_test {

using Names = std::vector<std::string>;

inline const std::string hex64 = "08a3a2ae463c6c0c29ad8b50129f6f1dd8385b25bd4b14bb00ae81c2ad728613";
inline const std::string docker_id = "c9bfa076cda26ea5ac3b693344a3d543d7760d13fdaaad1e5f49d3be54e89e02";

// Every hierarchy of a cgroup-v1 machine with a hybrid v2 mount at one path.
inline std::string cgroups_at(const std::string& path, const std::string& memory = "") {
    std::string s;
    const char* lines[] = {"9:name=systemd", "8:pids",   "7:blkio",   "6:freezer", "5:devices",
                           "4:memory",       "3:cpuset", "2:cpuacct", "1:cpu",     "0:"};
    for (const char* l : lines)
        s += std::string(l) + ":" + (memory.empty() || std::string(l) != "4:memory" ? path : memory) + "\n";
    return s;
}
// Where a microVM's own processes sit when its init, a service agent, puts
// each session in a memory cgroup of its own: "/" but for that hierarchy.
inline const std::string host_cgroups = cgroups_at("/", "/vm-agent/45f5761b166dca1949cda969abe71b33");

// The first lines of a mountinfo, whatever the environment.
inline const std::string base_mounts =
    "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
    "27 32 0:25 / /sys rw,relatime - sysfs sysfs rw\n"
    "28 32 0:9 / /dev rw,relatime - devtmpfs devtmpfs rw,size=12330356k,nr_inodes=3082589,mode=755\n";

inline std::string mount_line(const std::string& root, const std::string& point) {
    return "159 152 254:0 " + root + " " + point + " rw,relatime - ext4 /dev/vda rw,discard\n";
}

// Rootless Podman with its storage root in the user's home, and Docker with
// its data root moved to /srv: the runtimes are found whatever those roots.
inline const std::string podman_store = "/home/builder/containers/vfs-containers/" + hex64 + "/userdata/";
inline const std::string docker_store = "/srv/docker-data/containers/" + docker_id + "/";
inline const std::string docker_mounts = base_mounts + mount_line(docker_store + "resolv.conf", "/etc/resolv.conf") +
                                         mount_line(docker_store + "hostname", "/etc/hostname") +
                                         mount_line(docker_store + "hosts", "/etc/hosts");
// containerd's overlay snapshotter, as a container that ctr ran shows it
// (the root, and what it binds: /usr and nothing of containerd's), and as
// the machine shows the same snapshot, at the task's rootfs.
inline const std::string snapshots = "/var/lib/containerd/io.containerd.snapshotter.v1.overlayfs/snapshots/";
inline const std::string ctr_root_mount = "160 133 0:50 / / rw,relatime - overlay overlay rw,lowerdir=" + snapshots +
                                          "1/fs,upperdir=" + snapshots + "2/fs,workdir=" + snapshots + "2/work\n";
inline const std::string ctr_mounts =
    ctr_root_mount + base_mounts +
    "168 160 254:0 /usr /usr ro,relatime - ext4 /dev/vda rw,discard,no_prefetch_block_bitmaps,resv_strict\n";
inline const std::string ctr_host_mounts =
    "99 98 254:0 / / rw,relatime - ext4 /dev/vda rw,discard,no_prefetch_block_bitmaps,resv_strict\n" + base_mounts +
    "73 124 0:45 / /var/lib/containerd rw,relatime - tmpfs corvit-rt-containerd rw,mode=711\n"
    "76 121 0:50 / /run/containerd/io.containerd.runtime.v2.task/default/corvit-rt/rootfs rw,relatime - overlay "
    "overlay rw,lowerdir=" +
    snapshots + "1/fs,upperdir=" + snapshots + "4/fs,workdir=" + snapshots + "4/work\n";
inline const std::string firejail_mask_dir =
    "143 156 0:44 /firejail/firejail.ro.dir /sys/firmware ro,relatime - tmpfs tmpfs rw,mode=755\n";
inline const std::string firejail_mask_file =
    "144 156 0:44 /firejail/firejail.ro.file /proc/kallsyms ro,relatime - tmpfs tmpfs rw,mode=755\n";
// What firejail leaves in the mountinfo of the host that ran it: its masks
// bound over themselves and its D-Bus directory, all under /run/firejail.
inline const std::string firejail_host_mounts =
    "182 180 0:44 /firejail/firejail.ro.dir /run/firejail/firejail.ro.dir ro,relatime - tmpfs tmpfs rw\n"
    "183 180 0:44 /firejail/firejail.ro.file /run/firejail/firejail.ro.file ro,relatime - tmpfs tmpfs rw\n"
    "198 185 0:44 /firejail/firejail.ro.dir /run/firejail/dbus ro,relatime - tmpfs tmpfs rw\n"
    "199 180 254:0 /run/firejail/dbus /run/firejail/dbus ro,relatime - ext4 /dev/vda rw\n";
inline const std::string own_pid_one = "Name:\tcapture.sh\nPid:\t1\nPPid:\t0\n";
inline const std::string not_pid_one = "Name:\tnode\nPid:\t2\nPPid:\t1\n";

// One case of one probe.
struct edge {
    const char* name;
    bool (*probe)();
    std::map<std::string, std::string> files;
    std::vector<std::string> dirs;
    std::map<std::string, std::string> vars;
    Names votes;  // empty: the probe answers false
};

inline Names run_edge(const edge& e) {
    scene s;
    for (const auto& [path, content] : e.files) s.m.file(path, content);
    for (const auto& d : e.dirs) s.m.dir(d);
    s.m.environment = e.vars;
    corvit_test::clear_votes();
    const bool answer = e.probe();
    Names votes = corvit_test::credits();
    EXPECT_EQ(answer, !e.votes.empty()) << e.name;
    return votes;
}

}  // namespace corvit_test
