// The processes of the machine (their command lines under /proc) and the
// /proc nodes of Xen and OpenVZ guests.
#include "engine/vm.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {

using probe::credit;

// Xen's dom0 has /proc/xen too, and is the host: its capabilities say
// "control_d".
bool processes() {
    if (util::is_proc_running("qemu_ga")) return credit(brand_enum::QEMU, "/proc/*/cmdline", "qemu_ga running");
    if (util::exists("/proc/xen") && !sources::xen_control_domain())
        return credit(brand_enum::XEN, "/proc/xen, /proc/xen/capabilities", "a guest's: no control_d");
    // An OpenVZ host has /proc/bc beside /proc/vz; its containers do not.
    if (util::exists("/proc/vz") && !util::exists("/proc/bc")) return credit(brand_enum::OPENVZ, "/proc/vz", "present");
    return false;
}

}  // namespace VM
