// The probes of the SMBIOS/DMI identity (techniques/dmi.cpp) against
// scripted machines: the raw BIOS structure, the kernel's identity files,
// the clouds' and hypervisors' names in them.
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

#include "cloud_fixtures.hpp"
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

using corvit_test::Files;
using corvit_test::firecracker_tables;
using corvit_test::laptop;
using corvit_test::vendor_product;
using corvit_test::with;

using corvit_test::credits;
using corvit_test::fixture_machine;
using corvit_test::none;
using corvit_test::only;
using corvit_test::scene;
using VM::brand_enum;
using namespace std::string_literals;
using Names = std::vector<std::string>;

const std::string dmidecode_command = "/usr/sbin/dmidecode -t system";
// Runs each identity probe against files, user ids, a host name or tool output scripted on a
// fixture machine, then checks both its answer and the brands it credited. Most tests walk a table
// and build a new scene per row, so that rows do not affect each other. Direct calls exercise the
// matching rules, while VM::techniques::ask is used where the privilege a technique needs is under
// test. The raw BIOS structure serves two probes: smbios_vm_bit reads its bit directly, and
// dmi_scan needs the same bit to confirm an EC2 name. The last tests go through the engine, from
// flags to brand.
const std::string dmi_id = "/sys/class/dmi/id/";
// The chassis and modalias tests put their files here, while the dmi_scan tests use dmi_id. The
// Oracle test for chassis_vendor needs both: the vendor here and the confirming name there.
const std::string virtual_dmi_id = "/sys/devices/virtual/dmi/id/";
const std::string bios_raw = "/sys/firmware/dmi/entries/0-0/raw";

// A BIOS Information structure of `size` bytes with its formatted length and
// characteristics extension byte 2.
std::string bios_structure(std::size_t size, unsigned char length, unsigned char ext2) {
    // File size and formatted length are set separately so that a row can make them disagree. The
    // size guards allow short structures: with size 19 there is no byte 19, and ext2 is dropped.
    std::string raw(size, '\0');
    if (size > 1) raw[1] = static_cast<char>(length);
    if (size > 19) raw[19] = static_cast<char>(ext2);
    return raw;
}

using corvit_test::dmi;

