// Hypervisors, clouds and confidential VMs as their guests see them: the
// DMI identity, the ACPI tables' OEM identifier and Xen's dom0, on scripted
// machines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "techniques/acpi_analysis.hpp"
#include "techniques/techniques.hpp"

namespace {

using corvit_test::credits;
using corvit_test::scene;
using Names = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

const std::string dmi = "/sys/class/dmi/id/";
const std::string tables = "/sys/firmware/acpi/tables/";

// A 36-byte ACPI table header with the given signature and OEM identifier.
std::string acpi_header(const char* signature, const char (&oem_id)[7]) {
    std::string t(VM::acpi::header_size, '\0');
    std::memcpy(&t[0], signature, 4);
    t[4] = static_cast<char>(VM::acpi::header_size);
    t[8] = 2;
    std::memcpy(&t[10], oem_id, 6);
    std::memcpy(&t[16], "TABLE   ", 8);
    return t;
}

Files vendor_product(const char* vendor, const char* product) {
    return {{dmi + "sys_vendor", std::string(vendor) + "\n"}, {dmi + "product_name", std::string(product) + "\n"}};
}
Files with(Files files, const Files& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

const Files laptop = with(vendor_product("Dell Inc.", "XPS 13 9310"),
                          {{dmi + "bios_vendor", "Dell Inc.\n"}, {dmi + "board_vendor", "Dell Inc.\n"},
                           {dmi + "chassis_asset_tag", "\n"}, {"/sys/devices/virtual/dmi/id/chassis_vendor", "Dell Inc.\n"}});
const Files firecracker_tables = {{tables + "APIC", acpi_header("APIC", "FIRECK")},
                                  {tables + "DSDT", acpi_header("DSDT", "FIRECK")},
                                  {tables + "FACP", acpi_header("FACP", "FIRECK")},
                                  {tables + "MCFG", acpi_header("MCFG", "FIRECK")}};

// --- DMI_VENDOR ------------------------------------------------------------------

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
        {"a Surface: Microsoft's, not its VM's product", vendor_product("Microsoft Corporation", "Surface Laptop 3"), {}},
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

// --- ACPI_OEM ----------------------------------------------------------------------

TEST(AcpiOem, TheOemIdentifierOfTheFirstTableThatHasAKnownOne) {
    const struct {
        const char* what;
        Files files;
        Names brands;
    } cases[] = {
        {"Firecracker's tables", firecracker_tables, {"Firecracker"}},
        {"Cloud Hypervisor's", {{tables + "DSDT", acpi_header("DSDT", "CLOUDH")}}, {"Cloud Hypervisor"}},
        {"a known identifier in the table id, not the OEM id",
         {{tables + "DSDT", [] {
               std::string t = acpi_header("DSDT", "BOCHS ");
               std::memcpy(&t[16], "FIRECK  ", 8);
               return t;
           }()}},
         {}},
        {"a laptop's", {{tables + "APIC", acpi_header("APIC", "DELL  ")}, {tables + "DSDT", acpi_header("DSDT", "DELL  ")}}, {}},
        {"lower case is another identifier", {{tables + "APIC", acpi_header("APIC", "fireck")}}, {}},
        {"a header cut short", {{tables + "APIC", acpi_header("APIC", "FIRECK").substr(0, 20)}}, {}},
        {"a directory where a table is", {{tables + "dynamic/SSDT1", acpi_header("SSDT", "FIRECK")}}, {}},
        {"no tables", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.dir(tables);
        for (const auto& [path, content] : c.files) s.m.file(path, content);
        EXPECT_EQ(VM::acpi_oem(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

TEST(AcpiOem, TablesThatDoNotReadAreSkipped) {
    scene s;
    s.m.symlink("/dev/zero", tables + "APIC");
    s.m.symlink(s.m.real_path(tables + "DSDT"), tables + "DSDT");
    s.m.file(tables + "MCFG", acpi_header("MCFG", "FIRECK"));
    EXPECT_TRUE(VM::acpi_oem());
    EXPECT_EQ(credits(), Names{"Firecracker"});
}

// As on a usual system, the table files are root's alone: an ordinary user
// reads none and the answer is false.
TEST(AcpiOem, TablesReadableByRootAlone) {
    scene s;
    s.m.file(tables + "MCFG", acpi_header("MCFG", "FIRECK"), 0400);
    ::chmod(s.m.root.c_str(), 0755);  // the directories are open to all, the table is not
    EXPECT_EQ(corvit_test::run_unprivileged([] { return VM::acpi_oem() ? 1 : 0; }), 0);
    EXPECT_TRUE(VM::acpi_oem());
}

// --- PROCESSES on Xen ----------------------------------------------------------------

TEST(ProcessesXen, Dom0IsTheHost) {
    const struct {
        const char* what;
        const char* capabilities;  // null: /proc/xen without the file
        Names brands;
    } cases[] = {
        {"a guest's empty capabilities", "", {"Xen HVM"}},
        {"no capabilities file (xenfs not mounted)", nullptr, {"Xen HVM"}},
        {"dom0", "control_d\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.dir("/proc/xen");
        if (c.capabilities) s.m.file("/proc/xen/capabilities", c.capabilities);
        EXPECT_EQ(VM::processes(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

}  // namespace
