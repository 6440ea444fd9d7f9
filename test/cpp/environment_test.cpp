// The container and sandbox environment probes against the scripted machine:
// the inputs that decide each answer and brand, and hostile content.
#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "techniques/techniques.hpp"

namespace {

using corvit_test::fixture_machine;
using corvit_test::interface;
using VM::brand_enum;
using namespace std::string_literals;

using mac = std::array<unsigned char, 6>;

// The answer of a probe and the brands it voted for, one entry per vote.
struct outcome {
    bool answer;
    std::vector<brand_enum> votes;
};

outcome run(bool (*probe)()) {
    const VM::outcome found = VM::core::observe(probe);
    outcome o{found.answer, found.votes};
    std::stable_sort(o.votes.begin(), o.votes.end());
    return o;
}

std::string names(const std::vector<brand_enum>& brands) {
    std::string s;
    for (auto b : brands) s += std::string(VM::brands::brand_enum_to_string(b)) + ";";
    return s;
}

#define EXPECT_OUTCOME(probe, answer_, brands_, what)       \
    do {                                                    \
        const outcome o_ = run(probe);                      \
        EXPECT_EQ(o_.answer, answer_) << what;              \
        EXPECT_EQ(names(o_.votes), names(brands_)) << what; \
    } while (0)

const std::vector<brand_enum> none;
std::vector<brand_enum> only(brand_enum b) { return {b}; }

const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Dockerenv, EitherMarkerCreditsDocker) {
    {
        fixture_machine m;
        m.install();
        EXPECT_OUTCOME(VM::dockerenv, false, none, "no marker");
    }
    {
        fixture_machine m;
        m.install();
        m.file("/.dockerinit", "");
        EXPECT_OUTCOME(VM::dockerenv, true, only(brand_enum::DOCKER), "only /.dockerinit");
    }
    {
        fixture_machine m;
        m.install();
        m.dir("/.dockerenv");
        m.file("/.dockerinit", "");
        EXPECT_OUTCOME(VM::dockerenv, true, only(brand_enum::DOCKER), "both, one vote");
    }
    {
        fixture_machine m;
        m.install();
        m.symlink("nowhere", "/.dockerenv");
        EXPECT_OUTCOME(VM::dockerenv, false, none, "dangling marker link");
    }
}

TEST(PodmanFile, ContainerenvCreditsPodman) {
    fixture_machine m;
    m.install();
    EXPECT_OUTCOME(VM::podman_file, false, none, "absent");
    m.file("/run/.containerenv", "engine=\"podman-4.9\"\n");
    EXPECT_OUTCOME(VM::podman_file, true, only(brand_enum::PODMAN), "present");
}

TEST(LinuxUserHost, LiveSessionOfAnOrdinaryUserOnly) {
    struct {
        const char* name;
        uid_t ruid, euid;
        const char *user, *host;
        bool expected;
    } cases[] = {
        {"ordinary user", 1000, 1000, "liveuser", "localhost-live", true},
        {"root", 0, 0, "liveuser", "localhost-live", false},
        {"set-user-id", 1000, 1001, "liveuser", "localhost-live", false},
        {"capitals", 1000, 1000, "LiveUser", "localhost-live", false},
        {"trailing space", 1000, 1000, "liveuser ", "localhost-live", false},
        {"other host", 1000, 1000, "liveuser", "localhost", false},
        {"USER unset", 1000, 1000, nullptr, "localhost-live", false},
        {"HOSTNAME unset", 1000, 1000, "liveuser", nullptr, false},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.ruid = c.ruid;
        m.euid = c.euid;
        if (c.user) m.environment["USER"] = c.user;
        if (c.host) m.environment["HOSTNAME"] = c.host;
        EXPECT_OUTCOME([] { return VM::techniques::ask(VM::LINUX_USER_HOST); }, c.expected, none, c.name);
    }
}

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

