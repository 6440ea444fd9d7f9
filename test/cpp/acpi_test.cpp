// The ACPI probes (techniques/acpi.cpp): the analysis of one table, and
// FIRMWARE, ACPI_OEM and BOOT_LOGO on scripted machines.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_fixtures.hpp"
#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "machine_fixtures.hpp"
#include "probe_helpers.hpp"
#include "support/crc32c.hpp"
#include "support/files.hpp"
#include "techniques/acpi_analysis.hpp"
#include "techniques/techniques.hpp"

namespace {

using corvit_test::Files;
using corvit_test::firecracker_tables;
using corvit_test::laptop;
using corvit_test::vendor_product;
using corvit_test::with;

using corvit_test::all_votes;
using corvit_test::clear_votes;
using corvit_test::listing;
using corvit_test::votes;

using corvit_test::as_string;
using corvit_test::bytes;
using corvit_test::cat;
using corvit_test::le16;
using corvit_test::le32;
using corvit_test::put16;
using corvit_test::put32;
using corvit_test::table;
using corvit_test::text;
using corvit_test::with_crc;
using VM::brand_enum;

const bytes debug_port_region = {0x5B, 0x80, 0x44, 0x42, 0x47, 0x5F, 0x01, 0x0B, 0x02, 0x04, 0x01};
const bytes eisa_pnp0a06 = {0x0C, 0x41, 0xD0, 0x0A, 0x06};
const bytes uid_sm = {0x08, 0x5F, 0x55, 0x49, 0x44, 0x0D, 0x53, 0x4D, 0x49, 0x30, 0x00};  // Name (_UID, "SMI0")
const bytes hpet_method = {0x91, 0x93, 0x61, 0x00, 0x94, 0x61, 0x0C, 0x00, 0xE1, 0xF5, 0x05};
const bytes adr_1f0002 = {0x08, 0x5F, 0x41, 0x44, 0x52, 0x0C, 0x02, 0x00, 0x1F, 0x00};
bytes filler(std::size_t n) { return bytes(n, 0xA3); }

// Name (NAME, Package (n) { ... }) with the given package bytes.
bytes named_package(const char* name, const bytes& package) { return cat({{0x08}, text(name), {0x12}, package}); }

// A FADT of `size` bytes whose header claims `claimed` bytes.
bytes fadt(std::size_t size, std::uint16_t lvl2, std::uint16_t lvl3, std::size_t claimed = 0) {
    bytes t = table("FACP", filler(size - VM::acpi::header_size));
    if (size >= 100) {
        put16(t, 96, lvl2);
        put16(t, 98, lvl3);
    }
    put32(t, 4, static_cast<std::uint32_t>(claimed ? claimed : size));
    return t;
}

// A MADT: local APIC address and flags, then the structures given.
bytes madt(const bytes& structures) { return table("APIC", cat({le32(0xFEE00000), le32(1), structures})); }
bytes iso(std::uint8_t irq, std::uint16_t flags, std::uint32_t gsi) {
    return cat({{2, 10, 0, irq}, le32(gsi), le16(flags)});
}
bytes iso(std::uint8_t irq, std::uint16_t flags) { return iso(irq, flags, irq); }
const bytes local_apic = {0, 8, 0, 0, 1, 0, 0, 0};

// A DMAR: width, flags and reserved bytes, then the remapping structures.
bytes dmar(const bytes& structures) { return table("DMAR", cat({{38, 1}, bytes(10, 0), structures})); }
// A remapping structure of the given type around its device scopes; `length`
// overrides the true length.
bytes remapping(std::uint16_t type, const bytes& scopes, std::uint16_t length = 0) {
    bytes fixed = cat({le16(type), le16(0), {0, 0}, le16(0), le32(0xFED90000), le32(0)});
    bytes s = cat({fixed, scopes});
    put16(s, 2, length ? length : static_cast<std::uint16_t>(s.size()));
    return s;
}
bytes scope(std::uint8_t type, std::uint8_t bus, std::uint8_t dev, std::uint8_t fn, std::uint8_t length = 8) {
    return {type, length, 0, 0, 0, bus, dev, fn};
}

// --- analysis ------------------------------------------------------------------

struct analysis_case {
    const char* name;
    bytes table;
    bool hit;
    brand_enum brand;
};

void check(const std::vector<analysis_case>& cases) {
    for (const auto& c : cases) {
        const auto v = VM::acpi::analyse_table(c.table.data(), c.table.size());
        EXPECT_EQ(v.hit, c.hit) << c.name;
        EXPECT_EQ(static_cast<int>(v.brand), static_cast<int>(c.brand)) << c.name;
    }
}

constexpr brand_enum none = brand_enum::UNKNOWN;
constexpr brand_enum qemu = brand_enum::QEMU;

TEST(AcpiAnalysis, AmlPatternsOfQemusGenerator) {
    check({
        {"debug port region beats VBOX", table("DSDT", cat({text("VBOX"), debug_port_region})), true, qemu},
        {"DRAC with PNP0C01", table("DSDT", text("DRAC..PNP0C01")), true, qemu},
        {"DRAC alone", table("DSDT", text("DRAC..PNP0C02")), false, none},
        {"SMI resources", table("DSDT", text("SMI resources")), true, qemu},
        {"SMI interface", table("DSDT", text("SMI interface")), true, qemu},
        {"CPU hotplug", table("SSDT", text("CPU Hotplug resources")), true, qemu},
        {"PCI hotplug", table("SSDT", text("PCI Hotplug resources")), true, qemu},
        {"_UID SM after PNP0A06", table("DSDT", cat({eisa_pnp0a06, filler(40), uid_sm})), true, qemu},
        {"_UID SM before PNP0A06", table("DSDT", cat({filler(10), uid_sm, filler(40), eisa_pnp0a06})), true, qemu},
        {"_UID SM at the window's last offset", table("DSDT", cat({eisa_pnp0a06, filler(50), uid_sm, filler(20)})),
         true, qemu},
        {"_UID SM one past the window", table("DSDT", cat({eisa_pnp0a06, filler(51), uid_sm, filler(20)})), false,
         none},
        {"only the first PNP0A06 counts", table("DSDT", cat({eisa_pnp0a06, filler(100), eisa_pnp0a06, uid_sm})), false,
         none},
        {"HPET method", table("DSDT", cat({text("HPET"), hpet_method})), true, qemu},
        {"HPET method without HPET", table("DSDT", hpet_method), false, none},
        {"four link names", table("DSDT", text("LNKE LNKH GSIE GSIH")), true, qemu},
        {"three link names", table("DSDT", text("LNKE LNKH GSIE")), false, none},
        {"GPER with PNP0A06", table("DSDT", text("GPER PNP0A06")), true, qemu},
        {"PHPR with PNP0A06", table("DSDT", text("PHPR PNP0A06")), true, qemu},
        {"PHPR alone", table("DSDT", text("PHPR")), false, none},
        {"D0FA with _ADR 1f.2", table("DSDT", cat({text("D0FA"), adr_1f0002})), true, none},
        {"equal PRTP and PRTA",
         table("DSDT", cat({named_package("PRTP", {0x0A, 0x80, 0x12, 0x0B}), filler(4),
                            named_package("PRTA", {0x0A, 0x80, 0x12, 0x0B}), filler(4)})),
         true, qemu},
        {"different PRTP and PRTA",
         table("DSDT", cat({named_package("PRTP", {0x0A, 0x80, 0x12, 0x0B}), filler(4),
                            named_package("PRTA", {0x0A, 0x40, 0x12, 0x0B}), filler(4)})),
         false, none},
    });
}

TEST(AcpiAnalysis, VendorStringsAndOemIdentity) {
    check({
        {"VBOX", table("SSDT", text("VBOX")), true, brand_enum::VBOX},
        {"earlier string wins", table("SSDT", text("VMware innotek")), true, brand_enum::VBOX},
        {"OEM ID BOCHS", table("SSDT", {}, "BOCHS "), true, brand_enum::BOCHS},
        {"BXPC", table("SSDT", {}, "CORVIT", "BXPCSSDT"), true, brand_enum::BOCHS},
        {"ovmf names no brand", table("SSDT", text("ovmf")), true, none},
        {"Xen", table("SSDT", text("Xen")), true, brand_enum::XEN},
        {"case matters", table("SSDT", text("xen qemu")), false, none},
        {"four letters, four sevens", table("SSDT", {}, "CORVIT", "ABCD7777"), false, none},
        {"six sevens in the table ID", table("SSDT", {}, "CORVIT", "777777AB"), true, brand_enum::VMWARE_HARD},
        {"six sevens in the OEM ID", table("SSDT", {}, "777777"), true, brand_enum::VMWARE_HARD},
        {"sevens after the NUL", table("SSDT", {}, "CORVIT", {'A', 0, '7', '7', '7', '7', '7', '7', 0}), false, none},
    });
}

TEST(AcpiAnalysis, ShortTablesAreNotRead) {
    bytes t = table("DSDT", text("QEMU"));
    EXPECT_TRUE(VM::acpi::analyse_table(t.data(), t.size()).hit);
    t.resize(35);
    std::memcpy(&t[20], "QEMU", 4);
    EXPECT_FALSE(VM::acpi::analyse_table(t.data(), t.size()).hit);
    EXPECT_FALSE(VM::acpi::analyse_table(nullptr, 0).hit);
}

TEST(AcpiAnalysis, FadtLatencies) {
    check({
        {"96-byte FACP", fadt(96, 0, 0), true, none},
        {"244-byte FACP, ordinary latencies", fadt(244, 0x0065, 0x03E9), false, none},
        {"C2 latency 0x0FFF", fadt(244, 0x0FFF, 0x03E9), true, none},
        {"C3 latency 0x0FFF", fadt(244, 0x0065, 0x0FFF), true, none},
        {"shorter than its header says", fadt(200, 0x0065, 0x03E9, 244), true, none},
    });
}

TEST(AcpiAnalysis, MadtOverridesOfQemusPciIrqs) {
    const bytes three = cat({local_apic, iso(0, 0, 2), iso(5, 0x000D), iso(9, 0x000D), iso(10, 0x000D)});
    check({
        {"IRQs 5, 9, 10", madt(three), false, none},
        {"IRQs 5, 9, 10, 11", madt(cat({three, iso(11, 0x000D)})), true, qemu},
        {"GSI differs from the source", madt(cat({three, iso(11, 0x000D, 12)})), false, none},
        {"a zero-length structure ends the walk",
         madt(cat({{4, 0}, iso(5, 0x000D), iso(9, 0x000D), iso(10, 0x000D), iso(11, 0x000D)})), false, none},
        {"a structure running past the end ends the walk",
         madt(cat({{4, 200}, iso(5, 0x000D), iso(9, 0x000D), iso(10, 0x000D), iso(11, 0x000D)})), false, none},
        {"the last override cut short",
         [&] {
             bytes t = madt(cat({three, iso(11, 0x000D)}));
             t.pop_back();
             return t;
         }(),
         false, none},
    });
    // Edge-triggered (flags 0x0005) for any one of the four: no hit.
    const std::uint8_t irqs[] = {5, 9, 10, 11};
    for (std::uint8_t edge : irqs) {
        bytes s = local_apic;
        for (std::uint8_t irq : irqs) s = cat({s, iso(irq, irq == edge ? 0x0005 : 0x000D)});
        const bytes t = madt(s);
        EXPECT_FALSE(VM::acpi::analyse_table(t.data(), t.size()).hit) << "edge-triggered IRQ " << int(edge);
    }
}

TEST(AcpiAnalysis, DmarScopesOfQemusIommu) {
    const bytes rmrr = remapping(1, {scope(1, 0, 2, 0)});
    check({
        {"IOAPIC scope on bus 0xFF", dmar(remapping(0, {scope(3, 0xFF, 0, 0)})), true, qemu},
        {"IOAPIC scope on bus 0xF0", dmar(remapping(0, {scope(3, 0xF0, 0x1F, 0)})), false, none},
        {"sub-hierarchy at 00:02.0", dmar(remapping(0, {scope(2, 0, 2, 0)})), true, qemu},
        {"sub-hierarchy at 00:02.1", dmar(remapping(0, {scope(2, 0, 2, 1)})), false, none},
        {"sub-hierarchy without a path", dmar(remapping(0, {{2, 6, 0, 0, 0, 0}})), false, none},
        {"after another structure", dmar(cat({rmrr, remapping(0, cat({scope(1, 0, 3, 0), scope(3, 0xFF, 0, 0)}))})),
         true, qemu},
        {"the scope in a structure of another type", dmar(remapping(1, {scope(3, 0xFF, 0, 0)})), false, none},
        {"a structure length below 4 ends the walk",
         dmar(cat({remapping(1, {}, 2), remapping(0, {scope(3, 0xFF, 0, 0)})})), false, none},
        {"a structure length past the end", dmar(remapping(0, {scope(3, 0xFF, 0, 0)}, 200)), false, none},
        {"a scope length of 0 ends the scopes", dmar(remapping(0, cat({scope(1, 0, 3, 0, 0), scope(3, 0xFF, 0, 0)}))),
         false, none},
        {"a scope running past its structure", dmar(remapping(0, {scope(3, 0xFF, 0, 0, 9)})), false, none},
    });
    bytes cut = dmar({});  // 48 bytes: no room for a structure
    cut.resize(51);
    EXPECT_FALSE(VM::acpi::analyse_table(cut.data(), cut.size()).hit);
}

TEST(AcpiAnalysis, PackageSignature) {
    const auto sig = [](const bytes& t) { return VM::acpi::package_signature(t.data(), t.size(), "PRTP"); };
    // The first byte of 0x20 or more after the PackageOp.
    EXPECT_EQ(sig(cat({{0}, named_package("PRTP", {0x06, 0x04, 0x0C, 0x41, 0, 0, 0}), filler(4)})), 0x41);
    // An occurrence whose seven bytes are all below 0x20 is passed over.
    EXPECT_EQ(sig(cat({{0}, named_package("PRTP", bytes(7, 0x01)), named_package("PRTP", {0x01, 0x33}), filler(8)})),
              0x33);
    // Not at the first byte, not without NameOp or PackageOp.
    EXPECT_EQ(sig(cat({text("PRTP"), {0x12, 0x41}, filler(8)})), 0);
    EXPECT_EQ(sig(cat({{0, 0x09}, text("PRTP"), {0x12, 0x41}, filler(8)})), 0);
    EXPECT_EQ(sig(cat({{0, 0x08}, text("PRTP"), {0x13, 0x41}, filler(8)})), 0);
    // Fewer than ten bytes from the name to the end.
    EXPECT_EQ(sig(cat({{0}, named_package("PRTP", {0x41, 0x41, 0x41, 0x41})})), 0);
    // Exactly ten bytes: the bytes past the end are not looked at.
    EXPECT_EQ(sig(cat({{0}, named_package("PRTP", {1, 1, 1, 1, 1})})), 0);
    EXPECT_EQ(sig(cat({{0}, named_package("PRTP", {1, 1, 1, 1, 0x7E})})), 0x7E);
}

// --- the probes on a scripted machine ----------------------------------------------

const std::string tables_dir = "/sys/firmware/acpi/tables/";

class FirmwareProbe : public ::testing::Test {
protected:
    void SetUp() override { m.install(); }
    corvit_test::fixture_machine m;
    corvit_test::recorder votes_given;
};

TEST_F(FirmwareProbe, NoTablesNoAnswer) {
    EXPECT_FALSE(VM::firmware());
    m.dir(tables_dir);
    EXPECT_FALSE(VM::firmware());
    m.file(tables_dir + "FACP", as_string(fadt(244, 0x0065, 0x03E9)));
    m.file(tables_dir + "SSDT", "");
    EXPECT_FALSE(VM::firmware());
    EXPECT_EQ(all_votes(), 0);
}

TEST_F(FirmwareProbe, FirstListedHitDecides) {
    const bytes vbox = table("SSDT", text("VBOX"));
    const bytes xen = table("SSDT", text("Xen"));
    m.file(tables_dir + "SSDT1", as_string(vbox));
    m.file(tables_dir + "SSDT2", as_string(xen));
    const std::vector<std::string> order = listing(m.real_path(tables_dir));
    ASSERT_EQ(order.size(), 2u);
    const bool vbox_first = order[0] == "SSDT1";

    EXPECT_TRUE(VM::firmware());
    EXPECT_EQ(votes(brand_enum::VBOX), vbox_first ? 1 : 0);
    EXPECT_EQ(votes(brand_enum::XEN), vbox_first ? 0 : 1);
}

TEST_F(FirmwareProbe, SkipsWhatIsNotATable) {
    const std::string hit = as_string(table("SSDT", text("QEMU")));
    // Subdirectories are not entered; a link to nowhere cannot be opened.
    m.file(tables_dir + "dynamic/SSDT1", hit);
    m.symlink("/nowhere", tables_dir + "SSDT2");
    EXPECT_FALSE(VM::firmware());

    // A FIFO must neither stall the walk nor hide the tables beside it.
    ASSERT_EQ(::mkfifo(m.real_path(tables_dir + "SSDT3").c_str(), 0600), 0);
    m.file(tables_dir + "DSDT", hit);
    ::alarm(20);
    EXPECT_TRUE(VM::firmware());
    ::alarm(0);
    EXPECT_EQ(votes(brand_enum::QEMU), 1);
}

// A random or endless source as a table is no table: nothing is read from
// it, in any run, and the tables beside it still count.
TEST_F(FirmwareProbe, RandomSourcesAsTablesAreSkipped) {
    m.symlink("/dev/urandom", tables_dir + "SSDT1");
    m.symlink("/dev/zero", tables_dir + "SSDT2");
    m.symlink("/dev/urandom", tables_dir + "dynamic/SSDT3");
    for (int run = 0; run < 8; ++run) EXPECT_FALSE(VM::firmware());
    m.file(tables_dir + "DSDT", as_string(table("DSDT", text("QEMU"))));
    EXPECT_TRUE(VM::firmware());
    EXPECT_EQ(all_votes(), 1);
    EXPECT_EQ(votes(brand_enum::QEMU), 1);
}

TEST_F(FirmwareProbe, TablesAboveEightMebibytesAreSkipped) {
    const std::string hit = as_string(table("SSDT", text("QEMU")));
    m.file(tables_dir + "SSDT", hit);
    const std::string real = m.real_path(tables_dir + "SSDT");
    ASSERT_EQ(::truncate(real.c_str(), 8 * 1024 * 1024), 0);  // sparse: cheap
    EXPECT_TRUE(VM::firmware());
    ASSERT_EQ(::truncate(real.c_str(), 8 * 1024 * 1024 + 1), 0);
    EXPECT_FALSE(VM::firmware());
}

// A broken firmware dump or a test rig can plant thousands of tables: the
// walks of FIRMWARE and ACPI_OEM look at the first 1024 names alone. The
// hit, which names QEMU in its body and Firecracker as its OEM, is listed
// 1025th, then 1024th.
TEST_F(FirmwareProbe, TheWalkEndsAfterItsNumberOfTables) {
    ASSERT_EQ(VM::files::acpi_tables_limit, 1024u);
    const std::string plain = as_string(table("SSDT", filler(64)));
    for (int i = 0; i < 1100; ++i) m.file(tables_dir + "SSDT" + std::to_string(i), plain);
    const std::vector<std::string> order = listing(m.real_path(tables_dir));
    ASSERT_EQ(order.size(), 1100u);
    const std::string hit = as_string(table("SSDT", text("QEMU"), "FIRECK"));

    m.file(tables_dir + order[1024], hit);
    EXPECT_FALSE(VM::firmware());
    EXPECT_FALSE(VM::acpi_oem());
    m.file(tables_dir + order[1024], plain);
    m.file(tables_dir + order[1023], hit);
    EXPECT_TRUE(VM::firmware());
    EXPECT_TRUE(VM::acpi_oem());
}

// FIRMWARE reads 32 MiB of tables in all: after four tables of 8 MiB (sparse
// files whose headers state that length) a hit listed last is not read; with
// one of them small, it is.
TEST_F(FirmwareProbe, TheWalkEndsAfterItsBytes) {
    ASSERT_EQ(VM::files::acpi_total_limit, std::size_t{32} << 20);
    for (int i = 0; i < 5; ++i) m.file(tables_dir + "SSDT" + std::to_string(i), "");
    const std::vector<std::string> order = listing(m.real_path(tables_dir));
    ASSERT_EQ(order.size(), 5u);
    const auto big = [&](const std::string& name) {
        bytes header = table("SSDT", {});
        put32(header, 4, VM::files::acpi_table_limit);
        m.file(tables_dir + name, as_string(header));
        ASSERT_EQ(::truncate(m.real_path(tables_dir + name).c_str(), VM::files::acpi_table_limit), 0);
    };
    for (int i = 0; i < 4; ++i) big(order[i]);
    m.file(tables_dir + order[4], as_string(table("SSDT", text("QEMU"))));
    EXPECT_FALSE(VM::firmware());
    m.file(tables_dir + order[2], as_string(table("SSDT", filler(64))));
    EXPECT_TRUE(VM::firmware());
}

// --- the boot logo -----------------------------------------------------------------

std::uint32_t standard_crc(const std::string& s) { return ~VM::util::hash::crc32c(0xFFFFFFFFu, s.data(), s.size()); }

TEST_F(FirmwareProbe, BootLogoChecksums) {
    const std::string logo = "/sys/firmware/acpi/bgrt/image";
    EXPECT_FALSE(VM::boot_logo());  // no image

    const std::string bitmap = "BM" + std::string(70000, '\x7f');  // more than one read piece
    struct {
        std::uint32_t crc;
        brand_enum brand;
    } known[] = {{0x110350C5u, brand_enum::QEMU}, {0x87C39681u, brand_enum::HYPERV}};
    for (const auto& k : known) {
        clear_votes();
        const std::string image = with_crc(bitmap, k.crc);
        ASSERT_EQ(standard_crc(image), k.crc);
        m.file(logo, image);
        EXPECT_TRUE(VM::boot_logo());
        EXPECT_EQ(votes(k.brand), 1);
        EXPECT_EQ(all_votes(), 1);
    }

    clear_votes();
    m.file(logo, bitmap);
    EXPECT_FALSE(VM::boot_logo());
    m.file(logo, "");
    EXPECT_FALSE(VM::boot_logo());
    EXPECT_EQ(all_votes(), 0);
}

// --- this machine --------------------------------------------------------------------

TEST(FirmwareRealMachine, ProbesAnswer) {
    const bool tables = VM::firmware();
    const bool logo = VM::boot_logo();
    std::printf("this machine: FIRMWARE %s, BOOT_LOGO %s\n", tables ? "true" : "false", logo ? "true" : "false");
    SUCCEED();
}

// --- ACPI_OEM ------------------------------------------------------------------

using corvit_test::credits;
using Names = std::vector<std::string>;
using corvit_test::acpi_header;
using corvit_test::scene;
using corvit_test::tables;

TEST(AcpiOem, TheOemIdentifierOfTheFirstTableThatHasAKnownOne) {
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

}  // namespace
