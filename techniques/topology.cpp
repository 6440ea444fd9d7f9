// The processor's claims against the machine around it: thread counts, memory encryption, the interrupt table.
#include "techniques/techniques.hpp"

namespace VM {

bool system_registers() {
    // TODO(probe)
    return false;
}

bool amd_sev_msr() {
    // TODO(probe)
    return false;
}

bool thread_count() {
    // TODO(probe)
    return false;
}

bool thread_mismatch() {
    // TODO(probe)
    return false;
}

}  // namespace VM
