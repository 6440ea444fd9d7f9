// The probes of the kernel's names (techniques/kernel_release.cpp) against
// scripted machines: WSL's kernels and markers, illumos' LX zones.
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

TEST(WslProc, BothTextsMustNameWslInTheRightCase) {
    const std::string padding(520, ' ');
    struct {
        const char* name;
        const char* release;  // null: no file
        const char* version;
        bool expected;
    } cases[] = {
        {"WSL2 kernel", "5.15.90.1-microsoft-standard-WSL2\n",
         "Linux version 5.15.90.1-microsoft-standard-WSL2 (root@1234) #1 SMP\n", true},
        {"WSL1 kernel", "4.4.0-19041-Microsoft\n", "Linux version 4.4.0-19041-Microsoft (Microsoft@Microsoft.com)\n",
         true},
        {"release only in lower case", "5.15.90.1-microsoft-standard\n", "Linux version 5.15 (WSL)\n", false},
        {"version without either word", "5.15.90.1-microsoft-standard-WSL2\n", "Linux version 6.1.0 (debian)\n", false},
        {"plain kernel", "6.1.0-18-amd64\n", "Linux version 6.1.0-18-amd64\n", false},
        {"no release file", nullptr, "Linux version 5.15 WSL\n", false},
        {"empty version", "5.15-WSL2\n", "", false},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        if (c.release) m.file("/proc/sys/kernel/osrelease", c.release);
        m.file("/proc/version", c.version);
        EXPECT_OUTCOME(VM::wsl_proc_subdir, c.expected, c.expected ? only(brand_enum::WSL) : none, c.name);
    }
    // Only the first 511 bytes are looked at.
    fixture_machine m;
    m.install();
    m.file("/proc/sys/kernel/osrelease", padding + "WSL2\n");
    m.file("/proc/version", "Linux version WSL\n");
    EXPECT_OUTCOME(VM::wsl_proc_subdir, false, none, "word past 511 bytes");
}

TEST(WslMarkers, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    const edge edges[] = {
        // WSL_MARKERS
        {"WSL 2's kernel",
         VM::wsl_markers,
         {{"/proc/sys/kernel/osrelease", "5.15.90.1-microsoft-standard-WSL2\n"}},
         {},
         {},
         {"WSL 2"}},
        {"WSL 1's release with the other marks",
         VM::wsl_markers,
         {{"/proc/sys/kernel/osrelease", "4.4.0-19041-Microsoft\n"}},
         {"/run/WSL"},
         {{"WSL_DISTRO_NAME", "Ubuntu"}},
         {"WSL 1"}},
        {"a lower-case microsoft kernel alone",
         VM::wsl_markers,
         {{"/proc/sys/kernel/osrelease", "5.15.0-microsoft-standard\n"}},
         {},
         {},
         {}},
        {"an empty WSL_DISTRO_NAME", VM::wsl_markers, {}, {}, {{"WSL_DISTRO_NAME", ""}}, {}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(LxBrandz, TheZonesKernelText) {
    const struct {
        const char* what;
        bool (*probe)();
        const char* file;
        const char* text;
        Names brands;  // empty: false
    } cases[] = {
        {"an LX zone",
         VM::lx_brandz,
         "/proc/version",
         "Linux version 4.4.0 BrandZ virtual linux x86_64\n",
         {"illumos LX zone"}},
        {"an ordinary kernel", VM::lx_brandz, "/proc/version", "Linux version 6.1.0-18-amd64 (gcc-12) #1 SMP\n", {}},

    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.file(c.file, c.text);
        EXPECT_EQ(c.probe(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

}  // namespace
