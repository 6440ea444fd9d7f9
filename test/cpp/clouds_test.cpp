// Xen's dom0 and its guests as they see themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "techniques/techniques.hpp"

namespace {

using corvit_test::credits;
using corvit_test::scene;
using Names = std::vector<std::string>;

// --- PROCESSES on Xen ----------------------------------------------------------------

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
        if (c.capabilities) s.m.file("/proc/xen/capabilities", c.capabilities);
        EXPECT_EQ(VM::processes(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

}  // namespace