// Bit 4 of byte 19 decides, and both the file size and the formatted length must reach 20 for that
// byte to count. The length is a lower bound only: 255 passes on a 20-byte file. It must also be
// compared unsigned, since 0xFF taken as a signed char would be -1 and fall below 20.
TEST(SmbiosVmBit, ByteRules) {
    const struct {
        std::string raw;
        bool hit;
        const char* what;
    } cases[] = {
        {bios_structure(19, 20, 0), false, "19 bytes"},
        {bios_structure(20, 20, 0x10), true, "20 bytes, bit set"},
        {bios_structure(20, 19, 0x10), false, "formatted length 19"},
        {bios_structure(20, 20, 0xEF), false, "every bit but bit 4"},
        {bios_structure(24, 24, 0x1F), true, "longer structure"},
        {bios_structure(20, 0xFF, 0x10), true, "formatted length 255"},
        {"", false, "empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.file(bios_raw, c.raw);
        EXPECT_EQ(VM::smbios_vm_bit(), c.hit);
        // Even a hit credits nobody, because the bit tells that the machine is virtual but not
        // whose it is.
        EXPECT_EQ(credits(), Names{});
    }
    scene s;
    EXPECT_FALSE(VM::smbios_vm_bit()) << "absent";
}

TEST(SmbiosVmBit, NeedsPrivilegeAndThenDoesNotOpenTheFile) {
    scene s;
    s.m.file(bios_raw, bios_structure(20, 20, 0x10));
    // The watch starts after the fixture has written the file, so that the writing is not taken
    // for the probe's opening. It is needed because a false answer alone would not show whether
    // the file had been opened.
    corvit_test::open_watch watch(s.m.real_path(bios_raw));
    ASSERT_TRUE(watch.ready());

    s.m.ruid = s.m.euid = 1000;
    EXPECT_FALSE(VM::techniques::ask(VM::SMBIOS_VM_BIT));
    EXPECT_FALSE(watch.opened());

    // A set-user-id process counts as privileged.
    s.m.ruid = 1000;
    s.m.euid = 0;
    EXPECT_TRUE(VM::techniques::ask(VM::SMBIOS_VM_BIT));
    EXPECT_TRUE(watch.opened());
}

// The match is a case-sensitive substring search: QEM and qemu miss, while stray bytes on either
// side of the name do no harm.
TEST(ChassisVendor, Texts) {
    const struct {
        const char* text;
        Names brands;
    } cases[] = {
        {"QEMU\n", {"QEMU"}},
        {"Oracle Corporation\n", {}},             // alone: an Oracle server
        {"Oracle Corporation QEMU\n", {"QEMU"}},  // both: QEMU only
        {"QEM", {}},
        {"qemu\n", {}},
        {"Dell Inc.\n", {}},
        {"", {}},
        {"\xff\xfe\x01QEMU\x80\n", {"QEMU"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        scene s;
        s.m.file(virtual_dmi_id + "chassis_vendor", c.text);
        // The expected answer is derived from the brand list, so a row cannot ask for a hit
        // without a brand.
        EXPECT_EQ(VM::chassis_vendor(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
    scene s;
    EXPECT_FALSE(VM::chassis_vendor()) << "absent";
}

// Oracle's name is VirtualBox's only where another identity file names
// VirtualBox or its maker innotek.
TEST(ChassisVendor, OracleIsVirtualBoxOnlyBesideVirtualBoxsName) {
    // The chassis vendor stays the same in all rows and just one companion file varies. The
    // VIRTUALBOX row shows that the companion search ignores case, unlike the QEMU search in the
    // chassis vendor text.
    const struct {
        const char* file;
        const char* text;
        bool hit;
    } cases[] = {
        {"sys_vendor", "innotek GmbH\n", true},          {"bios_vendor", "innotek GmbH\n", true},
        {"product_name", "VirtualBox\n", true},          {"board_name", "VirtualBox\n", true},
        {"bios_version", "VirtualBox\n", true},          {"product_name", "VIRTUALBOX\n", true},
        {"sys_vendor", "Oracle Corporation\n", false},  // an Oracle server says Oracle everywhere
        {"board_vendor", "Oracle Corporation\n", false}, {"chassis_asset_tag", "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.text);
        scene s;
        s.m.file(virtual_dmi_id + "chassis_vendor", "Oracle Corporation\n");
        s.m.file(dmi_id + c.file, c.text);
        EXPECT_EQ(VM::chassis_vendor(), c.hit);
        EXPECT_EQ(credits(), c.hit ? Names{"VirtualBox"} : Names{});
    }
}

// The text is read as a number and not compared as a string, so a leading space, a plus sign or a
// zero still gives 1. The row 10 guards against matching just the first digit, and 99999999999
// does not fit in 32 bits.
TEST(ChassisType, OnlyTypeOneAnswersTrue) {
    const struct {
        const char* text;
        bool hit;
    } cases[] = {
        {"1\n", true},   {"1", true},        {" 1\n", true}, {"+1\n", true},           {"01\n", true},
        {"10\n", false}, {"3\n", false},     {"2\n", false}, {"0\n", false},           {"-1\n", false},
        {"", false},     {"Other\n", false}, {"\n", false},  {"99999999999\n", false}, {"\xff\x80\x01", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        scene s;
        s.m.file(virtual_dmi_id + "chassis_type", c.text);
        EXPECT_EQ(VM::chassis_type(), c.hit);
        EXPECT_EQ(credits(), Names{});
    }
}

TEST(ChassisType, UnusableFileAnswersFalse) {
    {
        scene s;
        EXPECT_FALSE(VM::chassis_type()) << "absent";
    }
    {
        scene s;
        // A directory can be opened for reading, but reading from it fails, so this reaches a
        // different failure from the absent file.
        s.m.dir(virtual_dmi_id + "chassis_type");
        EXPECT_FALSE(VM::chassis_type()) << "a directory";
    }
    {
        scene s;
        // The target goes through real_path because the kernel follows a link as written and knows
        // nothing of the fixture's root. Resolving the loop then fails with an error and does not
        // hang.
        s.m.symlink(s.m.real_path(virtual_dmi_id + "chassis_type"), virtual_dmi_id + "chassis_type");
        EXPECT_FALSE(VM::chassis_type()) << "a link to itself";
    }
}

TEST(DmiProduct, BhyveNamesItselfAsTheProduct) {
    const char* dmidecode = "/usr/sbin/dmidecode -t system";
    const struct {
        const char* what;
        const char* product;  // null: no DMI files
        const char* output;   // dmidecode's, null: not installed
        uid_t uid;
        Names brands;
        bool ran;
    } cases[] = {
        {"the DMI file", "BHYVE\n", nullptr, 1000, {"bhyve"}, false},
        {"of either case", "bhyve\n", nullptr, 1000, {"bhyve"}, false},
        {"dmidecode, as root, without DMI files",
         nullptr,
         "System Information\n\tProduct Name: BHYVE\n",
         0,
         {"bhyve"},
         true},
        {"... not for an ordinary user", nullptr, "System Information\n\tProduct Name: BHYVE\n", 1000, {}, false},
        {"another product", "Standard PC (Q35 + ICH9, 2009)\n", "\tProduct Name: Standard PC\n", 0, {}, true},
        {"BHYVE elsewhere", "BHYVE VM 3\n", "\tManufacturer: BHYVE\n", 0, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.ruid = s.m.euid = c.uid;
        if (c.product) s.m.file("/sys/class/dmi/id/product_name", c.product);
        if (c.output) {
            s.m.file("/usr/sbin/dmidecode", "", 0755);
            s.m.commands[dmidecode] = c.output;
        }
        EXPECT_EQ(VM::dmi_product(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
        EXPECT_EQ(s.m.command_log, c.ran ? std::vector<std::string>{dmidecode} : std::vector<std::string>{});
    }
}

// Either file alone is not enough, and both searches respect case. A null entry leaves the file
// out altogether, which is a different state from an empty file.
TEST(QemuVirtualDmi, BothFilesMustNameQemu) {
    const struct {
        const char* vendor;    // null: absent
        const char* modalias;  // null: absent
        bool hit;
    } cases[] = {
        {"QEMU\n", "dmi:bvnSeaBIOS:bvr1.16:svnQEMU:pnStandardPC(Q35+ICH9,2009):\n", true},
        {"QEMU\n", "dmi:bvnDell:svnDellInc.:\n", false},
        {"Dell Inc.\n", "dmi:svnQEMU:\n", false},
        {"QEMU\n", nullptr, false},
        {nullptr, "dmi:svnQEMU:\n", false},
        {nullptr, nullptr, false},
        {"qemu\n", "dmi:svnqemu:\n", false},
    };
    for (const auto& c : cases) {
        // Null entries are replaced before the text is built, because constructing a std::string
        // from a null pointer is undefined.
        SCOPED_TRACE(std::string(c.vendor ? c.vendor : "(none)") + " / " + (c.modalias ? c.modalias : "(none)"));
        scene s;
        if (c.vendor) s.m.file(virtual_dmi_id + "sys_vendor", c.vendor);
        if (c.modalias) s.m.file(virtual_dmi_id + "modalias", c.modalias);
        EXPECT_EQ(VM::qemu_virtual_dmi(), c.hit);
        EXPECT_EQ(credits(), c.hit ? Names{"QEMU"} : Names{});
    }
}

// Files are visited in the probe's own order, whatever order a row lists them in, and within a
// file the needles have a fixed order too. The first match decides unless it is EC2 or Oracle,
// which need confirmation; without it the search goes on with later needles and files. In the
// needle order row KVM wins although QEMU stands first in the text, the reverse of the dmidecode
// rule, so the two needle lists are not interchangeable.
TEST(DmiScan, FileOrderNeedleOrderAndTheEc2Confirmation) {
    using files = std::vector<std::pair<const char*, std::string>>;
    const struct {
        const char* what;
        // The texts are std::string because the garbage row begins with a NUL. Its explicit length
        // of 7 covers three stray bytes and the four letters, where a plain C string would end up
        // empty.
        files identity;
        bool vm_bit;
        Names brands;
    } cases[] = {
        {"first matching file decides",
         {{"bios_vendor", "American Megatrends Inc.\n"}, {"sys_vendor", "QEMU\n"}},
         false,
         {"QEMU"}},
        {"earlier file wins", {{"board_name", "VirtualBox\n"}, {"sys_vendor", "QEMU\n"}}, false, {"VirtualBox"}},
        {"needle order, not text order", {{"product_family", "QEMU Standard PC (KVM)\n"}}, false, {"KVM"}},
        {"empty file skipped",
         {{"chassis_asset_tag", ""}, {"sys_vendor", "Parallels International GmbH.\n"}},
         false,
         {"Parallels"}},
        {"ec2 with the VM bit",
         {{"board_vendor", "AmAzOn Ec2\n"}, {"sys_vendor", "QEMU\n"}},
         true,
         {"AWS Nitro System EC2 (KVM-based)"}},
        {"ec2 without the VM bit", {{"board_vendor", "Amazon EC2\n"}}, false, {}},
        {"ec2 unconfirmed goes on in the same file", {{"board_vendor", "Amazon EC2 on qemu\n"}}, false, {"QEMU"}},
        {"ec2 unconfirmed goes on to later files",
         {{"board_vendor", "Amazon EC2\n"}, {"product_sku", "KubeVirt\n"}},
         false,
         {"KubeVirt (KVM)"}},
        {"openstack", {{"product_family", "OpenStack Nova\n"}}, false, {"OpenStack (KVM)"}},
        {"vmware", {{"sys_vendor", "VMware, Inc.\n"}}, false, {"VMware"}},
        {"innotek", {{"sys_vendor", "innotek GmbH\n"}}, false, {"VirtualBox"}},
        {"oracle alone: an Oracle server",
         {{"board_vendor", "Oracle Corporation\n"}, {"sys_vendor", "Oracle Corporation\n"}},
         false,
         {}},
        {"oracle beside VirtualBox's product",
         {{"board_vendor", "Oracle Corporation\n"}, {"product_name", "VirtualBox\n"}},
         false,
         {"VirtualBox"}},
        {"oracle unconfirmed goes on to later files",
         {{"board_vendor", "Oracle Corporation\n"}, {"sys_vendor", "QEMU\n"}},
         false,
         {"QEMU"}},
        {"bochs", {{"bios_vendor", "Bochs\n"}}, false, {"Bochs"}},
        {"bhyve", {{"bios_vendor", "BHYVE\n"}}, false, {"bhyve"}},
        {"hyper-v", {{"product_family", "Microsoft Hyper-V\n"}}, false, {"Microsoft Hyper-V"}},
        {"apple", {{"sys_vendor", "Apple Virtualization\n"}}, false, {"Apple VZ"}},
        {"google", {{"board_name", "Google Compute Engine\n"}}, false, {"Google Compute Engine (KVM)"}},
        {"bare metal", {{"bios_vendor", "Dell Inc.\n"}, {"sys_vendor", "Dell Inc.\n"}}, false, {}},
        {"garbage", {{"sys_vendor", std::string("\x00\xff\x80QEMU", 7)}}, false, {"QEMU"}},
        {"nothing", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        for (const auto& [name, text] : c.identity) s.m.file(dmi_id + name, text);
        // The structure is written for every row, so an unconfirmed EC2 name means that the bit is
        // clear and not that the file is absent.
        s.m.file(bios_raw, bios_structure(20, 20, c.vm_bit ? 0x10 : 0x00));
        EXPECT_EQ(VM::dmi_scan(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

// Nothing but the effective user id changes between the two calls. The second one therefore shows
// that the refusal came from the missing privilege and that the earlier answer was not kept.
TEST(DmiScan, Ec2NeedsPrivilegeToBeConfirmed) {
    scene s;
    s.m.file(dmi_id + "sys_vendor", "Amazon EC2\n");
    s.m.file(bios_raw, bios_structure(20, 20, 0x10));
    s.m.ruid = s.m.euid = 1000;
    EXPECT_FALSE(VM::dmi_scan());
    s.m.euid = 0;
    EXPECT_TRUE(VM::dmi_scan());
    EXPECT_EQ(credits(), Names{"AWS Nitro System EC2 (KVM-based)"});
}

// The loop, the directory and the dangling link all sit at files visited before sys_vendor, so the
// hit proves that the walk goes on past each kind of failure.
TEST(DmiScan, UnreachableFilesAreSkipped) {
    scene s;
    s.m.symlink(s.m.real_path(dmi_id + "bios_vendor"), dmi_id + "bios_vendor");  // a loop
    s.m.dir(dmi_id + "board_name");
    s.m.symlink(s.m.real_path("/nowhere"), dmi_id + "board_vendor");
    s.m.file(dmi_id + "sys_vendor", "QEMU\n");
    EXPECT_TRUE(VM::dmi_scan());
    EXPECT_EQ(credits(), Names{"QEMU"});
}

// A random or endless source bound over the identity files reads as
// nothing, so no run credits a brand by chance; the files beside it still count.
TEST(DmiScan, RandomSourcesAtTheIdentityFilesReadAsNothing) {
    scene s;
    // These are names dmi_scan looks at. The second loop covers the files of the other probes, in
    // the other directory.
    for (const char* name : {"bios_vendor", "board_name", "board_vendor", "chassis_asset_tag", "product_family",
                             "product_sku", "sys_vendor"})
        s.m.symlink("/dev/urandom", dmi_id + name);
    for (const char* name : {"sys_vendor", "chassis_vendor", "chassis_type", "modalias"})
        s.m.symlink("/dev/urandom", virtual_dmi_id + name);
    // An endless run of zero bytes never reaches an end of file, so a probe that read until the
    // end would not return.
    s.m.symlink("/dev/zero", bios_raw);
    // Random bytes could miss the names by luck in a single run, so the probes are repeated. The
    // credits are compared once afterwards, as a vote from any run would still show.
    for (int run = 0; run < 8; ++run) {
        EXPECT_FALSE(VM::dmi_scan());
        EXPECT_FALSE(VM::chassis_vendor());
        EXPECT_FALSE(VM::chassis_type());
        EXPECT_FALSE(VM::qemu_virtual_dmi());
        EXPECT_FALSE(VM::smbios_vm_bit());
    }
    EXPECT_EQ(credits(), Names{});
    ::unlink(s.m.real_path(dmi_id + "sys_vendor").c_str());
    // The link had to be removed first, otherwise this write would follow it to the random device
    // and leave no ordinary file behind.
    s.m.file(dmi_id + "sys_vendor", "QEMU\n");
    EXPECT_TRUE(VM::dmi_scan());
    EXPECT_EQ(credits(), Names{"QEMU"});
}

// Through the engine: technique points, brand and detected list.
TEST(DmiEngine, QemuIdentityGivesBrandAndTechniques) {
    // Two techniques see the same name in different files. The detected list comes back with
    // CVENDOR first although DMI_SCAN was passed first, so callers must not expect the order of
    // the arguments.
    scene s;
    s.m.file(dmi_id + "sys_vendor", "QEMU\n");
    s.m.file(virtual_dmi_id + "chassis_vendor", "QEMU\n");
    const VM::flagset flags = VM::core::arg_handler(VM::DMI_SCAN, VM::CVENDOR);
    EXPECT_EQ(VM::brand(flags), "QEMU");
    EXPECT_EQ(VM::detected_enums(flags), (std::vector<VM::enum_flags>{VM::CVENDOR, VM::DMI_SCAN}));
}

// Only DMI_SCAN is switched on, yet the raw structure is still consulted: the confirmation belongs
// to the scan and does not depend on SMBIOS_VM_BIT being requested.
TEST(DmiEngine, ConfirmedEc2IsNitro) {
    scene s;
    s.m.file(dmi_id + "board_vendor", "Amazon EC2\n");
    s.m.file(bios_raw, bios_structure(20, 20, 0x10));
    const VM::flagset flags = VM::core::arg_handler(VM::DMI_SCAN);
    EXPECT_EQ(VM::brand(flags), "AWS Nitro System EC2 (KVM-based)");
}

TEST(DmiVendor, WholeTextsIgnoringCaseAndTheProductsThatVendorsNeed) {
    const struct {
        const char* what;
        Files files;
        Names brands;
    } cases[] = {
        {"case and white space at the ends", vendor_product("  xEN\t", "something"), {"Xen HVM"}},
        {"Xen's BIOS alone", {{dmi + "bios_vendor", "Xen\n"}}, {"Xen HVM"}},
        {"Xen's product alone", {{dmi + "product_name", "HVM domU\n"}}, {"Xen HVM"}},
        {"a text within a longer one is not it", {{dmi + "sys_vendor", "Xen Systems Ltd\n"}}, {}},
        {"Microsoft without the product", {{dmi + "sys_vendor", "Microsoft Corporation\n"}}, {}},
        {"the product without Microsoft", {{dmi + "product_name", "Virtual Machine\n"}}, {}},
        {"Azure's tag wins over the Hyper-V product",
         with(vendor_product("Microsoft Corporation", "Virtual Machine"),
              {{dmi + "chassis_asset_tag", "7783-7084-3265-9085-8269-3286-77"}}),
         {"Microsoft Azure Hyper-V"}},
        {"Red Hat with another product", vendor_product("Red Hat", "Enterprise Server"), {}},
        {"Hetzner without vServer", vendor_product("Hetzner", "Dedicated"), {}},
        {"a vendor in the wrong file", {{dmi + "board_vendor", "Vultr\n"}}, {}},
        {"an asset tag in the wrong file", {{dmi + "sys_vendor", "OracleCloud.com\n"}}, {}},
        {"a laptop", laptop, {}},
        {"a Surface: Microsoft's, not its VM's product",
         vendor_product("Microsoft Corporation", "Surface Laptop 3"),
         {}},
        {"empty files", vendor_product("", ""), {}},
        {"no files", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        for (const auto& [path, content] : c.files) s.m.file(path, content);
        EXPECT_EQ(VM::dmi_vendor(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

// A random source, a directory or a link loop at an identity file reads as
// nothing; the files beside them still count.
TEST(DmiVendor, FilesThatDoNotReadAreNothing) {
    scene s;
    s.m.symlink("/dev/urandom", dmi + "sys_vendor");
    s.m.dir(dmi + "product_name");
    s.m.symlink(s.m.real_path(dmi + "bios_vendor"), dmi + "bios_vendor");
    for (int run = 0; run < 8; ++run) EXPECT_FALSE(VM::dmi_vendor());
    s.m.file(dmi + "chassis_asset_tag", "OracleCloud.com\n");
    EXPECT_TRUE(VM::dmi_vendor());
    EXPECT_EQ(credits(), Names{"Oracle Cloud Infrastructure"});
}

}  // namespace
