// The devices that the guest drivers of confidential virtual machines make
// (AMD SEV-SNP, Intel TDX), and the probe that looks for them. TDX's CPUID
// leaf is read in techniques/cpuid.cpp.
#include "engine/vm.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {

// The guest drivers make these devices only in a guest of that kind: the
// SEV-SNP guest's channel to its firmware, the TDX guest's to its module.
bool confidential_device() {
    if (util::exists("/dev/sev-guest")) return probe::credit(brand_enum::AMD_SEV_SNP, "/dev/sev-guest", "present");
    if (util::exists("/dev/tdx_guest")) return probe::credit(brand_enum::INTEL_TDX, "/dev/tdx_guest", "present");
    return false;
}

}  // namespace VM
