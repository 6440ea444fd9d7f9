// Hypervisors, clouds and confidential VMs as their guests see them: the
// DMI identity, the ACPI tables' OEM identifier, the confidential guest
// devices, TDX's CPUID leaf and Xen's dom0, on scripted machines, probe by
// probe and through the engine.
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
using corvit_test::reg;
using corvit_test::scene;
using corvit_test::vendor_id;
using corvit_test::vendor_leaf;
using VM::enum_flags;
using Names = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// These two strings are built at start-up in the order of definition within this file. laptop,
// firecracker_tables and environments use them while they are being built themselves, so the
// prefixes must stay above them.
const std::string dmi = "/sys/class/dmi/id/";
const std::string tables = "/sys/firmware/acpi/tables/";

// A 36-byte ACPI table header with the given signature and OEM identifier.
std::string acpi_header(const char* signature, const char (&oem_id)[7]) {
    // Bytes that are not set below stay zero, the checksum at offset 9 among them, so a probe that
    // verified checksums would reject these tables.
    std::string t(VM::acpi::header_size, '\0');
    std::memcpy(&t[0], signature, 4);
    // The length is a 32-bit little-endian field at offset 4; 36 fits in its lowest byte and the
    // other three stay zero.
    t[4] = static_cast<char>(VM::acpi::header_size);
    t[8] = 2;
    // The OEM identifier is six bytes with no terminator. The parameter type, an array of 7,
    // accepts a literal of exactly six characters plus its NUL, so a shorter name has to be
    // padded, as in "DELL  ".
    std::memcpy(&t[10], oem_id, 6);
    // The OEM table identifier is a separate field of eight bytes, right behind the OEM
    // identifier.
    std::memcpy(&t[16], "TABLE   ", 8);
    return t;
}

// The processor of a guest: a maximum basic leaf and the hypervisor's vendor
// text at 0x40000000 (none: no hypervisor leaves).
struct processor {
    // The default lies below 0x21, so a processor that does not raise it has no TDX leaf.
    std::uint32_t max_leaf = 0x16;
    std::string hypervisor;
};
const processor bare_intel{};
// The explicit length keeps the three NULs at the end: built from the bare literal, the string
// would stop at 9 characters, while the vendor text fills three registers, 12 bytes.
const processor kvm{0x16, std::string("KVMKVMKVM\0\0\0", 12)};
const processor xen{0x16, "XenVMMXenVMM"};
const processor hyperv{0x16, "Microsoft Hv"};

// The processor calls itself GenuineIntel for every machine, the SEV-SNP guest included. That
// row's hits come from the hypervisor leaf and the device file, not from the processor's vendor.
void script(corvit_test::fixture_machine& m, const processor& p) {
    m.leaf(0, vendor_id(p.max_leaf, "GenuineIntel"));
    if (!p.hypervisor.empty()) m.leaf(0x40000000u, vendor_leaf(0x40000001u, p.hypervisor));
}

// Leaf 0x21 of a TDX guest, subleaf 0: "IntelTDX    " in EBX, EDX, ECX.
const VM::sys::cpuid_result tdx_leaf = {0, reg("Inte"), reg("    "), reg("lTDX")};

// --- the machines --------------------------------------------------------------

struct environment {
    const char* what;
    // Pairs of path and content; the paths are those of the scripted machine.
    Files files;
    processor cpu;
    // Compared as a whole, order included: the rows list their techniques in the order of
    // technique_set.
    std::vector<enum_flags> detected;
    const char* brand;
    // 100 goes with a reached verdict; 99 means that techniques detected something and named a
    // brand but fell short of it.
    int percentage;
    // Empty in each row below 100, even where a brand is named.
    Names layers;  // brand identifiers, innermost first
};

