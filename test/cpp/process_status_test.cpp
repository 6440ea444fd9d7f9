// The process status probes (techniques/process_status.cpp) against
// scripted machines: the first process of a PID namespace, the container
// identifiers of patched kernels, a file of ten megabytes.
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

// Scripts /proc/self/status on a fixture machine and checks what two probes make of it.
// container_proc_id must answer true when the Pid line reads 1 and the PPid line reads 0 or
// nothing, in either order, and it votes for no brand in these cases. status_container_id is
// judged by its votes, which come from the envID and VxID lines. The last test puts the lines that
// matter behind a very long one.
TEST(ContainerPid, FirstProcessWithoutAParent) {
    // The long Pid is 2^64 + 1, which 64-bit unsigned arithmetic would wrap to 1 and so take for
    // the first process. An empty value is treated differently by field: after PPid it passes as
    // no parent, after Pid it is not 1.
    struct {
        const char* name;
        std::string status;
        bool expected;
    } cases[] = {
        {"pid 1, ppid 0",
         "Name:\tinit\nUmask:\t0022\nState:\tS\nTgid:\t1\nNgid:\t0\nPid:\t1\nPPid:\t0\nTracerPid:\t0\n", true},
        {"pid 12", "Pid:\t12\nPPid:\t0\n", false},
        {"TracerPid is not a Pid line", "TracerPid:\t1\nPid:\t12\nPPid:\t0\n", false},
        {"a parent", "Pid:\t1\nPPid:\t7\n", false},
        {"nothing after the PPid colon", "Pid:\t1\nPPid:", true},
        {"bare Pid colon", "Pid:\nPPid:\t0\n", false},
        {"PPid before Pid", "PPid:\t0\nPid:\t1\n", true},
        {"leading zeros", "Pid:\t0001\nPPid:\t0\n", true},
        {"10 is not 1", "Pid:\t10\nPPid:\t0\n", false},
        {"carriage return ends the number", "Pid:\t1\r\nPPid:\t0\r\n", true},
        {"digits that would wrap to 1", "Pid:\t18446744073709551617\nPPid:\t0\n", false},
        // The number is the digits right after the colon and its white
        // space, as for the identifiers of patched kernels.
        {"a number after a zero is not read", "Pid:\t0 1\nPPid:\t0\n", false},
        {"a letter before the number", "Pid:\tx1\nPPid:\t0\n", false},
        {"no Pid line", "Name:\tsh\nPPid:\t0\n", false},
        {"empty", "", false},
    };
    // A new machine for each case keeps one case's status file from being seen by the next.
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.file("/proc/self/status", c.status);
        EXPECT_OUTCOME(VM::container_proc_id, c.expected, none, c.name);
    }
    // This machine gets no status file at all, unlike the empty one in the table; both must give
    // false.
    fixture_machine m;
    m.install();
    EXPECT_OUTCOME(VM::container_proc_id, false, none, "no status file");
}

TEST(StatusContainerId, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    // An identifier of 0 earns no vote, and "0 5" is read as 0 because the number ends at the
    // space. VxID 42 is not zero, so it names Linux-VServer.
    const edge edges[] = {
        // STATUS_CONTAINER_ID
        {"OpenVZ's host", VM::status_container_id, {{"/proc/self/status", "envID:\t0\nVxID:\t0\n"}}, {}, {}, {}},
        {"a number after a zero is not read",
         VM::status_container_id,
         {{"/proc/self/status", "envID:\t0 5\n"}},
         {},
         {},
         {}},
        {"VServer",
         VM::status_container_id,
         {{"/proc/self/status", "Name:\tsh\nVxID:\t42\n"}},
         {},
         {},
         {"Linux-VServer"}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(ProcessStatusHostile, TenMegabyteFile) {
    // 10 << 20 is 10485760 bytes without a newline, so the first line alone fills ten megabytes. A
    // probe that read only a limited start of the file, or gave up on a long line, would miss the
    // Pid line after it and answer false.
    const std::string filler(10 << 20, 'x');
    fixture_machine m;
    m.install();
    m.file("/proc/self/status", filler + "\nPid:\t1\nPPid:\t0\n");
    EXPECT_OUTCOME(VM::container_proc_id, true, none, "10 MB then pid 1");
}

}  // namespace
