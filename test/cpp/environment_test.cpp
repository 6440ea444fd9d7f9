// The probes of the environments (techniques/environment.cpp) against
// scripted machines: the `container` variable of this process and of PID 1,
// snap's and Kubernetes' variables, a live session, a desktop's history.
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

TEST(ContainerEnv, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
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

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(SnapEnv, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    const edge edges[] = {
        {"SNAP alone", VM::snap_env, {}, {}, {{"SNAP", "/snap/hello/27"}}, {}},
        {"SNAP_NAME empty", VM::snap_env, {}, {}, {{"SNAP", "/snap/hello/27"}, {"SNAP_NAME", ""}}, {}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(Kubernetes, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    const edge edges[] = {
        {"service host variable", VM::kubernetes, {}, {}, {{"KUBERNETES_SERVICE_HOST", "10.96.0.1"}}, {"Kubernetes"}},
        {"service account a file", VM::kubernetes, {{"/var/run/secrets/kubernetes.io/serviceaccount", ""}}, {}, {}, {}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(LinuxUserHost, LiveSessionOfAnOrdinaryUserOnly) {
    // All conditions have to hold together: a user other than root, equal real and effective ids,
    // and exact, case-sensitive matches of both variables. Rows after the first break one
    // condition each, so a failing row points to the check that was lost.
    struct {
        const char* name;
        uid_t ruid, euid;
        const char *user, *host;
        bool expected;
    } cases[] = {
        {"ordinary user", 1000, 1000, "liveuser", "localhost-live", true},
        {"root", 0, 0, "liveuser", "localhost-live", false},
        {"set-user-id", 1000, 1001, "liveuser", "localhost-live", false},
        {"capitals", 1000, 1000, "LiveUser", "localhost-live", false},
        {"trailing space", 1000, 1000, "liveuser ", "localhost-live", false},
        {"other host", 1000, 1000, "liveuser", "localhost", false},
        {"USER unset", 1000, 1000, nullptr, "localhost-live", false},
        {"HOSTNAME unset", 1000, 1000, "liveuser", nullptr, false},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.ruid = c.ruid;
        m.euid = c.euid;
        // A null entry leaves the variable unset, which is not the same as setting it to an empty
        // string.
        if (c.user) m.environment["USER"] = c.user;
        if (c.host) m.environment["HOSTNAME"] = c.host;
        // Goes through ask() by flag number. The lambda captures nothing, so it converts to the
        // plain function pointer that run() takes.
        EXPECT_OUTCOME([] { return VM::techniques::ask(VM::LINUX_USER_HOST); }, c.expected, none, c.name);
    }
}

TEST(FileAccessHistory, TenOrFewerRememberedFilesLookFresh) {
    // Puts the given word once in each bookmark line and nowhere else, so n is exactly the number
    // of matches.
    const auto hrefs = [](int n, const char* word = "href") {
        std::string s = "<?xml version=\"1.0\"?>\n<xbel>\n";
        for (int i = 0; i < n; ++i)
            s += "  <bookmark " + std::string(word) + "=\"file:///f" + std::to_string(i) + "\"/>\n";
        return s + "</xbel>\n";
    };
    // The probe counts occurrences of lower-case "href", not lines: up to ten look fresh, eleven
    // do not. Twenty bookmarks with "HREF" count as zero and so look fresh. An empty file also has
    // zero matches but answers false, so the emptiness check has to come before the count.
    struct {
        const char* name;
        bool present;
        std::string text;
        bool expected;
    } cases[] = {
        {"ten", true, hrefs(10), true},
        {"eleven", true, hrefs(11), false},
        {"no href at all", true, hrefs(0), true},
        {"capitals do not count", true, hrefs(20, "HREF"), true},
        {"adjacent matches", true, "hrefhrefhrefhrefhrefhrefhrefhrefhrefhrefhref", false},
        {"empty file", true, "", false},
        {"missing file", false, "", false},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.environment["HOME"] = "/home/u";
        if (c.present) m.file("/home/u/.local/share/recently-used.xbel", c.text);
        EXPECT_OUTCOME(VM::file_access_history, c.expected, none, c.name);
    }
    fixture_machine m;
    m.install();
    // With one href this file would answer true if it were found, so false shows that nothing is
    // looked up without HOME.
    m.file("/home/u/.local/share/recently-used.xbel", hrefs(1));
    EXPECT_OUTCOME(VM::file_access_history, false, none, "HOME unset");
}

}  // namespace
