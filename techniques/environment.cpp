// The process's surroundings: container markers, cgroups, identities, interfaces, processes.
#include "techniques/techniques.hpp"

namespace VM {

bool dockerenv() {
    // TODO(probe)
    return false;
}

bool linux_user_host() {
    // TODO(probe)
    return false;
}

bool podman_file() {
    // TODO(probe)
    return false;
}

bool wsl_proc_subdir() {
    // TODO(probe)
    return false;
}

bool file_access_history() {
    // TODO(probe)
    return false;
}

bool mac_address_check() {
    // TODO(probe)
    return false;
}

bool container_proc_id() {
    // TODO(probe)
    return false;
}

bool bluestacks() {
    // TODO(probe)
    return false;
}

bool cgroup() {
    // TODO(probe)
    return false;
}

bool processes() {
    // TODO(probe)
    return false;
}

}  // namespace VM
