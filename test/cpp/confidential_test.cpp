// The probe of the confidential guests' devices (techniques/confidential.cpp)
// against scripted machines.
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

TEST(ConfidentialDevice, TheGuestDeviceNames) {
    const struct {
        const char* what;
        std::vector<std::string> nodes;
        Names brands;
    } cases[] = {
        {"SEV-SNP", {"/dev/sev-guest"}, {"AMD SEV-SNP"}},
        {"TDX", {"/dev/tdx_guest"}, {"Intel TDX"}},
        {"the host's SEV device is not the guest's", {"/dev/sev"}, {}},
        {"neither", {"/dev/null"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        for (const std::string& node : c.nodes) s.m.file(node, "");
        EXPECT_EQ(VM::confidential_device(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

}  // namespace
