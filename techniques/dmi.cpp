// The SMBIOS/DMI identity of the machine and its host name.
#include "techniques/techniques.hpp"

namespace VM {

bool azure() {
    // TODO(probe)
    return false;
}

bool smbios_vm_bit() {
    // TODO(probe)
    return false;
}

bool chassis_vendor() {
    // TODO(probe)
    return false;
}

bool chassis_type() {
    // TODO(probe)
    return false;
}

bool dmidecode() {
    // TODO(probe)
    return false;
}

bool qemu_virtual_dmi() {
    // TODO(probe)
    return false;
}

bool dmi_scan() {
    // TODO(probe)
    return false;
}

}  // namespace VM
