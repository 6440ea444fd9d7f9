// The probes of the kernel's hypervisor nodes (techniques/kernel.cpp)
// against scripted machines: QEMU's firmware configuration device,
// /sys/hypervisor, the VirtualBox guest module, IBM Z's layers.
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

TEST(QemuFwCfg, NodesAndDriverDirectories) {
    // A bare fw-cfg node counts by its presence. A node with an address counts by what its
    // compatible file says, and the module counts only together with the firmware directory.
    const struct {
        const char* what;
        std::function<void(fixture_machine&)> make;
        bool hit;
    } cases[] = {
        {"device-tree fw-cfg", [](fixture_machine& m) { m.dir("/proc/device-tree/fw-cfg"); }, true},
        // QEMU's arm64 virt machine, as a direct kernel boot shows it
        {"device-tree fw-cfg@address",
         [](fixture_machine& m) {
             // The explicit length keeps the closing NUL that device-tree strings carry: 16
             // characters and the NUL make 17. Built from the literal alone, the string would end
             // before it.
             m.file("/proc/device-tree/compatible", std::string("linux,dummy-virt\0", 17));
             m.file("/proc/device-tree/fw-cfg@9020000/compatible", std::string("qemu,fw-cfg-mmio\0", 17));
         },
         true},
        {"another device at a fw-cfg@ node",
         [](fixture_machine& m) {
             // The node name has the right prefix but compatible names another device, so a test
             // of the name alone would give a false hit.
             m.dir("/proc/device-tree/soc");
             m.file("/proc/device-tree/fw-cfg@1000/compatible", std::string("vendor,other\0", 13));
         },
         false},
        {"device-tree hypervisor",
         [](fixture_machine& m) { m.file("/proc/device-tree/hypervisor/compatible", "linux,kvm"); }, true},
        {"driver and device",
         [](fixture_machine& m) {
             m.dir("/sys/module/qemu_fw_cfg");
             m.dir("/sys/firmware/qemu_fw_cfg/by_name");
         },
         true},
        {"driver only", [](fixture_machine& m) { m.dir("/sys/module/qemu_fw_cfg"); }, false},
        {"device only", [](fixture_machine& m) { m.dir("/sys/firmware/qemu_fw_cfg"); }, false},
        {"device is a file",
         [](fixture_machine& m) {
             // The module directory is present, so the answer hangs on the second path alone: it
             // exists, but as a regular file, and that is not enough.
             m.dir("/sys/module/qemu_fw_cfg");
             m.file("/sys/firmware/qemu_fw_cfg", "");
         },
         false},
        {"nothing", [](fixture_machine&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        c.make(s.m);
        EXPECT_EQ(VM::qemu_fw_cfg(), c.hit);
        // Every hit credits QEMU, also the one that comes from the hypervisor node with
        // "linux,kvm" in it.
        EXPECT_EQ(credits(), c.hit ? Names{"QEMU"} : Names{});
    }
}

TEST(HypervisorDir, TypeFile) {
    const struct {
        const char* what;
        std::function<void(fixture_machine&)> make;
        bool hit;
        Names brands;
    } cases[] = {
        {"xen", [](fixture_machine& m) { m.file("/sys/hypervisor/type", "xen\n"); }, true, {"Xen HVM"}},
        {"other type", [](fixture_machine& m) { m.file("/sys/hypervisor/type", "kvm\n"); }, true, {}},
        {"no type file", [](fixture_machine& m) { m.file("/sys/hypervisor/uuid", "x\n"); }, false, {}},
        {"empty directory", [](fixture_machine& m) { m.dir("/sys/hypervisor"); }, false, {}},
        {"type is a link loop",
         [](fixture_machine& m) { m.symlink(m.real_path("/sys/hypervisor/type"), "/sys/hypervisor/type"); },
         false,
         {}},
        {"not a directory", [](fixture_machine& m) { m.file("/sys/hypervisor", "xen\n"); }, false, {}},
        {"absent", [](fixture_machine&) {}, false, {}},
        {"Xen's dom0, the host",
         [](fixture_machine& m) {
             m.file("/sys/hypervisor/type", "xen\n");
             m.file("/proc/xen/capabilities", "control_d\n");
         },
         false,
         {}},
        {"a Xen guest's capabilities",
         [](fixture_machine& m) {
             m.file("/sys/hypervisor/type", "xen\n");
             m.file("/proc/xen/capabilities", "");
         },
         true,
         {"Xen HVM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        c.make(s.m);
        EXPECT_EQ(VM::hypervisor_dir(), c.hit);
        EXPECT_EQ(credits(), c.brands);
    }
}

TEST(VboxModule, OnlyTheGuestModule) {
    // The other VirtualBox modules, vboxsf and vboxvideo, do not count without vboxguest. The raw
    // row is 3 bytes of noise and 9 letters ending in a capital T, so it checks both that a
    // leading NUL does no harm and that case matters.
    const struct {
        std::string modules;
        bool hit;
    } cases[] = {
        {"vboxguest 434176 2 vboxsf, Live 0x0000000000000000 (OE)\n", true},
        {"ext4 1015808 1 - Live 0x0\nvboxguest 434176 0 - Live 0x0\n", true},
        {"vboxsf 81920 0 - Live 0x0\nvboxvideo 45056 0 - Live 0x0\n", false},
        {std::string("\x00\xff\x80vboxguesT", 12), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modules);
        scene s;
        s.m.file("/proc/modules", c.modules);
        EXPECT_EQ(VM::vbox_module(), c.hit);
        EXPECT_EQ(credits(), c.hit ? Names{"VirtualBox"} : Names{});
    }
}

TEST(SysinfoProc, LooksForTheVmLevel) {
    // The marker is "VM00" in capitals; an LPAR entry alone means no virtual machine level.
    const struct {
        std::string sysinfo;
        bool hit;
    } cases[] = {
        {"LPAR Number: 1\nVM00 Name:            LINUX01\n", true},
        {"LPAR Number: 1\nLPAR Name: PROD\n", false},
        {"vm00 name\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sysinfo);
        scene s;
        s.m.file("/proc/sysinfo", c.sysinfo);
        EXPECT_EQ(VM::sysinfo_proc(), c.hit);
        // A hit here says only that there is a hypervisor, so no brand is credited.
        EXPECT_EQ(credits(), Names{});
    }
}

TEST(KernelFiles, UnreachableFilesAnswerFalse) {
    const struct {
        const char* path;
        bool (*probe)();
    } cases[] = {
        {"/proc/modules", VM::vbox_module},
        {"/proc/sysinfo", VM::sysinfo_proc},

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
