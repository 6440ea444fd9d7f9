// What the firmware hands to the kernel: ACPI tables and the boot logo.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "support/crc32c.hpp"
#include "support/files.hpp"
#include "techniques/acpi_analysis.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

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

}  // namespace

// The first table, in the order the directory lists them, that is a hit
// decides the answer and the brand. Subdirectories (dynamic, data) and
// whatever else is not a regular file do not read as tables. The walk ends
// after the first acpi_tables_limit names, or at the first table that
// would take the bytes read past acpi_total_limit.
bool firmware() {
    const std::string tables_dir = "/sys/firmware/acpi/tables/";
    std::size_t left = files::acpi_total_limit;
    for (const std::string& name : files::list_directory(tables_dir, files::acpi_tables_limit).names) {
        const files::contents table = files::read_acpi_table(tables_dir + name, left);
        if (table.cut) break;
        if (!table.ok()) continue;
        left -= table.bytes.size();
        const acpi::table_verdict v =
            acpi::analyse_table(reinterpret_cast<const std::uint8_t*>(table.bytes.data()), table.bytes.size());
        if (v.hit) return probe::credit(v.brand, tables_dir + name, v.sign);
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
