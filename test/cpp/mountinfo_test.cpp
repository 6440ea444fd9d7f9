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

using corvit_test::credits;
using corvit_test::fixture_machine;
using corvit_test::none;
using corvit_test::only;
using corvit_test::scene;
using VM::brand_enum;
using namespace std::string_literals;
using Names = std::vector<std::string>;

using corvit_test::edge;
using corvit_test::run_edge;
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

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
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
