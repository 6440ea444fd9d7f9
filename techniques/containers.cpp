// What container runtimes and sandboxes leave for the processes inside:
// variables they set, files they write, the names of their cgroups and
// mounts, the identifiers of the kernel's own container patches, WSL's
// markers.
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {

bool container_env() { return false; }
bool container_manager() { return false; }
bool containerenv() { return false; }
bool flatpak_info() { return false; }
bool snap_env() { return false; }
bool firejail_mounts() { return false; }
bool bwrap_init() { return false; }
bool apptainer() { return false; }
bool cgroup_runtime() { return false; }
bool mountinfo_runtime() { return false; }
bool kubernetes() { return false; }
bool status_container_id() { return false; }
bool wsl_markers() { return false; }

}  // namespace VM
