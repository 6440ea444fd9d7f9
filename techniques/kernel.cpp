// What the kernel's drivers show of a hypervisor: the nodes of QEMU's
// firmware configuration device, /sys/hypervisor and Xen's capabilities
// (read once per computation: PROCESSES of techniques/processes.cpp reads
// them too), the VirtualBox guest module, IBM Z's layers of virtualisation.
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {

namespace sources {
namespace {

const char xen_control_domain_key = 0;

}  // namespace

bool xen_control_domain() {
    return *once_per_computation<bool>(&xen_control_domain_key, [](bool& dom0) {
        dom0 = text::contains(files::read_attribute("/proc/xen/capabilities").bytes, "control_d");
    });
}

}  // namespace sources

using text::contains;

namespace {

// QEMU's Arm "virt" machine describes the device as a top-level node named
// after its address, fw-cfg@9020000, compatible "qemu,fw-cfg-mmio".
bool fw_cfg_node() {
    for (const std::string& name : files::list_directory("/proc/device-tree").names) {
        if (name.rfind("fw-cfg@", 0) != 0) continue;
        if (contains(files::read_attribute("/proc/device-tree/" + name + "/compatible").bytes, "qemu,fw-cfg-mmio")) {
            probe::saw("/proc/device-tree/" + name + "/compatible", "\"qemu,fw-cfg-mmio\"");
            return true;
        }
    }
    return false;
}

}  // namespace

// QEMU's firmware configuration device: device-tree nodes on Arm, or the
// qemu_fw_cfg driver with the device it bound to.
bool qemu_fw_cfg() {
    const char* const device_nodes[] = {"/proc/device-tree/fw-cfg", "/proc/device-tree/hypervisor/compatible"};
    for (const char* node : device_nodes)
        if (util::exists(node)) return probe::credit(brand_enum::QEMU, node, "present");
    if (fw_cfg_node()) return probe::credit(brand_enum::QEMU);
    if (util::is_directory("/sys/module/qemu_fw_cfg/") && util::is_directory("/sys/firmware/qemu_fw_cfg/"))
        return probe::credit(brand_enum::QEMU, "/sys/module/qemu_fw_cfg/, /sys/firmware/qemu_fw_cfg/",
                             "the qemu_fw_cfg driver and its device");
    return false;
}

// Xen exposes /sys/hypervisor with a type file; other hypervisors may fill
// the directory too.
bool hypervisor_dir() {
    const files::listing dir = files::list_directory("/sys/hypervisor");
    if (!dir.ok()) return false;
    // Xen's dom0 is the host: its capabilities say so, and its
    // /sys/hypervisor is no guest's sign.
    if (sources::xen_control_domain()) return false;
    const files::contents type = files::read_attribute("/sys/hypervisor/type");
    if (contains(type.bytes, "xen")) return probe::credit(brand_enum::XEN, "/sys/hypervisor/type", "xen");
    // A type file that is there but does not read still counts; one that
    // cannot be reached (a link loop) does not.
    const bool has_type = type.ok() || (type.state == files::status::failed && util::exists("/sys/hypervisor/type"));
    return !dir.names.empty() && has_type &&
           probe::found("/sys/hypervisor/type",
                        type.ok() ? probe::quoted(std::string(text::trim(type.bytes))) : "present, unreadable");
}

bool vbox_module() {
    const std::string modules = files::read_proc_text("/proc/modules").bytes;
    if (!contains(modules, "vboxguest")) return false;
    std::string seen;
    text::for_each_line(modules, [&](std::string_view line) {
        if (!contains(line, "vboxguest")) return true;
        seen = std::string(text::trim(line));
        return false;
    });
    return probe::credit(brand_enum::VBOX, "/proc/modules", seen);
}

// On IBM Z, /proc/sysinfo lists the layers of virtualisation ("VM00 ...").
bool sysinfo_proc() {
    const std::string sysinfo = files::read_proc_text("/proc/sysinfo").bytes;
    // Its lines name the guest; the evidence says only that they are there.
    return contains(sysinfo, "VM00") && probe::found("/proc/sysinfo", "VM00 lines: a guest of a hypervisor layer");
}

}  // namespace VM
