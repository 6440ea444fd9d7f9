// The analysis of one ACPI table, on arbitrary bytes: whatever a table file
// holds, the reading stays inside it and always gives a verdict.
#include <cstddef>
#include <cstdint>

#include "techniques/acpi_analysis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const VM::acpi::table_verdict v = VM::acpi::analyse_table(data, size);
    // A verdict without a hit names no brand.
    if (!v.hit && v.brand != VM::brand_enum::UNKNOWN) __builtin_trap();
    return 0;
}
