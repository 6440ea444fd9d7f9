// The probe of the machine's processes (techniques/processes.cpp) against
// scripted machines: QEMU's guest agent, Xen's guests and host, OpenVZ.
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

#include "cloud_fixtures.hpp"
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

using corvit_test::Files;
using corvit_test::firecracker_tables;
using corvit_test::laptop;
using corvit_test::vendor_product;
using corvit_test::with;

using corvit_test::credits;
using corvit_test::fixture_machine;
using corvit_test::none;
using corvit_test::only;
using corvit_test::scene;
using VM::brand_enum;
using namespace std::string_literals;
using Names = std::vector<std::string>;

// Builds a /proc tree for each case and checks the answer of VM::processes together with its
// votes. The evidence has an order: a running guest agent comes before /proc/xen, which comes
// before /proc/vz, and only the first that applies gets a vote. The host side of Xen or OpenVZ is
// marked by a further entry, and then the probe must find nothing.
TEST(Processes, GuestAgentThenXenThenOpenVz) {
    struct {
        const char* name;
        bool agent, xen, vz;
        bool expected;
        std::vector<brand_enum> brands;
    } cases[] = {
        {"nothing", false, false, false, false, none},
        {"agent while /proc/xen exists", true, true, false, true, only(brand_enum::QEMU)},
        {"xen and vz", false, true, true, true, only(brand_enum::XEN)},
        {"vz", false, false, true, true, only(brand_enum::OPENVZ)},
        {"an OpenVZ host: /proc/bc beside /proc/vz", false, false, true, false, none},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        // The s suffix keeps the NUL bytes that separate the arguments; a plain literal turned
        // into a string would end at the first one.
        m.file("/proc/1/cmdline", "/sbin/init\0splash\0"s);
        if (c.agent) m.file("/proc/311/cmdline", "/usr/bin/qemu_ga\0--method=virtio-serial\0"s);
        if (c.xen) m.dir("/proc/xen");
        if (c.vz) m.dir("/proc/vz");
        // The case's name is also a switch: /proc/bc is made only if the name contains "host".
        // Rewording that name would leave a plain OpenVZ guest, and the case would fail.
        if (std::string(c.name).find("host") != std::string::npos) m.dir("/proc/bc");
        EXPECT_OUTCOME(VM::processes, c.expected, c.brands, c.name);
    }
}

TEST(ProcessesXen, Dom0IsTheHost) {
    const struct {
        const char* what;
        const char* capabilities;  // null: /proc/xen without the file
        Names brands;
    } cases[] = {
        {"a guest's empty capabilities", "", {"Xen HVM"}},
        {"no capabilities file (xenfs not mounted)", nullptr, {"Xen HVM"}},
        {"dom0", "control_d\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.dir("/proc/xen");
        // An empty text still creates the file, while null leaves it out; both must count as a
        // guest.
        if (c.capabilities) s.m.file("/proc/xen/capabilities", c.capabilities);
        // The expected answer follows from the brands: true exactly when a vote is expected.
        EXPECT_EQ(VM::processes(), !c.brands.empty());
        // The probe was called directly on this thread, so its votes are in the recording that the
        // scene holds, which starts empty for each case.
        EXPECT_EQ(credits(), c.brands);
    }
}

}  // namespace
