// The hardware the kernel found: PCI, disks, USB, sensors.
#include "techniques/techniques.hpp"

namespace VM {

bool pci_devices() {
    // TODO(probe)
    return false;
}

bool disk() {
    // TODO(probe)
    return false;
}

bool hwmon() {
    // TODO(probe)
    return false;
}

bool qemu_usb() {
    // TODO(probe)
    return false;
}

bool temperature() {
    // TODO(probe)
    return false;
}

}  // namespace VM
