// Machines of clouds and hypervisors as their guests' files show them, for
// the tests of the DMI and ACPI probes and of whole cloud machines: the
// identity files of a vendor and product, a laptop's, Firecracker's ACPI
// tables.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "techniques/acpi_analysis.hpp"

namespace corvit_test {

using Files = std::vector<std::pair<std::string, std::string>>;

inline const std::string dmi = "/sys/class/dmi/id/";
inline const std::string tables = "/sys/firmware/acpi/tables/";

// A 36-byte ACPI table header with the given signature and OEM identifier.
inline std::string acpi_header(const char* signature, const char (&oem_id)[7]) {
    std::string t(VM::acpi::header_size, '\0');
    std::memcpy(&t[0], signature, 4);
    t[4] = static_cast<char>(VM::acpi::header_size);
    t[8] = 2;
    std::memcpy(&t[10], oem_id, 6);
    std::memcpy(&t[16], "TABLE   ", 8);
    return t;
}

inline Files vendor_product(const char* vendor, const char* product) {
    return {{dmi + "sys_vendor", std::string(vendor) + "\n"}, {dmi + "product_name", std::string(product) + "\n"}};
}
inline Files with(Files files, const Files& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

inline const Files laptop =
    with(vendor_product("Dell Inc.", "XPS 13 9310"), {{dmi + "bios_vendor", "Dell Inc.\n"},
                                                      {dmi + "board_vendor", "Dell Inc.\n"},
                                                      {dmi + "chassis_asset_tag", "\n"},
                                                      {"/sys/devices/virtual/dmi/id/chassis_vendor", "Dell Inc.\n"}});
inline const Files firecracker_tables = {{tables + "APIC", acpi_header("APIC", "FIRECK")},
                                         {tables + "DSDT", acpi_header("DSDT", "FIRECK")},
                                         {tables + "FACP", acpi_header("FACP", "FIRECK")},
                                         {tables + "MCFG", acpi_header("MCFG", "FIRECK")}};

}  // namespace corvit_test
