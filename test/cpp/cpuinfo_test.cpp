// The probes of /proc/cpuinfo (techniques/cpuinfo.cpp) against scripted
// machines: User-mode Linux and PowerVM Lx86.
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

using corvit_test::script_brand;

TEST(UmlCpu, BrandStringAloneNeedsNoFile) {
    scene s;
    script_brand(s.m, "UML", 0x80000004u);
    s.m.file("/proc/cpuinfo", "processor : 0\n");
    corvit_test::open_watch watch(s.m.real_path("/proc/cpuinfo"));
    ASSERT_TRUE(watch.ready());
    EXPECT_TRUE(VM::uml_cpu());
    EXPECT_EQ(credits(), Names{"User-mode Linux"});
    EXPECT_FALSE(watch.opened());
}

TEST(UmlCpu, OtherwiseCpuinfoDecides) {
    const struct {
        const char* brand;    // null: no brand leaves
        std::string cpuinfo;  // empty: absent
        bool hit;
    } cases[] = {
        {"UML ", "", false},
        {"UML ", "model name\t: UML\n", false},
        {"UML ", "vendor_id\t: User Mode Linux\n", true},
        {nullptr, "vendor_id\t: User Mode Linux\n", true},
        {nullptr, "vendor_id\t: user mode linux\n", false},
        {"Intel(R) Xeon(R) CPU", "model name\t: Intel(R) Xeon(R) CPU\n", false},
        {nullptr, std::string("\x00\xff\x80User Mode Lin\x00ux", 19), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpuinfo);
        scene s;
        if (c.brand) script_brand(s.m, c.brand, 0x80000004u);
        if (!c.cpuinfo.empty()) s.m.file("/proc/cpuinfo", c.cpuinfo);
        EXPECT_EQ(VM::uml_cpu(), c.hit);
        EXPECT_EQ(credits(), c.hit ? Names{"User-mode Linux"} : Names{});
    }
}

TEST(PowervmLx86, ItsVendorOrModelName) {
    const struct {
        const char* what;
        bool (*probe)();
        const char* file;
        const char* text;
        Names brands;  // empty: false
    } cases[] = {
        {"Lx86 as the vendor",
         VM::powervm_lx86,
         "/proc/cpuinfo",
         "processor\t: 0\nvendor_id\t: PowerVM Lx86\n",
         {"IBM PowerVM Lx86"}},
        {"Lx86 as the model",
         VM::powervm_lx86,
         "/proc/cpuinfo",
         "model name\t: PowerVM Lx86 on POWER\n",
         {"IBM PowerVM Lx86"}},
        {"elsewhere in cpuinfo", VM::powervm_lx86, "/proc/cpuinfo", "flags\t\t: PowerVM Lx86\n", {}},
        {"an ordinary processor",
         VM::powervm_lx86,
         "/proc/cpuinfo",
         "vendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz\n",
         {}},

    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.file(c.file, c.text);
        EXPECT_EQ(c.probe(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

TEST(CpuinfoFiles, UnreachableFilesAnswerFalse) {
    const struct {
        const char* path;
        bool (*probe)();
    } cases[] = {
        {"/proc/cpuinfo", VM::uml_cpu},

    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        {
            scene s;
            s.m.symlink(s.m.real_path(c.path), c.path);
            EXPECT_FALSE(c.probe()) << "link loop";
        }
        {
            scene s;
            s.m.dir(c.path);
            EXPECT_FALSE(c.probe()) << "directory";
        }
        {
            scene s;
            EXPECT_FALSE(c.probe()) << "absent";
        }
    }
}

}  // namespace
