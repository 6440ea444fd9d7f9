// The probes of systemd-detect-virt's answer
// (techniques/systemd_detect_virt.cpp) against scripted machines.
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

TEST(SystemdVirt, ToolVerdict) {
    // Any word but none is a hit, whichever it is, and the newline at the end makes no difference:
    // none is a miss with or without it.
    const struct {
        const char* output;  // null: the command fails to start
        bool hit;
    } cases[] = {
        {"none\n", false},  {"none", false},       {"kvm\n", true},
        {"docker\n", true}, {"microsoft\n", true}, {"", false},  // printed nothing: no evidence
        {"\n", false},                                           // one newline, removed: nothing either
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output ? c.output : "(not started)");
        scene s;
        // The tool has to exist as an executable file even in the row that fails to start; without
        // it the probe would not try to run anything.
        s.m.file("/usr/bin/systemd-detect-virt", "", 0755);
        if (c.output) s.m.commands["/usr/bin/systemd-detect-virt"] = c.output;
        EXPECT_EQ(VM::systemd_virt(), c.hit);
        // This probe only says whether something was found. Even docker earns no brand here;
        // naming it is the task of systemd_name.
        EXPECT_EQ(credits(), Names{});
        // Exactly one attempt in every row: a start that fails is logged too and is not repeated
        // from another folder.
        EXPECT_EQ(s.m.command_log, std::vector<std::string>{"/usr/bin/systemd-detect-virt"});
    }
}

// Only a run that ended by itself counts, whatever its exit status.
TEST(SystemdVirt, HowTheRunEnded) {
    using VM::tool::ending;
    // The rows pair an ending with an output that would otherwise be a hit, so kvm counts after a
    // signal but not after a timeout or a cut. The row of 300 letters gives text alone, and its
    // length is what makes it no answer.
    const struct {
        const char* what;
        corvit_test::scripted_tool run;
        bool hit;
    } cases[] = {
        {"status 1 with none", {ending::exited, "none\n", 1}, false},
        {"status 1 with a word", {ending::exited, "kvm\n", 1}, true},
        {"a signal after a word", {ending::signalled, "kvm\n", 6}, true},
        {"killed at the deadline", {ending::timed_out, "kvm\n"}, false},
        {"cut at the bound", {ending::cut, "kvm\n"}, false},
        {"more than one word", std::string(300, 'k'), false},
        {"not started", {ending::not_started}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.file("/usr/bin/systemd-detect-virt", "", 0755);
        s.m.commands["/usr/bin/systemd-detect-virt"] = c.run;
        EXPECT_EQ(VM::systemd_virt(), c.hit);
    }
}

TEST(SystemdVirt, FallsBackToBinAndNeedsTheTool) {
    {
        // The tool is only in /bin here, so a hit proves that the probe goes on when /usr/bin has
        // none.
        scene s;
        s.m.file("/bin/systemd-detect-virt", "", 0755);
        s.m.commands["/bin/systemd-detect-virt"] = "qemu\n";
        EXPECT_TRUE(VM::systemd_virt());
    }
    {
        // Without the tool in either folder the answer is false and nothing is started, which the
        // empty log shows.
        scene s;
        EXPECT_FALSE(VM::systemd_virt());
        EXPECT_TRUE(s.m.command_log.empty());
    }
}

TEST(SystemdName, TheBrandThatTheToolNames) {
    // The match is exact once the newline is removed: "kvm" gives KVM, but "kvm " with a space
    // gives nothing. A word without a brand, such as zvm, is false here although it would be a hit
    // for systemd_virt.
    const struct {
        const char* output;
        Names brands;  // empty: the answer is false
    } cases[] = {
        {"kvm\n", {"KVM"}},
        {"oracle\n", {"VirtualBox"}},
        {"microsoft\n", {"Microsoft Hyper-V"}},
        {"amazon\n", {"AWS Nitro System EC2 (KVM-based)"}},
        {"podman\n", {"Podman"}},
        {"systemd-nspawn\n", {"systemd-nspawn"}},
        {"lxc-libvirt\n", {"libvirt LXC"}},
        {"lxc\n", {"LXC"}},
        {"wsl\n", {"WSL"}},
        // systemd's own words for a kind it does not name.
        {"vm-other\n", {"Unknown VM"}},
        {"container-other\n", {"Unknown container"}},
        // An ordinary host, an identifier without a brand, and noise.
        {"none\n", {}},
        {"zvm\n", {}},
        {"kvm \n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        scene s;
        s.m.file("/usr/bin/systemd-detect-virt", "", 0755);
        s.m.commands["/usr/bin/systemd-detect-virt"] = c.output;
        // The answer and the votes go together: true exactly when a brand is credited.
        EXPECT_EQ(VM::systemd_name(), !c.brands.empty());
        // Read after the probe has run, since it is the probe's votes that are compared.
        EXPECT_EQ(credits(), c.brands);
    }
}

TEST(SystemdName, OneRunOfTheToolServesBothTechniques) {
    scene s;
    s.m.file("/usr/bin/systemd-detect-virt", "", 0755);
    s.m.commands["/usr/bin/systemd-detect-virt"] = "docker\n";
    // Both techniques have to be asked for in the same computation, because that is the span in
    // which a source is read once and shared.
    const VM::result& r = VM::compute(VM::core::arg_handler(VM::SYSTEMD, VM::SYSTEMD_NAME));
    EXPECT_EQ(r.detected, (std::vector<VM::enum_flags>{VM::SYSTEMD, VM::SYSTEMD_NAME}));
    // The brand can come from SYSTEMD_NAME alone, as SYSTEMD casts no vote.
    EXPECT_EQ(r.brand, "Docker");
    // Two techniques detected but one entry in the log: the second took the output of the first
    // run.
    EXPECT_EQ(s.m.command_log.size(), 1u);
}

}  // namespace
