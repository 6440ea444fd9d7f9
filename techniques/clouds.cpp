// Hypervisors and clouds that name themselves in the firmware's identity:
// the DMI strings that clouds set, and the OEM identifier of the ACPI
// tables of virtual machine monitors that leave no DMI.
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {

bool dmi_vendor() { return false; }
bool acpi_oem() { return false; }

}  // namespace VM
