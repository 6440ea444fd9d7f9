// The sources of evidence that more than one probe reads, each read and
// parsed at most once per computation and shared by every probe of it (on
// whatever thread it runs): a probe asks its source for parsed facts and
// never reads or parses the text again itself. Each source's reader and
// parser live in the file of the probes that read it (named below); what
// they read is kept in the computation's store (engine/computation.hpp)
// and goes with the computation. A probe called on its own, outside a
// computation, reads its source anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/computation.hpp"
#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/tool_runner.hpp"
#include "techniques/acpi_analysis.hpp"

namespace VM::sources {

// The facts that `fill` writes into a fresh Facts, once per computation
// under `key` (the address of a constant of the source's own); outside a
// computation, made for this call. The facts are never moved once filled,
// so that views into their own text stay good.
template <typename Facts, typename Fill>
std::shared_ptr<const Facts> once_per_computation(const void* key, Fill&& fill) {
    if (core::computation_store* store = core::current_store()) return store->once<Facts>(key, fill);
    auto facts = std::make_shared<Facts>();
    fill(*facts);
    return facts;
}

// --- /proc/self/mountinfo (techniques/mountinfo.cpp) --------------------------

// A mount's root within its file system (field 4) and its mount point
// (field 5), and after the optional fields and their "-" the file system
// type and the super options (empty when the line stops before them), as
// the kernel writes them (a space as \040).
struct mount {
    std::string_view line;
    std::string_view root;
    std::string_view point;
    std::string_view fs_type;
    std::string_view super_options;
};
struct mount_table {
    std::string text;
    std::vector<mount> mounts;  // the lines with five fields, in order
};
std::shared_ptr<const mount_table> mounts();

// --- /proc/self/cgroup and /proc/1/cgroup (techniques/cgroup.cpp) -------------

// One line, "hierarchy-id:controllers:path". The path ends at the line's end
// or at a NUL, which no path holds; a line without two colons has none.
struct cgroup_line {
    std::string_view text;
    bool has_path = false;
    std::string_view path;
};
struct cgroup_file {
    std::string text;
    std::vector<cgroup_line> lines;
};
std::shared_ptr<const cgroup_file> own_cgroups();
std::shared_ptr<const cgroup_file> first_process_cgroups();

// --- /proc/self/status (techniques/process_status.cpp) -------------------------

// A "Key:\tvalue" line and the number its value starts with: the decimal
// digits right after the colon and its spaces and tabs, up to the first
// other character (saturating); 0 when there are none.
struct status_field {
    std::string_view line;
    std::string_view key;
    std::uint64_t number = 0;
};
struct process_status {
    std::string text;
    std::vector<status_field> fields;  // the lines with a colon, in order
};
std::shared_ptr<const process_status> own_status();

// --- /proc/1/environ (techniques/environment.cpp) -------------------------------

// PID 1's environment, NUL-separated NAME=value entries; unreadable (empty)
// unless PID 1 is this user's.
struct environment_block {
    std::string text;
    // The value of the first entry named `name`; false when there is none.
    bool value(std::string_view name, std::string_view& out) const;
};
std::shared_ptr<const environment_block> first_process_environment();

// --- /proc/1/comm and /proc/2/comm (techniques/first_process.cpp) ------------

// The first line of the file, trimmed; empty when it cannot be read.
struct process_names {
    std::string first;   // PID 1
    std::string second;  // PID 2
};
std::shared_ptr<const process_names> process_names_of_the_namespace();

// --- the markers on the root file system (techniques/root_files.cpp) -----------

struct root_files {
    bool dockerenv = false;   // /.dockerenv exists
    bool dockerinit = false;  // /.dockerinit exists
    bool containerenv_exists = false;
    files::contents containerenv;  // /run/.containerenv, at most 64 KiB
    bool flatpak_info_exists = false;
    bool flatpak_info_regular = false;
    std::string host_container_manager;  // /run/host/container-manager, first line trimmed
    std::string systemd_container;       // /run/systemd/container, first line trimmed
    bool singularity_dir = false;        // /.singularity.d is a directory
};
std::shared_ptr<const root_files> root_markers();

// --- /proc/sys/kernel/osrelease and /proc/version (techniques/kernel_release.cpp)

struct kernel_names {
    std::string release;  // at most 511 bytes
    std::string version;  // at most 511 bytes
};
std::shared_ptr<const kernel_names> kernel_release();

// --- /proc/cpuinfo (techniques/cpuinfo.cpp) -----------------------------------

// A "key : value" line, key and value trimmed; the first processor block
// ends at the first empty line.
struct cpuinfo_line {
    std::string_view line;
    std::string_view key;
    std::string_view value;
    bool first_block = false;
};
struct cpuinfo_text {
    std::string text;
    std::vector<cpuinfo_line> lines;  // the lines with a colon, in order
};
std::shared_ptr<const cpuinfo_text> cpuinfo();

// --- /proc/xen/capabilities (techniques/kernel.cpp) ---------------------------

// Xen's dom0, the host, says "control_d" there.
bool xen_control_domain();

// --- the DMI identity files (techniques/dmi.cpp) --------------------------------

enum class dmi_file : std::size_t {
    // /sys/class/dmi/id/
    bios_vendor,
    bios_version,
    board_name,
    board_vendor,
    chassis_asset_tag,
    product_family,
    product_name,
    product_sku,
    sys_vendor,
    // /sys/devices/virtual/dmi/id/
    virtual_chassis_vendor,
    virtual_chassis_type,
    virtual_sys_vendor,
    virtual_modalias,
    count,
};
const char* path_of(dmi_file file);
// The attribute as files::read_attribute gives it, read once per computation.
std::shared_ptr<const files::contents> dmi_attribute(dmi_file file);

// The raw SMBIOS BIOS Information structure (/sys/firmware/dmi/entries/0-0/raw).
std::shared_ptr<const files::contents> smbios_bios_information();

// --- dmidecode -t system (techniques/dmidecode.cpp) -----------------------------

struct dmidecode_output {
    const char* program = nullptr;  // the dmidecode run, null when none is executable
    const tool::result* run = nullptr;
};
std::shared_ptr<const dmidecode_output> dmidecode_system();

// --- the ACPI tables (techniques/acpi.cpp) --------------------------------------

// One file of /sys/firmware/acpi/tables/, of the first files::acpi_tables_limit
// names, in the order the directory lists them, opened once.
struct acpi_table {
    std::string name;
    bool has_header = false;  // a regular file with the 36 bytes of a header
    char oem_id[6] = {};
    // The table analysed (acpi::analyse_table): read whole within the
    // bounds of files::read_acpi_table and of the walk's total bytes.
    bool analysed = false;
    acpi::table_verdict verdict{false, brand_enum::UNKNOWN, ""};
};
struct acpi_tables {
    std::vector<acpi_table> tables;
    // The analysing walk ended before this index: the next table would have
    // passed files::acpi_total_limit bytes read in all.
    std::size_t walk_end = 0;
};
std::shared_ptr<const acpi_tables> acpi_table_files();

// --- the kernel log as dmesg prints it (techniques/kernel_log.cpp) --------------

// Where each needle of the kernel log's rules first stands in the log, all
// found in one pass; the log itself stays with the machine's tool run.
struct kernel_log {
    const char* command = "dmesg";    // the dmesg run, for the evidence
    std::string_view text;            // empty when there is no log to search
    std::vector<std::size_t> firsts;  // per needle, npos when not there
    // The trimmed line that holds position `at`.
    std::string line_at(std::size_t at) const;
};
std::shared_ptr<const kernel_log> kernel_log_of_dmesg();

// --- systemd-detect-virt (techniques/systemd_detect_virt.cpp) -------------------

struct detect_virt_answer {
    std::string command;  // the path run, for the evidence
    // The word it printed with one trailing newline taken off; empty when
    // the tool is missing, could not start, was killed at the deadline or
    // said more than its bound.
    std::string answer;
};
std::shared_ptr<const detect_virt_answer> systemd_detect_virt();

// --- the PCI devices (techniques/pci.cpp) ----------------------------------------

struct pci_device {
    std::string name;  // of /sys/bus/pci/devices/
    std::uint16_t vendor;
    std::uint32_t device;
};
std::shared_ptr<const std::vector<pci_device>> pci_devices();

}  // namespace VM::sources