// The values end in a newline, as sysfs gives them, so a match depends on the probe trimming it.
Files vendor_product(const char* vendor, const char* product) {
    return {{dmi + "sys_vendor", std::string(vendor) + "\n"}, {dmi + "product_name", std::string(product) + "\n"}};
}
// The first list is a copy, so a shared base such as laptop stays as it is for the other rows.
Files with(Files files, const Files& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

// The plain hardware that must give no hit: ordinary vendor names in the identity files and a
// blank asset tag. On Linux /sys/class/dmi/id leads to the directory under /sys/devices/virtual;
// chassis_vendor is written under that second path.
const Files laptop =
    with(vendor_product("Dell Inc.", "XPS 13 9310"), {{dmi + "bios_vendor", "Dell Inc.\n"},
                                                      {dmi + "board_vendor", "Dell Inc.\n"},
                                                      {dmi + "chassis_asset_tag", "\n"},
                                                      {"/sys/devices/virtual/dmi/id/chassis_vendor", "Dell Inc.\n"}});
const Files firecracker_tables = {{tables + "APIC", acpi_header("APIC", "FIRECK")},
                                  {tables + "DSDT", acpi_header("DSDT", "FIRECK")},
                                  {tables + "FACP", acpi_header("FACP", "FIRECK")},
                                  {tables + "MCFG", acpi_header("MCFG", "FIRECK")}};

// What the engine answers with these techniques on; VMID stands for the
// hypervisor's own CPUID leaf.
const std::vector<enum_flags> technique_set = {VM::CVENDOR,    VM::DMI_SCAN, VM::PROCESSES,           VM::VMID,
                                               VM::DMI_VENDOR, VM::ACPI_OEM, VM::CONFIDENTIAL_DEVICE, VM::TDX_CPUID};

const environment environments[] = {
    {"Xen HVM guest",
     with(vendor_product("Xen", "HVM domU"), {{dmi + "bios_vendor", "Xen\n"}, {"/proc/xen/capabilities", ""}}),
     xen,
     {VM::PROCESSES, VM::VMID, VM::DMI_VENDOR},
     "Xen HVM",
     100,
     {"xen"}},
    {"Xen dom0: the host, its hardware's DMI",
     with(laptop, {{"/proc/xen/capabilities", "control_d\n"}}),
     bare_intel,
     {},
     "Unknown",
     0,
     {}},
    {"Hyper-V guest",
     vendor_product("Microsoft Corporation", "Virtual Machine"),
     hyperv,
     {VM::VMID, VM::DMI_VENDOR},
     "Microsoft Hyper-V",
     100,
     {"hyperv"}},
    {"Azure guest",
     with(vendor_product("Microsoft Corporation", "Virtual Machine"),
          {{dmi + "chassis_asset_tag", "7783-7084-3265-9085-8269-3286-77\n"}}),
     hyperv,
     {VM::VMID, VM::DMI_VENDOR},
     "Microsoft Azure Hyper-V",
     100,
     {"azure-hyperv"}},
    {"Surface laptop", vendor_product("Microsoft Corporation", "Surface Laptop 3"), bare_intel, {}, "Unknown", 0, {}},
    {"Alibaba Cloud ECS",
     vendor_product("Alibaba Cloud", "Alibaba Cloud ECS"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Alibaba Cloud ECS",
     100,
     {"alibaba-cloud"}},
    {"Nutanix AHV",
     vendor_product("Nutanix", "AHV"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Nutanix AHV",
     100,
     {"nutanix-ahv"}},
    {"Red Hat KVM",
     vendor_product("Red Hat", "KVM"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Red Hat Virtualization (KVM)",
     100,
     {"red-hat-kvm"}},
    {"RHEV",
     vendor_product("Red Hat", "RHEV Hypervisor"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Red Hat Virtualization (KVM)",
     100,
     {"red-hat-kvm"}},
    {"Red Hat OpenStack",
     vendor_product("Red Hat", "OpenStack Compute"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Red Hat Virtualization (KVM)",
     100,
     {"red-hat-kvm"}},
    {"oVirt", {{dmi + "product_name", "oVirt Node\n"}}, kvm, {VM::VMID, VM::DMI_VENDOR}, "oVirt (KVM)", 100, {"ovirt"}},
    {"DigitalOcean",
     vendor_product("DigitalOcean", "Droplet"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "DigitalOcean Droplet",
     100,
     {"digitalocean"}},
    {"Hetzner",
     vendor_product("Hetzner", "vServer"),
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Hetzner Cloud",
     100,
     {"hetzner"}},
    {"Vultr", {{dmi + "sys_vendor", "Vultr\n"}}, kvm, {VM::VMID, VM::DMI_VENDOR}, "Vultr", 100, {"vultr"}},
    {"Scaleway", {{dmi + "sys_vendor", "Scaleway\n"}}, kvm, {VM::VMID, VM::DMI_VENDOR}, "Scaleway", 100, {"scaleway"}},
    {"UpCloud", {{dmi + "sys_vendor", "UpCloud\n"}}, kvm, {VM::VMID, VM::DMI_VENDOR}, "UpCloud", 100, {"upcloud"}},
    {"Oracle Cloud",
     {{dmi + "chassis_asset_tag", "OracleCloud.com\n"}},
     kvm,
     {VM::VMID, VM::DMI_VENDOR},
     "Oracle Cloud Infrastructure",
     100,
     {"oracle-cloud"}},
    {"a cloud's DMI alone stays below the verdict",
     vendor_product("DigitalOcean", "Droplet"),
     bare_intel,
     {VM::DMI_VENDOR},
     "DigitalOcean Droplet",
     99,
     {}},
    {"Cloud Hypervisor",
     {{dmi + "sys_vendor", "Cloud Hypervisor\n"}, {tables + "APIC", acpi_header("APIC", "CLOUDH")}},
     kvm,
     {VM::VMID, VM::DMI_VENDOR, VM::ACPI_OEM},
     "Cloud Hypervisor",
     100,
     {"cloud-hypervisor"}},
    {"Firecracker", firecracker_tables, kvm, {VM::VMID, VM::ACPI_OEM}, "Firecracker", 100, {"firecracker"}},
    {"a laptop's tables",
     with(laptop, {{tables + "APIC", acpi_header("APIC", "DELL  ")}}),
     bare_intel,
     {},
     "Unknown",
     0,
     {}},
    {"AMD SEV-SNP guest on KVM",
     {{"/dev/sev-guest", ""}},
     kvm,
     {VM::VMID, VM::CONFIDENTIAL_DEVICE},
     "KVM",
     100,
     {"kvm", "amd-sev-snp"}},
    {"Intel TDX guest on KVM",
     {{"/dev/tdx_guest", ""}},
     {0x23, kvm.hypervisor},
     {VM::VMID, VM::CONFIDENTIAL_DEVICE, VM::TDX_CPUID},
     "KVM",  // the machine; TDX is its confidential layer
     100,
     {"kvm", "intel-tdx"}},
    {"VirtualBox guest",
     with(vendor_product("innotek GmbH", "VirtualBox"),
          {{dmi + "board_vendor", "Oracle Corporation\n"},
           {"/sys/devices/virtual/dmi/id/chassis_vendor", "Oracle Corporation\n"}}),
     bare_intel,
     {VM::CVENDOR, VM::DMI_SCAN},
     "VirtualBox",
     99,
     {}},
    {"Oracle server",
     {{dmi + "sys_vendor", "Oracle Corporation\n"},
      {dmi + "board_vendor", "Oracle Corporation\n"},
      {"/sys/devices/virtual/dmi/id/chassis_vendor", "Oracle Corporation\n"}},
     bare_intel,
     {},
     "Unknown",
     0,
     {}},
    {"a laptop", laptop, bare_intel, {}, "Unknown", 0, {}},
};

TEST(CloudMachines, WhatTheEngineAnswers) {
    for (const environment& e : environments) {
        SCOPED_TRACE(e.what);
        if (!corvit_test::probes_here(e.detected)) continue;  // an x86 guest, by its CPUID
        scene s;
        for (const auto& [path, content] : e.files) s.m.file(path, content);
        script(s.m, e.cpu);
        if (e.cpu.max_leaf >= 0x21) s.m.leaf(0x21, tdx_leaf, 0);
        const VM::result& r = VM::compute(VM::core::arg_handler_list(technique_set.data(), technique_set.size()));
        EXPECT_EQ(r.detected, e.detected);
        EXPECT_EQ(r.brand, e.brand);
        EXPECT_EQ(r.percentage, e.percentage);
        Names layers;
        for (const VM::layer& l : r.layers) layers.emplace_back(VM::brands::brand_id(l.brand));
        EXPECT_EQ(layers, e.layers);
    }
}

// --- DMI_VENDOR ------------------------------------------------------------------

TEST(DmiVendor, WholeTextsIgnoringCaseAndTheProductsThatVendorsNeed) {
    // The rows pin three rules. A text must equal the whole trimmed value, ignoring case: "
    // xEN\t" matches and "Xen Systems Ltd" does not. It counts in its own file alone, so Vultr as
    // board vendor is nothing. Microsoft, Red Hat and Hetzner also make or sell other things, so
    // their names need a matching product beside them. Azure's asset tag is the more specific sign
    // and replaces the Hyper-V brand instead of adding to it.
    const struct {
        const char* what;
        Files files;
        // The brands credited, as display texts; an empty list also means that the probe must
        // answer false.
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
        // The probe has to run before credits() is read, because its votes are what credits()
        // lists.
        EXPECT_EQ(VM::dmi_vendor(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

// A random source, a directory or a link loop at an identity file reads as
// nothing; the files beside them still count.
TEST(DmiVendor, FilesThatDoNotReadAreNothing) {
    scene s;
    // The link leads to the real device of the machine that runs the test, which opens and reads
    // without trouble but has no end and no meaning.
    s.m.symlink("/dev/urandom", dmi + "sys_vendor");
    s.m.dir(dmi + "product_name");
    // A link to itself, which the kernel refuses to open. The target needs real_path because the
    // kernel follows links by real paths and knows nothing of the scripted root.
    s.m.symlink(s.m.real_path(dmi + "bios_vendor"), dmi + "bios_vendor");
    // The random source gives other bytes on each read, so a single false would prove little.
    for (int run = 0; run < 8; ++run) EXPECT_FALSE(VM::dmi_vendor());
    s.m.file(dmi + "chassis_asset_tag", "OracleCloud.com\n");
    EXPECT_TRUE(VM::dmi_vendor());
    // One brand in total: the eight runs before the asset tag was added left no votes behind.
    EXPECT_EQ(credits(), Names{"Oracle Cloud Infrastructure"});
}

// --- ACPI_OEM ----------------------------------------------------------------------

TEST(AcpiOem, TheOemIdentifierOfTheFirstTableThatHasAKnownOne) {
    // Unlike the DMI texts, the identifier is compared with its case. The short header is cut at
    // 20 bytes, so the identifier at offsets 10 to 15 is still complete; the table is turned down
    // because it has fewer than 36 bytes. The SSDT1 row puts a good table one level down, in a
    // directory beside the tables, which the probe does not enter.
    const struct {
        const char* what;
        Files files;
        Names brands;
    } cases[] = {
        {"Firecracker's tables", firecracker_tables, {"Firecracker"}},
        {"Cloud Hypervisor's", {{tables + "DSDT", acpi_header("DSDT", "CLOUDH")}}, {"Cloud Hypervisor"}},
        {"a known identifier in the table id, not the OEM id",
         {{tables + "DSDT",
           [] {
               // The OEM identifier at offset 10 stays "BOCHS ", which this probe does not credit,
               // while the known text goes to offset 16. A search through the whole header would
               // hit here.
               std::string t = acpi_header("DSDT", "BOCHS ");
               std::memcpy(&t[16], "FIRECK  ", 8);
               return t;
           }()}},
         {}},
        {"a laptop's",
         {{tables + "APIC", acpi_header("APIC", "DELL  ")}, {tables + "DSDT", acpi_header("DSDT", "DELL  ")}},
         {}},
        {"lower case is another identifier", {{tables + "APIC", acpi_header("APIC", "fireck")}}, {}},
        {"a header cut short", {{tables + "APIC", acpi_header("APIC", "FIRECK").substr(0, 20)}}, {}},
        {"a directory where a table is", {{tables + "dynamic/SSDT1", acpi_header("SSDT", "FIRECK")}}, {}},
        {"no tables", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        // Made first so that the row without tables has an empty directory and not a missing one.
        s.m.dir(tables);
        for (const auto& [path, content] : c.files) s.m.file(path, content);
        EXPECT_EQ(VM::acpi_oem(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

TEST(AcpiOem, TablesThatDoNotReadAreSkipped) {
    scene s;
    // /dev/zero opens and yields NULs without end, and the DSDT link leads back to itself and
    // cannot be opened. Neither may end the search before MCFG has been looked at.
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
    // The same table gives a hit for the user who owns it, so the 0 above came from the file's
    // mode and not from a bad table.
    EXPECT_TRUE(VM::acpi_oem());
}

// --- CONFIDENTIAL_DEVICE and TDX_CPUID ---------------------------------------------

TEST(ConfidentialDevice, TheGuestDeviceNames) {
    // The host row matters because /dev/sev exists on a machine that runs SEV guests, which need
    // not be a guest itself.
    const struct {
        const char* what;
        std::vector<std::string> nodes;
        Names brands;
    } cases[] = {
        {"SEV-SNP", {"/dev/sev-guest"}, {"AMD SEV-SNP"}},
        {"TDX", {"/dev/tdx_guest"}, {"Intel TDX"}},
        {"the host's SEV device is not the guest's", {"/dev/sev"}, {}},
        {"neither", {"/dev/null"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        // A plain empty file takes the place of the device node, so the probe must go by the name
        // and not need an answer from the device.
        for (const std::string& node : c.nodes) s.m.file(node, "");
        EXPECT_EQ(VM::confidential_device(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

TEST(TdxCpuid, TheVendorTextOfLeaf0x21WhenLeaf0ReachesIt) {
    // The result's fields run EAX, EBX, ECX, EDX, but the vendor text is read EBX, EDX, ECX.
    // tdx_leaf therefore holds "Inte", then four spaces, then "lTDX". The row with "lTDX" in ECX
    // would read "Inte", spaces, "lTDX" and must fail. The padding has to be spaces, so a zero ECX
    // fails as well.
    const struct {
        const char* what;
        std::uint32_t max_leaf;
        VM::sys::cpuid_result leaf;
        bool hit;
    } cases[] = {
        {"a TDX guest", 0x21, tdx_leaf, true},
        {"a higher maximum leaf", 0x23, tdx_leaf, true},
        {"the maximum below 0x21: the leaf is another's", 0x20, tdx_leaf, false},
        {"the text in EBX, ECX, EDX order", 0x21, {0, reg("Inte"), reg("lTDX"), reg("    ")}, false},
        {"NUL padding in place of spaces", 0x21, {0, reg("Inte"), 0, reg("lTDX")}, false},
        {"a host's leaf 0x21", 0x21, {0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene s;
        s.m.leaf(0, vendor_id(c.max_leaf, "GenuineIntel"));
        // Scripted even when the maximum is 0x20, and with the right text, so the false in that
        // row can come only from the check of the maximum.
        s.m.leaf(0x21, c.leaf, 0);
        EXPECT_EQ(VM::tdx_cpuid(), c.hit);
        EXPECT_EQ(credits(), c.hit ? Names{"Intel TDX"} : Names{});
        if (c.max_leaf < 0x21) {
            // The leaf must not even be asked for: above the maximum, Intel processors answer with
            // the data of another leaf, so the reply would mean nothing.
            EXPECT_EQ(s.m.queries_of(0x21), 0u);
        }
    }
}

// --- PROCESSES on Xen ----------------------------------------------------------------

TEST(ProcessesXen, Dom0IsTheHost) {
    // /proc/xen exists in a guest and in dom0 alike, so the directory alone cannot tell them
    // apart. "control_d" in the capabilities file marks the host; an empty file and a missing one
    // both leave the answer at guest.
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
        // Null and "" are different cases: null leaves the directory without the file, "" creates
        // an empty one.
        if (c.capabilities) s.m.file("/proc/xen/capabilities", c.capabilities);
        EXPECT_EQ(VM::processes(), !c.brands.empty());
        EXPECT_EQ(credits(), c.brands);
    }
}

}  // namespace
