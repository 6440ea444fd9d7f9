// What the running kernel says: its log, modules, hypervisor nodes.
#include "techniques/techniques.hpp"

namespace VM {

bool kmsg() {
    // TODO(probe)
    return false;
}

bool qemu_fw_cfg() {
    // TODO(probe)
    return false;
}

bool systemd_virt() {
    // TODO(probe)
    return false;
}

bool dmesg() {
    // TODO(probe)
    return false;
}

bool hypervisor_dir() {
    // TODO(probe)
    return false;
}

bool uml_cpu() {
    // TODO(probe)
    return false;
}

bool vbox_module() {
    // TODO(probe)
    return false;
}

bool sysinfo_proc() {
    // TODO(probe)
    return false;
}

}  // namespace VM