TEST(FileAccessHistory, TenOrFewerRememberedFilesLookFresh) {
    const auto hrefs = [](int n, const char* word = "href") {
        std::string s = "<?xml version=\"1.0\"?>\n<xbel>\n";
        for (int i = 0; i < n; ++i)
            s += "  <bookmark " + std::string(word) + "=\"file:///f" + std::to_string(i) + "\"/>\n";
        return s + "</xbel>\n";
    };
    struct {
        const char* name;
        bool present;
        std::string text;
        bool expected;
    } cases[] = {
        {"ten", true, hrefs(10), true},
        {"eleven", true, hrefs(11), false},
        {"no href at all", true, hrefs(0), true},
        {"capitals do not count", true, hrefs(20, "HREF"), true},
        {"adjacent matches", true, "hrefhrefhrefhrefhrefhrefhrefhrefhrefhrefhref", false},
        {"empty file", true, "", false},
        {"missing file", false, "", false},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.environment["HOME"] = "/home/u";
        if (c.present) m.file("/home/u/.local/share/recently-used.xbel", c.text);
        EXPECT_OUTCOME(VM::file_access_history, c.expected, none, c.name);
    }
    fixture_machine m;
    m.install();
    m.file("/home/u/.local/share/recently-used.xbel", hrefs(1));
    EXPECT_OUTCOME(VM::file_access_history, false, none, "HOME unset");
}

TEST(Mac, PrefixTableCreditsItsBrand) {
    struct {
        mac address;
        brand_enum brand;
    } rows[] = {
        {{0x00, 0x50, 0x56, 1, 2, 3}, brand_enum::VMWARE},        {{0x00, 0x0C, 0x29, 1, 2, 3}, brand_enum::VMWARE},
        {{0x00, 0x05, 0x69, 1, 2, 3}, brand_enum::VMWARE},        {{0x00, 0x1C, 0x14, 1, 2, 3}, brand_enum::VMWARE},
        {{0x08, 0x00, 0x27, 0x12, 0x34, 0x56}, brand_enum::VBOX}, {{0x00, 0x1C, 0x42, 1, 2, 3}, brand_enum::PARALLELS},
        {{0x00, 0x16, 0x3E, 1, 2, 3}, brand_enum::XEN},
    };
    for (const auto& r : rows) {
        fixture_machine m;
        m.install();
        m.interfaces = {{"lo", true, mac{}}, {"eth0", false, r.address}};
        EXPECT_OUTCOME(VM::mac_address_check, true, only(r.brand), VM::brands::brand_enum_to_string(r.brand));
    }
}

