// What the firmware hands to the kernel: ACPI tables and the boot logo.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/vm.hpp"
#include "support/crc32c.hpp"
#include "support/machine.hpp"
#include "techniques/acpi_analysis.hpp"
#include "support/io.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

// A bound far above any real table, against a file that never ends.
constexpr std::size_t max_table_size = 8u * 1024 * 1024;
constexpr std::size_t read_piece = 4096;
// BGRT logos are small bitmaps; an image above this cannot be one of the
// known logos and is not read.
constexpr off_t max_logo_size = 16 * 1024 * 1024;

// The two boot logos whose standard CRC-32C is known.
struct logo_checksum {
    std::uint32_t crc;
    brand_enum brand;
};
constexpr logo_checksum known_logos[] = {
    {0x110350C5u, brand_enum::QEMU},    // the logo of QEMU's UEFI firmware
    {0x87C39681u, brand_enum::HYPERV},  // the logo of Hyper-V's UEFI firmware
};

// One table file: true when it is a hit, after crediting its brand.
bool table_file_is_hit(const std::string& machine_path) {
    io::fd_closer file{io::open_read_only(machine_path)};
    if (file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) return false;

    std::vector<std::uint8_t> bytes;
    try {
        if (st.st_size > 0) {
            const auto size = static_cast<std::uintmax_t>(st.st_size);
            if (size > max_table_size) return false;
            bytes.resize(static_cast<std::size_t>(size));
            if (io::read_fully(file.fd, bytes.data(), bytes.size()) < bytes.size()) return false;
        } else {
            // Sizes the kernel does not report: collect pieces, bounded.
            std::uint8_t piece[read_piece];
            while (bytes.size() <= max_table_size) {
                const ssize_t got = io::read_some(file.fd, piece, sizeof piece);
                if (got <= 0) break;
                bytes.insert(bytes.end(), piece, piece + got);
            }
            if (bytes.empty()) return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }

    const acpi::table_verdict v = acpi::analyse_table(bytes.data(), bytes.size());
    if (v.hit) core::add_brand_point(v.brand);
    return v.hit;
}

}  // namespace

// The first table, in the order the directory lists them, that is a hit
// decides the answer and the brand.
bool firmware() {
    static constexpr char tables_dir[] = "/sys/firmware/acpi/tables/";
    try {
        io::dir_closer dir{io::open_directory(tables_dir)};
        if (!dir.dir) return false;
        while (const dirent* entry = ::readdir(dir.dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            char table_path[4096];
            const int len = std::snprintf(table_path, sizeof table_path, "%s%s", tables_dir, entry->d_name);
            if (len < 0 || static_cast<std::size_t>(len) >= sizeof table_path) continue;
            // Subdirectories (dynamic, data) fail the regular-file test inside.
            if (table_file_is_hit(table_path)) return true;
        }
    } catch (...) {
        // Path mapping may allocate; any failure is simply no answer.
    }
    return false;
}

// The boot logo of the BGRT table, checksummed with the standard CRC-32C.
bool boot_logo() {
    try {
        io::fd_closer file{io::open_read_only("/sys/firmware/acpi/bgrt/image")};
        if (file.fd < 0) return false;
        const off_t size = ::lseek(file.fd, 0, SEEK_END);
        if (size <= 0 || size > max_logo_size || ::lseek(file.fd, 0, SEEK_SET) != 0) return false;

        // The checksum is folded piece by piece: no copy of the image is kept.
        std::uint32_t crc = 0xFFFFFFFFu;
        std::vector<std::uint8_t> piece(64 * 1024);
        std::size_t remaining = static_cast<std::size_t>(size);
        while (remaining > 0) {
            const std::size_t want = remaining < piece.size() ? remaining : piece.size();
            const std::size_t got = io::read_fully(file.fd, piece.data(), want);
            crc = util::hash::crc32c(crc, piece.data(), got);
            remaining -= got;
            if (got < want) return false;  // the image ended early
        }
        crc = ~crc;

        for (const logo_checksum& logo : known_logos) {
            if (crc == logo.crc) {
                core::add_brand_point(logo.brand);
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

}  // namespace VM
