// The reading of one ACPI table: the byte patterns that virtual firmware
// leaves in its tables (AML from its table generator, vendor strings, fixed
// interrupt routing, placeholder latencies). The FIRMWARE probe walks the
// kernel's table files and hands each one here; tests and the fuzz targets
// call these functions on bytes of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/vm.hpp"

namespace VM::acpi {

// Every table starts with this header: signature, length, revision,
// checksum, OEM ID, OEM table ID, OEM revision, creator ID and revision.
constexpr std::size_t header_size = 36;

struct table_verdict {
    bool hit;
    // The brand that the table names; brand_enum::UNKNOWN for a hit that
    // names none (and for no hit).
    brand_enum brand;
    // What of the table showed it, as plain text; "" for no hit.
    const char* sign;
};

// Reads one table of `size` bytes. Credits nothing: the caller votes for the
// brand of a hit.
table_verdict analyse_table(const std::uint8_t* table, std::size_t size);

// The package signature of a four-character name: the first printable byte
// (0x20 or more) in the seven bytes after the PackageOp of the first
// "Name (NAME, Package ...)" of the table that has one; 0 when none does.
// QEMU builds its PRTP and PRTA routing packages alike.
std::uint8_t package_signature(const std::uint8_t* table, std::size_t size, const char (&name)[5]);

}  // namespace VM::acpi