TEST(Mac, OnlyTheFirstAddressObtainedCounts) {
    const mac vmware{0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC};
    const mac qemu{0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    const mac zero{};
    struct {
        const char* name;
        std::vector<interface> list;
        bool expected;
    } cases[] = {
        {"address request fails first, VMware later",
         {{"lo", true, mac{}}, {"eth0", false, std::nullopt}, {"eth1", false, vmware}},
         true},
        {"52:54:00 first", {{"eth0", false, qemu}, {"eth1", false, vmware}}, false},
        {"all-zero first", {{"lo", true, zero}, {"tun0", false, zero}, {"eth1", false, vmware}}, false},
        {"loopback carries the prefix", {{"lo", true, vmware}, {"eth0", false, qemu}}, false},
        {"loopback only", {{"lo", true, vmware}}, false},
        {"flags fail on the first", {{"lo", true, mac{}, true}, {"eth0", false, vmware}}, false},
        {"no interfaces", {}, false},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.interfaces = c.list;
        EXPECT_OUTCOME(VM::mac_address_check, c.expected, c.expected ? only(brand_enum::VMWARE) : none, c.name);
    }
}

TEST(Mac, SocketAndListFailuresAndTheBufferBound) {
    const mac vmware{0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC};
    {
        fixture_machine m;
        m.install();
        m.interfaces = {{"eth0", false, vmware}};
        m.socket_fails = true;
        EXPECT_OUTCOME(VM::mac_address_check, false, none, "no socket");
    }
    {
        fixture_machine m;
        m.install();
        m.interfaces = {{"eth0", false, vmware}};
        m.ifconf_fails = true;
        EXPECT_OUTCOME(VM::mac_address_check, false, none, "SIOCGIFCONF fails");
    }
    {
        // 1024 bytes hold 25 records: an interface listed 26th is never seen.
        fixture_machine m;
        m.install();
        for (int i = 0; i < 25; ++i) m.interfaces.push_back({"dummy" + std::to_string(i), false, std::nullopt});
        m.interfaces.push_back({"eth0", false, vmware});
        EXPECT_OUTCOME(VM::mac_address_check, false, none, "26th interface");
        m.interfaces.erase(m.interfaces.begin());
        EXPECT_OUTCOME(VM::mac_address_check, true, only(brand_enum::VMWARE), "25th interface");
    }
}

TEST(ContainerPid, FirstProcessWithoutAParent) {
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
        {"no Pid line", "Name:\tsh\nPPid:\t0\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.file("/proc/self/status", c.status);
        EXPECT_OUTCOME(VM::container_proc_id, c.expected, none, c.name);
    }
    fixture_machine m;
    m.install();
    EXPECT_OUTCOME(VM::container_proc_id, false, none, "no status file");
}

TEST(Bluestacks, AlwaysFalse) {
    fixture_machine m;
    m.install();
    m.dir("/sdcard/windows/BstSharedFolder");
    EXPECT_OUTCOME(VM::bluestacks, false, none, "folders present");
}

TEST(Cgroup, IdentifiersWordsAndTheNamespaceRoot) {
    struct {
        const char* name;
        std::string text;
        bool expected;
        std::vector<brand_enum> brands;
    } cases[] = {
        {"namespace root", "0::/\n", true, none},
        {"root with trailing space and CR", "0::/ \r\n", true, none},
        {"root without final newline", "0::/", true, none},
        {"a user slice", "0::/user.slice/user-1000.slice/session-2.scope\n", false, none},
        {"v1 hierarchies only", "12:pids:/user.slice\n1:name=systemd:/user.slice\n", false, none},
        {"docker word", "0::/system.slice/docker-" + hex64 + ".scope\n", true, only(brand_enum::DOCKER)},
        {"containerd word", "0::/system.slice/containerd.service\n", true, only(brand_enum::CONTAINERD)},
        {"docker before containerd", "1:cpu:/containerd/x\n0::/docker/y\n", true, only(brand_enum::DOCKER)},
        {"identifier then newline", "0::/kubepods/besteffort/pod7/" + hex64 + "\n", true, only(brand_enum::DOCKER)},
        {"identifier then slash", "0::/" + hex64 + "/init\n", true, only(brand_enum::DOCKER)},
        {"identifier then NUL", "0::/" + hex64 + "\0tail"s, true, only(brand_enum::DOCKER)},
        // 66 digits are no identifier of any runtime.
        {"64 digits ending a longer run", "0::/ab" + hex64 + "\n", false, none},
        {"Podman's identifier", "0::/libpod_parent/libpod-" + hex64 + "\n", true, only(brand_enum::PODMAN)},
        {"CRI-O's identifier", "0::/kubepods/besteffort/pod7/crio-" + hex64 + "\n", true, only(brand_enum::CRIO)},
        {"containerd's identifier", "0::/kubepods/pod7/cri-containerd-" + hex64 + "\n", true,
         only(brand_enum::CONTAINERD)},
        {"a prefix that names no runtime", "0::/x/podman-" + hex64 + "\n", true, only(brand_enum::DOCKER)},
        // Podman's scope under systemd: the identifier is the one that
        // CGROUP_RUNTIME reads there.
        {"identifier then .scope", "0::/system.slice/libpod-" + hex64 + ".scope\n", true, only(brand_enum::PODMAN)},
        {".scope before a root line", "1:cpu:/libpod-" + hex64 + ".scope\n0::/\n", true, only(brand_enum::PODMAN)},
        {"63 digits", "0::/" + hex64.substr(1) + "\n", false, none},
        {"upper-case digits", "0::/0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\n", false, none},
        {"identifier then a letter", "0::/" + hex64 + "g\n", false, none},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.file("/proc/self/cgroup", c.text);
        EXPECT_OUTCOME(VM::cgroup, c.expected, c.brands, c.name);
    }
    fixture_machine m;
    m.install();
    EXPECT_OUTCOME(VM::cgroup, false, none, "no cgroup file");
    m.file("/proc/self/cgroup", "");
    EXPECT_OUTCOME(VM::cgroup, false, none, "empty cgroup file");
}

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
        m.file("/proc/1/cmdline", "/sbin/init\0splash\0"s);
        if (c.agent) m.file("/proc/311/cmdline", "/usr/bin/qemu_ga\0--method=virtio-serial\0"s);
        if (c.xen) m.dir("/proc/xen");
        if (c.vz) m.dir("/proc/vz");
        if (std::string(c.name).find("host") != std::string::npos) m.dir("/proc/bc");
        EXPECT_OUTCOME(VM::processes, c.expected, c.brands, c.name);
    }
}

