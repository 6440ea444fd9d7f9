// The sources of evidence are read once per computation: on a machine where
// every source has something to read, one computation of every technique
// looks up each path once (a counting fixture machine), whichever probes
// read it and on whatever thread; a later computation reads a source again
// only for a probe that runs fresh in it; a probe called on its own reads
// anew.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "engine/vm.hpp"
#include "probe_helpers.hpp"

using corvit_test::scene;
using namespace std::string_literals;

namespace {

const std::string id64 = "c9bfa076cda26ea5ac3b693344a3d543d7760d13fdaaad1e5f49d3be54e89e02";

// Something at every path that a source reads, as root.
void furnish(corvit_test::fixture_machine& m) {
    m.ruid = m.euid = 0;
    m.file("/proc/self/mountinfo",
           "26 32 0:24 / /proc rw - proc proc rw\n"
           "159 152 254:0 /var/lib/docker/containers/" +
               id64 + "/hostname /etc/hostname rw - ext4 /dev/vda rw\n");
    m.file("/proc/self/cgroup", "0::/docker/" + id64 + "\n");
    m.file("/proc/1/cgroup", "0::/\n");
    m.file("/proc/self/status", "Name:\tnode\nPid:\t7\nPPid:\t1\n");
    m.file("/proc/1/environ", "PATH=/bin\0container=docker\0"s);
    m.file("/proc/1/comm", "node\n");
    m.file("/proc/2/comm", "kthreadd\n");
    m.file("/.dockerenv", "");
    m.file("/run/.containerenv", "");
    m.file("/.flatpak-info", "");
    m.file("/run/host/container-manager", "docker\n");
    m.file("/run/systemd/container", "docker\n");
    m.file("/proc/sys/kernel/osrelease", "6.1.0\n");
    m.file("/proc/version", "Linux version 6.1.0\n");
    m.file("/proc/cpuinfo", "processor\t: 0\nsiblings\t: 2\ncpu cores\t: 1\n\n");
    m.file("/proc/xen/capabilities", "");
    for (const char* f : {"bios_vendor", "bios_version", "board_name", "board_vendor", "chassis_asset_tag",
                          "product_family", "product_name", "product_sku", "sys_vendor"})
        m.file("/sys/class/dmi/id/"s + f, "Corvit\n");
    for (const char* f : {"chassis_vendor", "chassis_type", "sys_vendor", "modalias"})
        m.file("/sys/devices/virtual/dmi/id/"s + f, "Corvit\n");
    m.file("/sys/firmware/dmi/entries/0-0/raw", std::string(32, '\0'));
    m.file("/sys/firmware/acpi/tables/DSDT", std::string(64, '\0'));
    m.file("/sys/bus/pci/devices/0000:00:01.0/vendor", "0x8086\n");
    m.file("/sys/bus/pci/devices/0000:00:01.0/device", "0x1237\n");
    m.file("/usr/bin/systemd-detect-virt", "", 0755);
    m.commands["/usr/bin/systemd-detect-virt"] = "docker\n";
    m.file("/bin/dmesg", "", 0755);
    m.commands["/bin/dmesg"] = "[    0.000000] Linux version 6.1.0\n";
    m.file("/usr/sbin/dmidecode", "", 0755);
    m.commands["/usr/sbin/dmidecode -t system"] = "System Information\n";
}

// The paths looked up more than once, with their counts.
std::string twice_or_more(const corvit_test::fixture_machine& m) {
    std::string out;
    for (const auto& [path, n] : m.looks)
        if (n > 1) out += path + " " + std::to_string(n) + "\n";
    return out;
}

}  // namespace

TEST(Sources, OneComputationLooksUpEachPathOnce) {
    for (const bool sequential : {true, false}) {
        SCOPED_TRACE(sequential ? "one after the other" : "side by side");
        scene s;
        furnish(s.m);
        s.engine.get().run_sequentially(sequential);
        const VM::result& r = VM::compute(VM::core::arg_handler());
        EXPECT_TRUE(r.is_vm);
        EXPECT_EQ(twice_or_more(s.m), "");
        for (const char* read : {"/proc/self/mountinfo", "/proc/self/cgroup", "/proc/1/cgroup", "/proc/self/status",
                                 "/proc/1/environ", "/proc/1/comm", "/proc/cpuinfo", "/sys/class/dmi/id/sys_vendor",
                                 "/sys/firmware/acpi/tables/DSDT", "/sys/bus/pci/devices/0000:00:01.0/vendor"})
            EXPECT_EQ(s.m.looks[read], 1u) << read;
        EXPECT_EQ(s.m.command_log.size(), 3u);
    }
}

