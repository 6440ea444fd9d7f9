// Signs that the processor itself gives through CPUID.
#include "techniques/techniques.hpp"

namespace VM {

bool hypervisor_bit() {
    // TODO(probe)
    return false;
}

bool vmid() {
    // TODO(probe)
    return false;
}

bool timer() {
    // TODO(probe)
    return false;
}

bool cpu_brand() {
    // TODO(probe)
    return false;
}

bool hypervisor_str() {
    // TODO(probe)
    return false;
}

bool cpuid_signature() {
    // TODO(probe)
    return false;
}

bool bochs_cpu() {
    // TODO(probe)
    return false;
}

bool intel_kgt_signature() {
    // TODO(probe)
    return false;
}

}  // namespace VM
