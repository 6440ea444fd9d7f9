// The cgroup probes (techniques/cgroup.cpp) against scripted machines: the
// words, identifiers and namespace root that CGROUP reads, the runtimes'
// cgroup names that CGROUP_RUNTIME reads, and files of ten megabytes.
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

const std::string digits64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Cgroup, IdentifiersWordsAndTheNamespaceRoot) {
    struct {
        const char* name;
        std::string text;
        bool expected;
        std::vector<brand_enum> brands;
    } cases[] = {
        {"namespace root", "0::/\n", true, none},
        {"root with trailing space and CR", "0::/ \r\n", true, none},
        {"root without final newline", "0::/", true, none},
        {"a user slice", "0::/user.slice/user-1000.slice/session-2.scope\n", false, none},
        {"v1 hierarchies only", "12:pids:/user.slice\n1:name=systemd:/user.slice\n", false, none},
        {"docker word", "0::/system.slice/docker-" + digits64 + ".scope\n", true, only(brand_enum::DOCKER)},
        {"containerd word", "0::/system.slice/containerd.service\n", true, only(brand_enum::CONTAINERD)},
        {"docker before containerd", "1:cpu:/containerd/x\n0::/docker/y\n", true, only(brand_enum::DOCKER)},
        {"identifier then newline", "0::/kubepods/besteffort/pod7/" + digits64 + "\n", true, only(brand_enum::DOCKER)},
        {"identifier then slash", "0::/" + digits64 + "/init\n", true, only(brand_enum::DOCKER)},
        {"identifier then NUL", "0::/" + digits64 + "\0tail"s, true, only(brand_enum::DOCKER)},
        // 66 digits are no identifier of any runtime.
        {"64 digits ending a longer run", "0::/ab" + digits64 + "\n", false, none},
        {"Podman's identifier", "0::/libpod_parent/libpod-" + digits64 + "\n", true, only(brand_enum::PODMAN)},
        {"CRI-O's identifier", "0::/kubepods/besteffort/pod7/crio-" + digits64 + "\n", true, only(brand_enum::CRIO)},
        {"containerd's identifier", "0::/kubepods/pod7/cri-containerd-" + digits64 + "\n", true,
         only(brand_enum::CONTAINERD)},
        {"a prefix that names no runtime", "0::/x/podman-" + digits64 + "\n", true, only(brand_enum::DOCKER)},
        // Podman's scope under systemd: the identifier is the one that
        // CGROUP_RUNTIME reads there.
        {"identifier then .scope", "0::/system.slice/libpod-" + digits64 + ".scope\n", true, only(brand_enum::PODMAN)},
        {".scope before a root line", "1:cpu:/libpod-" + digits64 + ".scope\n0::/\n", true, only(brand_enum::PODMAN)},
        {"63 digits", "0::/" + digits64.substr(1) + "\n", false, none},
        {"upper-case digits", "0::/0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\n", false, none},
        {"identifier then a letter", "0::/" + digits64 + "g\n", false, none},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.file("/proc/self/cgroup", c.text);
        EXPECT_OUTCOME(VM::cgroup, c.expected, c.brands, c.name);
    }
    fixture_machine m;
    m.install();
    EXPECT_OUTCOME(VM::cgroup, false, none, "no cgroup file");
    m.file("/proc/self/cgroup", "");
    EXPECT_OUTCOME(VM::cgroup, false, none, "empty cgroup file");
}

// The kernel's initial cgroup namespace shows its root as "0::/" too, on a
// machine without a cgroup manager: there the root is no sign, and the
// other signs stay. With another namespace's link, or none, it is one.
TEST(Cgroup, TheRootOfTheInitialNamespace) {
    const std::string initial = "cgroup:[4026531835]";
    const struct {
        const char* name;
        std::string text;
        std::string link;
        bool expected;
        std::vector<brand_enum> brands;
    } cases[] = {
        {"the root", "0::/\n", initial, false, none},
        {"a microVM's hierarchies, as captured", host_cgroups, initial, false, none},
        {"Docker's own driver there", cgroups_at("/docker/" + docker_id), initial, true, only(brand_enum::DOCKER)},
        {"the root of Docker's private namespace", cgroups_at("/"), "cgroup:[4026532242]", true, none},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.file("/proc/self/cgroup", c.text);
        m.symlink(c.link, "/proc/self/ns/cgroup");
        EXPECT_OUTCOME(VM::cgroup, c.expected, c.brands, c.name);
    }
}

TEST(CgroupRuntime, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    const edge edges[] = {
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

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(CgroupHostile, TenMegabyteFiles) {
    const std::string filler(10 << 20, 'x');
    fixture_machine m;
    m.install();
    // A root line past ten megabytes of junk on one line is still found.
    m.file("/proc/self/cgroup", filler + "\n0::/\n");
    EXPECT_OUTCOME(VM::cgroup, true, none, "10 MB then a root line");
    // Ten megabytes of lower-case hexadecimal digits: one long run, which is
    // no identifier, after the colons of a line or without them.
    m.file("/proc/self/cgroup", std::string(10 << 20, 'a'));
    EXPECT_OUTCOME(VM::cgroup, false, none, "10 MB digit run");
    m.file("/proc/self/cgroup", "0::/" + std::string(10 << 20, 'a'));
    EXPECT_OUTCOME(VM::cgroup, false, none, "10 MB digit run as a path");
    // Beyond the read bound the rest of the file is not looked at.
    m.file("/proc/self/cgroup", std::string(17 << 20, 'x') + "\n0::/\n");
    EXPECT_OUTCOME(VM::cgroup, false, none, "root line past 16 MiB");
}

// One rule of what an identifier is, for both probes: each runtime's form
// gives the same identifier to CGROUP and CGROUP_RUNTIME (containerd's
// included, which CGROUP_RUNTIME once left without one), and neither takes
// 64 digits out of a longer run.
TEST(CgroupIdentifiers, OneRuleForBothProbes) {
    const struct {
        const char* what;
        std::string line;
        bool id;  // the identifier is hex64
    } cases[] = {
        {"Podman under systemd", "0::/machine.slice/libpod-" + hex64 + ".scope\n", true},
        {"CRI-O", "0::/kubepods/besteffort/pod7/crio-" + hex64 + "\n", true},
        {"containerd", "0::/kubepods/burstable/pod7/cri-containerd-" + hex64 + ".scope\n", true},
        {"Docker under systemd", "0::/system.slice/docker-" + hex64 + ".scope\n", true},
        {"Docker's own driver", "0::/docker/" + hex64 + "\n", true},
        {"66 digits", "0::/docker/ab" + hex64 + "\n", false},
        {"Podman's form with 66 digits", "0::/libpod-ab" + hex64 + ".scope\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.file("/proc/self/cgroup", c.line);
        for (bool (*probe)() : {VM::cgroup, VM::cgroup_runtime}) {
            const VM::outcome o = VM::core::observe(probe);
            EXPECT_EQ(o.container_id, c.id ? hex64 : "");
        }
    }
}

}  // namespace
