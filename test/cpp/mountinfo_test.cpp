// The mountinfo probes (techniques/mountinfo.cpp) against scripted
// machines: firejail's masks, the runtimes' own files bound into their
// containers, the kubelet's service account token.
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

TEST(FirejailMounts, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    const edge edges[] = {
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

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(MountinfoRuntime, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    const edge edges[] = {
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
        {"ctr's container: containerd's snapshot under the root",
         VM::mountinfo_runtime,
         {{mi, ctr_mounts}},
         {},
         {},
         {"Containerd"}},
        {"the snapshot's root past optional fields, its layer second of the lower ones",
         VM::mountinfo_runtime,
         {{mi, "160 133 0:50 / / rw,relatime shared:1 master:2 - overlay overlay rw,lowerdir=/x/l:" + snapshots +
                   "1/fs,upperdir=/x/u,workdir=/x/w\n"}},
         {},
         {},
         {"Containerd"}},
        {"the machine that runs it: the snapshot at the task's rootfs",
         VM::mountinfo_runtime,
         {{mi, ctr_host_mounts}},
         {},
         {},
         {}},
        {"an overlay root of Docker's own store, without its files",
         VM::mountinfo_runtime,
         {{mi,
           "134 108 0:49 / / rw,relatime master:2 - overlay overlay "
           "rw,lowerdir=/var/lib/docker/overlay2/l/OUKTEXUBCFU3GZJSJMK5R6226E,upperdir=/var/lib/docker/overlay2/" +
               hex64 + "/diff,workdir=/var/lib/docker/overlay2/" + hex64 + "/work\n"}},
         {},
         {},
         {}},
        {"a root line that stops at its file system type",
         VM::mountinfo_runtime,
         {{mi, "160 133 0:50 / / rw,relatime - overlay"}},
         {},
         {},
         {}},
        // containerd's snapshot under the root is the weakest sign.
        {"Docker's files outrank the snapshot",
         VM::mountinfo_runtime,
         {{mi, ctr_root_mount + docker_mounts}},
         {},
         {},
         {"Docker"}},
        {"so do Podman's",
         VM::mountinfo_runtime,
         {{mi, ctr_root_mount + mount_line(podman_store + "hosts", "/etc/hosts")}},
         {},
         {},
         {"Podman"}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

// What MOUNTINFO_RUNTIME saw: the snapshot's layer where it decides, and
// only the runtime's mount where that outranks it.
TEST(MountinfoRuntime, Evidence) {
    const struct {
        const char* name;
        std::string mounts;
        std::string seen;
    } cases[] = {
        {"ctr", ctr_mounts, "overlay over / from " + snapshots + "1/fs"},
        {"Docker", ctr_root_mount + docker_mounts, docker_store + "resolv.conf over /etc/resolv.conf"},
    };
    for (const auto& c : cases) {
        scene s;
        s.m.file("/proc/self/mountinfo", c.mounts);
        const VM::outcome o = VM::core::observe(VM::mountinfo_runtime);
        EXPECT_EQ(o.source, "/proc/self/mountinfo") << c.name;
        EXPECT_EQ(o.seen, c.seen) << c.name;
    }
}

TEST(KubernetesPod, Edges) {
    const std::string sa = "/var/run/secrets/kubernetes.io/serviceaccount";
    const std::string mi = "/proc/self/mountinfo";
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

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

}  // namespace
