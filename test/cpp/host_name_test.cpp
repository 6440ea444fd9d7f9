// The probe of the host name (techniques/host_name.cpp) against a scripted
// machine: the names of hosted GitHub Actions runners on Azure.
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

TEST(Azure, RunnerHostNames) {
    const struct {
        const char* host;
        bool hit;
    } cases[] = {
        {"runnervm1a2B3", true},   {"runnervmZZZZZ", true},     {"runnervm1234", false},  // four after the prefix
        {"runnervm123456", false},                                                        // six
        {"runnervm12-45", false},                                                         // a hyphen among the five
        {"runnervm12 45", false},  {"RUNNERVM12345", false},                              // prefix in capitals
        {"Runnervm12345", false},  {"runnervm12345678", false},  // 16 characters: no room for the NUL, the call fails
        {"fixture", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        scene s;
        s.m.hostname = c.host;
        EXPECT_EQ(VM::azure(), c.hit);
        EXPECT_EQ(credits(), c.hit ? Names{"Microsoft Azure Hyper-V"} : Names{});
    }
}

TEST(Azure, FailingHostNameCallAnswersFalse) {
    scene s;
    s.m.hostname = "runnervm12345";
    s.m.hostname_result = -1;
    EXPECT_FALSE(VM::azure());
}

}  // namespace