// --- hostile content: every probe answers, none throws or votes wrongly ----

bool (*const all_probes[])() = {
    VM::dockerenv,         VM::linux_user_host,   VM::podman_file, VM::wsl_proc_subdir, VM::file_access_history,
    VM::mac_address_check, VM::container_proc_id, VM::bluestacks,  VM::cgroup,          VM::processes};

TEST(Hostile, EmptyMachineAnswersFalseEverywhere) {
    fixture_machine m;
    m.install();
    m.environment["HOME"] = "/home/u";
    for (auto probe : all_probes) EXPECT_OUTCOME(probe, false, none, "empty machine");
}

TEST(Hostile, GarbageLoopsAndUnreadableEntries) {
    std::mt19937 random(20241222);
    std::string garbage(1 << 20, '\0');
    for (auto& c : garbage) c = static_cast<char>(random());
    // No accidental signs in the garbage, so that every answer is known.
    for (std::size_t i = 0; i + 1 < garbage.size(); ++i)
        if (garbage[i] == '0' && garbage[i + 1] == ':') garbage[i] = 'x';
    ASSERT_EQ(garbage.find("docker"), std::string::npos);

    const char* files[] = {"/proc/self/cgroup",
                           "/proc/self/status",
                           "/proc/sys/kernel/osrelease",
                           "/proc/version",
                           "/home/u/.local/share/recently-used.xbel",
                           "/proc/5/cmdline"};
    {
        fixture_machine m;
        m.install();
        m.environment["HOME"] = "/home/u";
        for (auto f : files) m.file(f, garbage);
        for (auto probe : all_probes) {
            const outcome o = run(probe);
            if (probe != VM::file_access_history) {
                EXPECT_FALSE(o.answer);
            }
            EXPECT_TRUE(o.votes.empty());
        }
    }
    {
        // Link loops and directories where files should be.
        fixture_machine m;
        m.install();
        m.environment["HOME"] = "/home/u";
        for (auto f : files) m.symlink(std::string(f).substr(std::string(f).rfind('/') + 1), f);
        m.symlink("loop", "/.dockerenv");
        m.symlink("loop", "/run/.containerenv");
        for (auto probe : all_probes) EXPECT_OUTCOME(probe, false, none, "link loops");
    }
    {
        fixture_machine m;
        m.install();
        m.dir("/proc/self/cgroup");
        m.dir("/proc/self/status");
        m.symlink("/dev/zero", "/proc/version");
        m.symlink("/dev/zero", "/proc/sys/kernel/osrelease");
        EXPECT_OUTCOME(VM::cgroup, false, none, "cgroup is a directory");
        EXPECT_OUTCOME(VM::container_proc_id, false, none, "status is a directory");
        EXPECT_OUTCOME(VM::wsl_proc_subdir, false, none, "endless zeros");
    }
}

TEST(Hostile, TenMegabyteCgroupAndStatus) {
    const std::string filler(10 << 20, 'x');
    fixture_machine m;
    m.install();
    // A root line past ten megabytes of junk on one line is still found.
    m.file("/proc/self/cgroup", filler + "\n0::/\n");
    m.file("/proc/self/status", filler + "\nPid:\t1\nPPid:\t0\n");
    EXPECT_OUTCOME(VM::cgroup, true, none, "10 MB then a root line");
    EXPECT_OUTCOME(VM::container_proc_id, true, none, "10 MB then pid 1");
    // Ten megabytes of lower-case hexadecimal digits: one long run, which is
    // no identifier, after the colons of a line or without them.
    m.file("/proc/self/cgroup", std::string(10 << 20, 'a'));
    EXPECT_OUTCOME(VM::cgroup, false, none, "10 MB digit run");
    m.file("/proc/self/cgroup", "0::/" + std::string(10 << 20, 'a'));
    EXPECT_OUTCOME(VM::cgroup, false, none, "10 MB digit run as a path");
    // Beyond the read bound the rest of the file is not looked at.
    m.file("/proc/self/cgroup", std::string(17 << 20, 'x') + "\n0::/\n");
    EXPECT_OUTCOME(VM::cgroup, false, none, "root line past 16 MiB");
}

}  // namespace
