// What the firmware hands to the kernel: ACPI tables and the boot logo.
#include "techniques/techniques.hpp"

namespace VM {

bool firmware() {
    // TODO(probe)
    return false;
}

bool boot_logo() {
    // TODO(probe)
    return false;
}

}  // namespace VM
