// What the firmware hands to the kernel: the ACPI tables (each file of
// /sys/firmware/acpi/tables/ opened and read once per computation, its
// header kept and the table analysed), and the boot logo of the BGRT.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "support/crc32c.hpp"
#include "support/files.hpp"
#include "techniques/acpi_analysis.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

const std::string tables_dir = "/sys/firmware/acpi/tables/";

// BGRT logos are small bitmaps; an image above this cannot be one of the
// known logos and is not read.
constexpr off_t max_logo_size = 16 * 1024 * 1024;

// The two boot logos whose standard CRC-32C is known.
struct logo_checksum {
    std::uint32_t crc;
    brand_enum brand;
    const char* whose;
};
constexpr logo_checksum known_logos[] = {
    {0x110350C5u, brand_enum::QEMU, "QEMU's UEFI logo"},
    {0x87C39681u, brand_enum::HYPERV, "Hyper-V's UEFI logo"},
};

// The six bytes of the OEM identifier (header bytes 10 to 15) that virtual
// machine monitors write into every ACPI table they build.
struct acpi_oem_id {
    char id[7];
    brand_enum brand;
};
constexpr acpi_oem_id acpi_oem_ids[] = {
    {"FIRECK", brand_enum::FIRECRACKER},
    {"CLOUDH", brand_enum::CLOUD_HYPERVISOR},
};
constexpr std::size_t oem_id_offset = 10;
constexpr std::size_t oem_id_size = 6;

}  // namespace

namespace sources {
namespace {

const char acpi_tables_key = 0;

}  // namespace

// The first acpi_tables_limit names of the folder, each opened once: its
// header for ACPI_OEM, and the table read whole and analysed for FIRMWARE
// while the bytes read stay within acpi_total_limit (the walk's end is the
// first table that would pass it; the headers after it are still read).
// Subdirectories (dynamic, data) and whatever else is not a regular file do
// not read as tables.
std::shared_ptr<const acpi_tables> acpi_table_files() {
    return once_per_computation<acpi_tables>(&acpi_tables_key, [](acpi_tables& t) {
        std::size_t left = files::acpi_total_limit;
        bool walking = true;
        for (const std::string& name : files::list_directory(tables_dir, files::acpi_tables_limit).names) {
            acpi_table entry;
            entry.name = name;
            std::string header;
            const files::contents table =
                files::read_acpi_table(files::open_regular(tables_dir + name), walking ? left : 0, &header);
            if (header.size() == acpi::header_size) {
                entry.has_header = true;
                std::memcpy(entry.oem_id, header.data() + oem_id_offset, oem_id_size);
            }
            if (walking && table.cut) {
                walking = false;
                t.walk_end = t.tables.size();
            }
            if (walking && table.ok()) {
                left -= table.bytes.size();
                entry.analysed = true;
                entry.verdict =
                    acpi::analyse_table(reinterpret_cast<const std::uint8_t*>(table.bytes.data()), table.bytes.size());
            }
            t.tables.push_back(std::move(entry));
        }
        if (walking) t.walk_end = t.tables.size();
    });
}

}  // namespace sources

// The first table, in the order the directory lists them, that is a hit
// decides the answer and the brand. The walk ends after the first
// acpi_tables_limit names, or at the first table that would take the bytes
// read past acpi_total_limit.
bool firmware() {
    const auto tables = sources::acpi_table_files();
    for (std::size_t i = 0; i < tables->walk_end; ++i) {
        const sources::acpi_table& t = tables->tables[i];
        if (t.analysed && t.verdict.hit) return probe::credit(t.verdict.brand, tables_dir + t.name, t.verdict.sign);
    }
    return false;
}

// Only the header of each table counts, of the first acpi_tables_limit
// names. The first table, in the order the directory lists them, whose OEM
// identifier is known decides.
bool acpi_oem() {
    const auto tables = sources::acpi_table_files();
    for (const sources::acpi_table& t : tables->tables) {
        if (!t.has_header) continue;
        for (const acpi_oem_id& oem : acpi_oem_ids) {
            if (std::memcmp(t.oem_id, oem.id, oem_id_size) == 0)
                return probe::credit(oem.brand, tables_dir + t.name, std::string("OEM id \"") + oem.id + "\"");
        }
    }
    return false;
}

// The boot logo of the BGRT table, checksummed with the standard CRC-32C.
bool boot_logo() {
    const files::opened file = files::open_regular("/sys/firmware/acpi/bgrt/image");
    if (file.state != files::status::ok) return false;
    if (file.size <= 0 || file.size > max_logo_size) return false;

    // The checksum is folded piece by piece: no copy of the image is kept.
    std::uint32_t crc = 0xFFFFFFFFu;
    std::vector<std::uint8_t> piece(64 * 1024);
    std::size_t remaining = static_cast<std::size_t>(file.size);
    while (remaining > 0) {
        const std::size_t want = remaining < piece.size() ? remaining : piece.size();
        const std::size_t got = files::read_fully(file.file.fd(), piece.data(), want);
        crc = util::hash::crc32c(crc, piece.data(), got);
        remaining -= got;
        if (got < want) return false;  // the image ended early
    }
    crc = ~crc;

    for (const logo_checksum& logo : known_logos) {
        if (crc == logo.crc) {
            char seen[64];
            std::snprintf(seen, sizeof seen, "CRC-32C %08X, %s", crc, logo.whose);
            return probe::credit(logo.brand, "/sys/firmware/acpi/bgrt/image", seen);
        }
    }
    return false;
}

}  // namespace VM