// A later computation reads a source again only for a probe that runs
// fresh in it: the kept outcomes need none.
TEST(Sources, ALaterComputationReadsAgainOnlyForAFreshProbe) {
    scene s;
    furnish(s.m);
    (void)VM::compute(VM::core::arg_handler(VM::CGROUP));
    EXPECT_EQ(s.m.looks["/proc/self/cgroup"], 1u);
    EXPECT_EQ(s.m.looks["/proc/1/cgroup"], 0u);
    s.m.clear_looks();
    (void)VM::compute(VM::core::arg_handler(VM::CGROUP, VM::MULTIPLE));
    EXPECT_EQ(s.m.looks["/proc/self/cgroup"], 0u) << "CGROUP's outcome is kept";
    (void)VM::compute(VM::core::arg_handler(VM::CGROUP, VM::CGROUP_RUNTIME));
    EXPECT_EQ(s.m.looks["/proc/self/cgroup"], 1u) << "read again for CGROUP_RUNTIME";
    EXPECT_EQ(s.m.looks["/proc/1/cgroup"], 1u);
}

// Called on its own, outside a computation, a probe reads its source each
// time, and sees what changed.
TEST(Sources, AProbeOnItsOwnReadsAnew) {
    scene s;
    s.m.file("/proc/self/cgroup", "0::/user.slice\n");
    EXPECT_FALSE(VM::cgroup());
    s.m.file("/proc/self/cgroup", "0::/\n");
    EXPECT_TRUE(VM::cgroup());
    EXPECT_EQ(s.m.looks["/proc/self/cgroup"], 2u);
}

// What each source's reader refuses: its file as a FIFO without a writer
// (the open does not wait for one), a directory or a link loop reads as
// nothing, and so does a sign that lies past the source's bound; the same
// sign within it is found.
TEST(Sources, EachReaderRefusesWhatIsNoFileOfItsKind) {
    constexpr std::size_t proc_text = std::size_t{16} << 20;
    const struct {
        const char* path;
        bool (*probe)();
        std::string sign;
        std::size_t bound;
        char filler;  // what fills a file up to its bound without a sign
    } cases[] = {
        {"/proc/self/mountinfo", VM::firejail_mounts,
         "143 156 0:44 /firejail/firejail.ro.dir /sys/firmware ro - tmpfs tmpfs rw\n", proc_text, '\n'},
        {"/proc/self/cgroup", VM::cgroup, "0::/\n", proc_text, '\n'},
        {"/proc/1/cgroup", VM::cgroup_runtime, "0::/kubepods/besteffort/pod7\n", proc_text, '\n'},
        {"/proc/self/status", VM::status_container_id, "envID:\t101\n", proc_text, '\n'},
        {"/proc/1/environ", VM::container_env, "container=lxc"s + '\0', proc_text, '\0'},
        {"/proc/cpuinfo", VM::powervm_lx86, "vendor_id\t: PowerVM Lx86\n", proc_text, '\n'},
        {"/proc/1/comm", VM::init_name, "firejail\n", 64, ' '},
        {"/proc/sys/kernel/osrelease", VM::wsl_markers, "5.15.90.1-microsoft-standard-WSL2\n", 511, ' '},
        {"/proc/version", VM::lx_brandz, "Linux version 4.4.0 BrandZ virtual linux\n", 511, ' '},
        {"/sys/class/dmi/id/sys_vendor", VM::dmi_scan, "QEMU\n", 4096, ' '},
        // An empty marker is Podman's own: the filler there is text.
        {"/run/.containerenv", VM::containerenv, "engine=\"podman-4.9\"\n", 64 << 10, 'x'},
        {"/run/systemd/container", VM::container_manager, "docker\n", 256, ' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        {
            scene s;
            s.m.file(c.path, c.sign);
            EXPECT_TRUE(VM::core::observe(c.probe).answer) << "the sign within the bound";
        }
        {
            scene s;
            s.m.file(c.path, std::string(c.bound, c.filler) + c.sign);
            EXPECT_FALSE(VM::core::observe(c.probe).answer) << "the sign past the bound";
        }
        {
            scene s;
            s.m.dir(std::string(c.path).substr(0, std::string(c.path).rfind('/')));
            ASSERT_EQ(::mkfifo(s.m.real_path(c.path).c_str(), 0600), 0);
            EXPECT_FALSE(VM::core::observe(c.probe).answer) << "a FIFO without a writer";
        }
        {
            scene s;
            s.m.dir(c.path);
            EXPECT_FALSE(VM::core::observe(c.probe).answer) << "a directory";
        }
        {
            scene s;
            s.m.symlink(s.m.real_path(c.path), c.path);
            EXPECT_FALSE(VM::core::observe(c.probe).answer) << "a link loop";
        }
    }
}
