// The probes of PID 1's name (techniques/first_process.cpp) against
// scripted machines: bubblewrap, and the inits of firejail and LXC.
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

TEST(BwrapInit, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    const edge edges[] = {
        // BWRAP_INIT
        {"bwrap under flatpak's manager file",
         VM::bwrap_init,
         {{"/proc/1/comm", "bwrap\n"}, {"/run/host/container-manager", "flatpak\n"}},
         {},
         {},
         {}},
        {"a longer name", VM::bwrap_init, {{"/proc/1/comm", "bwrapper\n"}}, {}, {}, {}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(InitName, Edges) {
    const std::string sa = "/var/run/secrets/kubernetes.io/serviceaccount";
    const std::string mi = "/proc/self/mountinfo";
    const edge edges[] = {
        // INIT_NAME
        {"firejail's sandbox", VM::init_name, {{"/proc/1/comm", "firejail\n"}}, {}, {}, {"Firejail"}},
        {"lxc-execute's container", VM::init_name, {{"/proc/1/comm", "lxc-execute\n"}}, {}, {}, {"LXC"}},
        {"a machine's init", VM::init_name, {{"/proc/1/comm", "systemd\n"}}, {}, {}, {}},
        {"no PID 1 to read", VM::init_name, {}, {}, {}, {}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

}  // namespace
