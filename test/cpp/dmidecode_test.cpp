// The probe of dmidecode's output (techniques/dmidecode.cpp) against
// scripted machines: its rules, its privileges, the tool's path and how
// its run ended.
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

const std::string dmidecode_command = "/usr/sbin/dmidecode -t system";

TEST(Dmidecode, OutputRulesIgnoreCaseAndFollowTheirOrder) {
    const struct {
        const char* output;
        bool hit;
        Names brands;
    } cases[] = {
        {"\tManufacturer: qEmU\n", true, {"QEMU"}},
        {"\tProduct Name: KVM\n\tManufacturer: QEMU\n", true, {"QEMU"}},  // QEMU before KVM
        {"\tManufacturer: InNoTeK GmbH\n", true, {"VirtualBox"}},
        {"\tManufacturer: innotekxyz\n", true, {"VirtualBox"}},
        {"\tProduct Name: VirtualBox\n\tManufacturer: innotek GmbH\n", true, {"VirtualBox"}},
        {"\tManufacturer: Bochs\n", true, {"KVM"}},
        {"\tManufacturer: VMware, Inc.\n", true, {"VMware"}},
        {"\tManufacturer: Microsoft Corporation\n\tProduct Name: Virtual Machine\n", true, {}},
        {"\tProduct Name: Virtual Machine\n\tVersion: hyper-v\n", true, {"Microsoft Hyper-V"}},
        {"\tManufacturer: Parallels Software International Inc.\n", true, {"Parallels"}},
        {"\tManufacturer: Dell Inc.\n\tProduct Name: PowerEdge R640\n", false, {}},
        {"\x80\xff\xfe\n\x01\x02", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        scene s;
        s.m.file("/usr/sbin/dmidecode", "", 0755);
        s.m.commands[dmidecode_command] = c.output;
        EXPECT_EQ(VM::dmidecode(), c.hit);
        EXPECT_EQ(credits(), c.brands);
        EXPECT_EQ(s.m.command_log, std::vector<std::string>{dmidecode_command});
    }
}

TEST(Dmidecode, NonRootAnswersFalseWithoutRunningTheTool) {
    scene s;
    s.m.file("/usr/sbin/dmidecode", "", 0755);
    s.m.commands[dmidecode_command] = "Manufacturer: QEMU\n";
    s.m.ruid = 0;  // privileged in the set-user-id sense, but not root
    s.m.euid = 1000;
    EXPECT_FALSE(VM::techniques::ask(VM::DMIDECODE));
    EXPECT_TRUE(s.m.command_log.empty());
}

TEST(Dmidecode, TakesTheFirstExecutableTool) {
    scene s;
    s.m.file("/usr/sbin/dmidecode", "", 0644);  // not executable
    s.m.file("/usr/bin/dmidecode", "", 0755);
    s.m.file("/bin/dmidecode", "", 0755);
    s.m.commands["/usr/bin/dmidecode -t system"] = "Manufacturer: QEMU\n";
    EXPECT_TRUE(VM::dmidecode());
    EXPECT_EQ(s.m.command_log, std::vector<std::string>{"/usr/bin/dmidecode -t system"});
}

TEST(Dmidecode, OutputKilledAtTheDeadlineIsNotSearched) {
    using VM::tool::ending;
    const struct {
        corvit_test::scripted_tool run;
        bool hit;
    } cases[] = {
        {{ending::timed_out, "Manufacturer: QEMU\n"}, false},      {{ending::cut, "Manufacturer: QEMU\n"}, true},
        {"Manufacturer: QEMU\n" + std::string(70000, 'x'), true},   // cut by the bound
        {std::string(70000, 'x') + "Manufacturer: QEMU\n", false},  // past the bound
        {{ending::exited, "Manufacturer: QEMU\n", 2}, true},
    };
    for (const auto& c : cases) {
        scene s;
        s.m.file("/usr/sbin/dmidecode", "", 0755);
        s.m.commands[dmidecode_command] = c.run;
        EXPECT_EQ(VM::dmidecode(), c.hit) << static_cast<int>(c.run.how);
    }
}

TEST(Dmidecode, NoToolOrNoStartAnswersFalse) {
    {
        scene s;
        EXPECT_FALSE(VM::dmidecode());
        EXPECT_TRUE(s.m.command_log.empty());
    }
    {
        scene s;
        s.m.file("/sbin/dmidecode", "", 0755);  // the command is not scripted: it fails to start
        EXPECT_FALSE(VM::dmidecode());
        EXPECT_EQ(s.m.command_log, std::vector<std::string>{"/sbin/dmidecode -t system"});
    }
}

}  // namespace
