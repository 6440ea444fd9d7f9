// The DISK, HWMON, QEMU_USB and TEMPERATURE probes (techniques/devices.cpp)
// on a scripted machine.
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
using corvit_test::votes;

using VM::brand_enum;

// A fixture that also records every machine path a probe asks for.
class recording_machine : public corvit_test::fixture_machine {
public:
    std::vector<std::string> asked;
    std::string path(const std::string& p) override {
        asked.push_back(p);
        return fixture_machine::path(p);
    }
};

class DeviceProbe : public ::testing::Test {
protected:
    void SetUp() override { m.install(); }
    recording_machine m;
    corvit_test::recorder votes_given;
};

// --- DISK ------------------------------------------------------------------------

TEST_F(DeviceProbe, DiskSerials) {
    struct {
        const char* serial;
        bool hit;
    } cases[] = {
        {"QM00001", true},
        {"qm00001\n", true},
        {"Qm0000", true},
        {"QM0001\n", false},
        {"QM000", false},
        {"VB1a2b3c4d-5e6f7A8B", true},  // 19 bytes
        {"vb1a2b3c4d-5e6f7a8b", true},
        {"VB1a2b3c4d-5e6f7a8b\n", false},  // 20 bytes: the newline is counted
        {"VB1a2b3c4d-5e6f7a8g", false},
        {"VB1a2b3c4d_5e6f7a8b", false},
        {"S3Z9NB0K123456", false},
    };
    for (const auto& c : cases) {
        m.file("/sys/block/sda/device/serial", c.serial);
        EXPECT_EQ(VM::disk(), c.hit) << c.serial;
    }
    EXPECT_EQ(all_votes(), 0);
}

TEST_F(DeviceProbe, DiskNamesThatAreExamined) {
    EXPECT_FALSE(VM::disk());  // no /sys/block
    for (const char* name : {"loop0", "zram0", "md0", "mmcblk0", "dm-0", "xvda", ".sda"})
        m.file(std::string("/sys/block/") + name + "/device/serial", "QM00001\n");
    m.file("/sys/block/sdb/device/serial", "S3Z9NB0K123456\n");
    m.dir("/sys/block/sdc");  // no serial
    EXPECT_FALSE(VM::disk());

    for (const char* name : {"hda", "vda", "nvme0n1", "sdz", "sg0"}) {
        m.file(std::string("/sys/block/") + name + "/device/serial", "QM00001\n");
        EXPECT_TRUE(VM::disk()) << name;  // whatever else is listed around it
        ::unlink(m.real_path(std::string("/sys/block/") + name + "/device/serial").c_str());
    }
}

// --- sensors -------------------------------------------------------------------------

TEST_F(DeviceProbe, SensorClasses) {
    EXPECT_TRUE(VM::hwmon());
    EXPECT_TRUE(VM::temperature());

    m.dir("/sys/class/hwmon/hwmon0");
    EXPECT_FALSE(VM::hwmon());

    m.dir("/sys/class/thermal/thermal_zone0");
    EXPECT_FALSE(VM::temperature());
    std::filesystem::remove_all(m.real_path("/sys/class/thermal/thermal_zone0"));
    m.dir("/sys/class/thermal/cooling_device0");
    EXPECT_FALSE(VM::temperature());
    EXPECT_EQ(all_votes(), 0);
}

// --- QEMU_USB ----------------------------------------------------------------------------

const char usb_devices[] = "/sys/kernel/debug/usb/devices";

TEST_F(DeviceProbe, QemuUsbDevice) {
    EXPECT_FALSE(VM::qemu_usb());  // no debug file system

    m.file(usb_devices,
           "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480  MxCh= 4\n"
           "S:  Manufacturer=Linux 6.1.0 ehci_hcd\n");
    EXPECT_FALSE(VM::qemu_usb());

    m.file(usb_devices,
           "T:  Bus=01 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=480  MxCh= 0\n"
           "S:  Manufacturer=QEMU\n"
           "S:  Product=QEMU USB Tablet\n");
    EXPECT_TRUE(VM::qemu_usb());
    EXPECT_EQ(votes(brand_enum::QEMU), 1);

    // The name split across the pieces the file is read in.
    for (std::size_t before : {65533u, 65534u, 65535u, 65536u}) {
        m.file(usb_devices, std::string(before, 'x') + "QEMU\n");
        EXPECT_TRUE(VM::qemu_usb()) << before;
    }
}

TEST_F(DeviceProbe, QemuUsbNeedsPrivileges) {
    m.file(usb_devices, "S:  Product=QEMU USB Tablet\n");
    m.ruid = m.euid = 1000;
    m.asked.clear();
    EXPECT_FALSE(VM::techniques::ask(VM::QEMU_USB));
    for (const std::string& p : m.asked) EXPECT_NE(p, usb_devices) << "the list was opened unprivileged";

    m.ruid = 1000;
    m.euid = 0;
    EXPECT_TRUE(VM::techniques::ask(VM::QEMU_USB));
}

// --- this machine --------------------------------------------------------------------------

TEST(DevicesRealMachine, ProbesAnswer) {
    std::printf("this machine: DEVICES %d, DISK %d, HWMON %d, QEMU_USB %d, TEMPERATURE %d\n", VM::pci_devices(),
                VM::disk(), VM::hwmon(), VM::qemu_usb(), VM::temperature());
    SUCCEED();
}

}  // namespace
