// The package-signature scan on arbitrary bytes: the first four bytes of the
// input are the name looked for, the rest is the table.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "techniques/acpi_analysis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    char name[5] = {};
    std::memcpy(name, data, 4);
    const std::uint8_t sig = VM::acpi::package_signature(data + 4, size - 4, name);
    // A signature is a printable byte, or 0 for none.
    if (sig != 0 && sig < 0x20) __builtin_trap();
    (void)VM::acpi::package_signature(data + 4, size - 4, "PRTP");
    return 0;
}
