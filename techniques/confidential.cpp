// Confidential virtual machines: the guest devices of AMD SEV-SNP and Intel
// TDX, and TDX's own CPUID leaf.
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {

bool confidential_device() { return false; }
bool tdx_cpuid() { return false; }

}  // namespace VM
