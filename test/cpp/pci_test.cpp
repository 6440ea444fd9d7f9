// The probe of the PCI devices (techniques/pci.cpp) on a scripted machine.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "techniques/techniques.hpp"

namespace {

using corvit_test::all_votes;
using corvit_test::clear_votes;
using corvit_test::listing;
using corvit_test::votes;

using VM::brand_enum;

class DeviceProbe : public ::testing::Test {
protected:
    void SetUp() override { m.install(); }
    void pci(const std::string& slot, const std::string& vendor, const std::string& device) {
        m.file(pci_dir + slot + "/vendor", vendor);
        m.file(pci_dir + slot + "/device", device);
    }
    const std::string pci_dir = "/sys/bus/pci/devices/";
    corvit_test::fixture_machine m;
    corvit_test::recorder votes_given;
};

TEST_F(DeviceProbe, PciAttributesAsTheKernelWritesThem) {
    struct {
        const char* vendor;
        const char* device;
        bool hit;
    } cases[] = {
        {"0x80ee\n", "0xcafe\n", true},
        {"80EE", "CAFE", true},
        {"  0X80eE\n", "0xCaFe", true},
        {"0x15ad\n", "0x0405\n", false},  // a VMware device not in the table
        {"vbox\n", "0xcafe\n", false},    // unparsable: vendor 0
        {"0x80ee\n", "", false},
        {"0x180ee\n", "0xcafe\n", false},  // wider than 16 bits: 0
        // A device number wider than 16 bits is no real device: it must
        // neither reach into the vendor half of the key (0x0000:0x80eecafe
        // is not 0x80ee:0xcafe) nor be cut down to one that matches.
        {"0x0000\n", "0x80eecafe\n", false},
        {"0x80ee\n", "0x1cafe\n", false},
    };
    for (const auto& c : cases) {
        clear_votes();
        pci("0000:00:04.0", c.vendor, c.device);
        EXPECT_EQ(VM::pci_devices(), c.hit) << c.vendor << " " << c.device;
        EXPECT_EQ(votes(brand_enum::VBOX), c.hit ? 1 : 0) << c.vendor << " " << c.device;
    }
}

TEST_F(DeviceProbe, PciFirstListedKnownDeviceDecides) {
    EXPECT_FALSE(VM::pci_devices());  // no PCI directory

    // Slots on a real machine are links into the device tree.
    m.dir("/sys/devices/pci0000:00/0000:00:01.0");
    m.dir("/sys/devices/pci0000:00/0000:00:02.0");
    m.dir("/sys/devices/pci0000:00/0000:00:03.0");
    m.symlink(m.real_path("/sys/devices/pci0000:00/0000:00:01.0"), pci_dir + "0000:00:01.0");
    m.symlink(m.real_path("/sys/devices/pci0000:00/0000:00:02.0"), pci_dir + "0000:00:02.0");
    m.symlink(m.real_path("/sys/devices/pci0000:00/0000:00:03.0"), pci_dir + "0000:00:03.0");
    const std::vector<std::string> order = listing(m.real_path(pci_dir));
    ASSERT_EQ(order.size(), 3u);

    // A host bridge first, then virtio, then a QEMU device, in listing order.
    pci(order[0], "0x8086\n", "0x1237\n");
    pci(order[1], "0x1af4\n", "0x1000\n");
    pci(order[2], "0x1b36\n", "0x0001\n");
    EXPECT_TRUE(VM::pci_devices());
    EXPECT_EQ(all_votes(), 0);  // virtio names no brand

    // The same two the other way round: QEMU is named.
    pci(order[1], "0x1b36\n", "0x0001\n");
    pci(order[2], "0x1af4\n", "0x1000\n");
    EXPECT_TRUE(VM::pci_devices());
    EXPECT_EQ(votes(brand_enum::QEMU), 1);
    EXPECT_EQ(all_votes(), 1);
}

// Runs `probe` in a child that has dropped to nobody (when we are root) and
// gives its exit status: 1 for true, 0 for false.
template <typename F>
int unprivileged(F&& probe) {
    if (::geteuid() != 0) return probe() ? 1 : 0;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        ::_exit(probe() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DeviceProbe, PciUnreadableVendorSkipsTheDevice) {
    ::chmod(m.root.c_str(), 0755);  // let nobody reach the fixture
    pci("0000:00:04.0", "0x80ee\n", "0xcafe\n");
    EXPECT_EQ(unprivileged([] { return VM::pci_devices(); }), 1) << "nobody must be able to read the fixture";

    ::chmod(m.real_path(pci_dir + "0000:00:04.0/vendor").c_str(), 0000);
    EXPECT_EQ(unprivileged([] { return VM::pci_devices(); }), 0);
    // A vendor file that cannot be opened at all, for root too.
    ::unlink(m.real_path(pci_dir + "0000:00:04.0/vendor").c_str());
    m.symlink("/nowhere", pci_dir + "0000:00:04.0/vendor");
    EXPECT_FALSE(VM::pci_devices());
}

// A FIFO with no writer, or a device bound there, is no attribute: the walk
// neither stalls on it nor reads from it, and the devices beside it count.
TEST_F(DeviceProbe, PciFifoOrDeviceAtAnAttributeIsSkipped) {
    const std::string slot = pci_dir + "0000:00:04.0/";
    m.file(slot + "device", "0xcafe\n");
    ASSERT_EQ(::mkfifo(m.real_path(slot + "vendor").c_str(), 0644), 0);
    m.file(pci_dir + "0000:00:05.0/vendor", "0x80ee\n");
    ASSERT_EQ(::mkfifo(m.real_path(pci_dir + "0000:00:05.0/device").c_str(), 0644), 0);
    m.file(pci_dir + "0000:00:06.0/vendor", "0x80ee\n");
    m.symlink("/dev/zero", pci_dir + "0000:00:06.0/device");
    ::alarm(20);
    EXPECT_FALSE(VM::pci_devices());
    pci("0000:00:07.0", "0x80ee\n", "0xcafe\n");
    EXPECT_TRUE(VM::pci_devices());
    ::alarm(0);
    EXPECT_EQ(votes(brand_enum::VBOX), 1);
}

}  // namespace
