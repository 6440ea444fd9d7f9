// Confidential virtual machines: the guest devices of AMD SEV-SNP and Intel
// TDX, and TDX's own CPUID leaf.
#include <cstdint>

#include "engine/vm.hpp"
#include "support/cpu.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

// The leaf that a TDX guest's processor answers with the vendor text
// "IntelTDX    ", given in EBX, EDX, ECX as leaf 0 gives its vendor.
constexpr std::uint32_t tdx_leaf = 0x21;
constexpr std::uint32_t tdx_ebx = 0x65746E49u;  // "Inte"
constexpr std::uint32_t tdx_edx = 0x5844546Cu;  // "lTDX"
constexpr std::uint32_t tdx_ecx = 0x20202020u;  // "    "

}  // namespace

// The guest drivers make these devices only in a guest of that kind: the
// SEV-SNP guest's channel to its firmware, the TDX guest's to its module.
bool confidential_device() {
    if (util::exists("/dev/sev-guest")) return probe::credit(brand_enum::AMD_SEV_SNP, "/dev/sev-guest", "present");
    if (util::exists("/dev/tdx_guest")) return probe::credit(brand_enum::INTEL_TDX, "/dev/tdx_guest", "present");
    return false;
}

// A leaf above the maximum basic leaf answers with another leaf's values,
// so leaf 0x21 is read only when leaf 0 reaches it.
bool tdx_cpuid() {
    if (!cpu::is_leaf_supported(tdx_leaf)) return false;
    const cpu::cpuid_result r = cpu::cpuid(tdx_leaf, 0);
    if (r.ebx != tdx_ebx || r.edx != tdx_edx || r.ecx != tdx_ecx) return false;
    return probe::credit(brand_enum::INTEL_TDX, "CPUID leaf 0x21", "vendor \"IntelTDX    \"");
}

}  // namespace VM
