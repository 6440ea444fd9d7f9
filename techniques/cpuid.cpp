// Signs that the processor itself gives through CPUID: the hypervisor-present
// bit, the vendor texts of the hypervisor leaves and their private signatures,
// a brand string that names an emulator, TDX's own leaf, and topology
// identifiers or feature bits that disagree with each other or with the
// vendor.
#include "techniques/cpuid.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/vm.hpp"
#include "support/cpu.hpp"
#include "support/text.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {

namespace {

using cpu::cpuid_result;
using probe::credit;
using probe::quoted;
using text::contains;

constexpr const char* brand_leaves = "CPUID leaves 0x80000002-0x80000004";

// The leaf that a TDX guest's processor answers with the vendor text
// "IntelTDX    ", given in EBX, EDX, ECX as leaf 0 gives its vendor.
constexpr std::uint32_t tdx_leaf = 0x21;
constexpr std::uint32_t tdx_ebx = 0x65746E49u;  // "Inte"
constexpr std::uint32_t tdx_edx = 0x5844546Cu;  // "lTDX"
constexpr std::uint32_t tdx_ecx = 0x20202020u;  // "    "

struct vendor_record {
    std::string_view text;  // the vendor text up to its first NUL
    brand_enum brand;
};

// Vendor texts of the hypervisor leaves, compared whole and case-sensitively.
constexpr vendor_record vendor_texts[] = {
#define TEXT(text, brand) {text, brand_enum::brand},
#include "techniques/tables/hypervisor_vendors.def"
#undef TEXT
};

// Parts of a vendor text that name a hypervisor wherever they stand, tried
// after the whole-text table (so that "LKVMLKVMLKVM" is LKVM, not KVM).
constexpr vendor_record vendor_fragments[] = {
    {"KVM", brand_enum::KVM},
    {"QNXQVMBS", brand_enum::QNX},
    {"Apple VZ", brand_enum::APPLE_VZ},
    {"PpyH", brand_enum::HYPERPLATFORM},
};

// Lower-case words in the processor brand string, first match wins.
constexpr vendor_record brand_needles[] = {
    {"qemu", brand_enum::QEMU},       {"kvm", brand_enum::KVM},     {"vbox", brand_enum::VBOX},
    {"virtualbox", brand_enum::VBOX}, {"bhyve", brand_enum::BHYVE}, {"parallels", brand_enum::PARALLELS},
};

// Words of a brand string that speak of a hypervisor without naming one.
constexpr std::string_view brand_hints[] = {"monitor", "hypervisor", "hvisor"};

// Initial APIC identifier of the processor this thread runs on (leaf 1).
std::uint32_t initial_apic_id() { return cpu::cpuid(1, 0).ebx >> 24; }

std::uint32_t level_type(const cpuid_result& r) { return (r.ecx >> 8) & 0xFFu; }

// The x2APIC identifiers of the topology leaves against the initial APIC
// identifier: a real processor reports the same number in all of them.
bool topology_disagrees(std::uint32_t apic, bool hasB, const cpuid_result& b, bool hasF, const cpuid_result& f) {
    const bool typedB = hasB && level_type(b) != 0;
    if (typedB && b.edx < 255 && (b.edx & 0xFFu) != apic) return true;
    if (!hasF || level_type(f) == 0) return false;
    if (f.edx < 255 && f.edx != apic) return true;
    return typedB && b.edx != f.edx;
}

bool intel_topology_mismatch() {
    const bool hasB = cpu::is_leaf_supported(0xB);
    const bool hasF = cpu::is_leaf_supported(0x1F);
    if (!hasB && !hasF) return false;
    // The scheduler may move this thread to another processor between two
    // CPUID instructions, and then the identifiers differ on any machine.
    // Leaf 1 is read before and after the topology leaves; when the two
    // disagree the thread moved, and the reading is taken again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint32_t apic = initial_apic_id();
        const cpuid_result b = hasB ? cpu::cpuid(0xB, 0) : cpuid_result{};
        const cpuid_result f = hasF ? cpu::cpuid(0x1F, 0) : cpuid_result{};
        if (initial_apic_id() == apic) {
            if (!topology_disagrees(apic, hasB, b, hasF, f)) return false;
            return probe::found("CPUID leaves 0x1, 0xB, 0x1F", "initial APIC id " + std::to_string(apic) +
                                                                   ", x2APIC ids " +
                                                                   (hasB ? std::to_string(b.edx) : "-") + " and " +
                                                                   (hasF ? std::to_string(f.edx) : "-"));
        }
    }
    return false;  // never a steady reading: no evidence either way
}

bool bochs_amd_signature(std::uint32_t s) {
    const bool family_f = (s & 0x0FE00F00u) == 0x00000F00u;
    const std::uint32_t model = (s >> 4) & 0xFu;
    const bool family_6 = (s & 0x0FF00F00u) == 0x00000600u && model >= 1 && model <= 4;
    return family_f || family_6;
}

}  // namespace

namespace cpu {

bool vmid_template(std::uint32_t leaf) {
    const std::string text = cpu_manufacturer(leaf);
    if (text.empty()) return false;
    probe::saw("CPUID leaf " + probe::hex(leaf), "vendor " + quoted(text));

    // Never destroyed, as a computation may run while the exit handlers do.
    static const std::unordered_map<std::string, brand_enum>& brand_map = *[] {
        auto* map = new std::unordered_map<std::string, brand_enum>;
        for (const auto& v : vendor_texts) map->emplace(std::string(v.text), v.brand);
        return map;
    }();

    if (text == "Microsoft Hv") return credit(brand_enum::HYPERV);
    if (const auto it = brand_map.find(text); it != brand_map.end()) return credit(it->second);
    for (const auto& f : vendor_fragments) {
        if (contains(text, f.text)) return credit(f.brand);
    }
    return false;
}

}  // namespace cpu

bool hypervisor_bit() {
    return ((cpu::cpuid(1).ecx >> 31) & 1u) && probe::found("CPUID leaf 0x1", "ECX bit 31 (hypervisor present) set");
}

bool vmid() { return cpu::vmid_template(0x40000000u) || cpu::vmid_template(0x40000100u); }

// Timing the processor's instructions is not done on this system.
bool timer() { return false; }

bool cpu_brand() {
    const std::string_view brand = cpu::get_brand();
    if (brand.empty()) return false;
    const std::string seen = "brand " + quoted(std::string(brand));
    if (brand.substr(0, 24) == "QEMU Virtual CPU version") return credit(brand_enum::QEMU, brand_leaves, seen);
    for (const auto& n : brand_needles) {
        if (contains(brand, n.text)) return credit(n.brand, brand_leaves, seen);
    }
    for (const auto hint : brand_hints) {
        if (contains(brand, hint)) return probe::found(brand_leaves, seen);
    }
    return false;
}

// Reads leaf 0x40000000 itself, whatever the leaf cache and vendor texts hold.
bool hypervisor_str() {
    const cpuid_result r = cpu::cpuid(0x40000000u);
    char text[13] = {};
    std::memcpy(text, &r.ebx, 4);
    std::memcpy(text + 4, &r.ecx, 4);
    std::memcpy(text + 8, &r.edx, 4);
    return std::strlen(text) >= 4 && probe::found("CPUID leaf 0x40000000", "vendor " + quoted(text));
}

bool cpuid_signature() {
    if (cpu::cpuid(0x40000001u).eax == 0x00766853u)  // "Shv\0"
        return credit(brand_enum::SIMPLEVISOR, "CPUID leaf 0x40000001", "EAX \"Shv\"");
    if (cpu::is_intel()) return intel_topology_mismatch();
    if (cpu::is_amd()) {
        // Leaf 7 EDX bits 26, 27 and 31 are speculation-control bits in
        // Intel's layout; AMD processors announce these in leaf 0x80000008.
        if (!cpu::is_leaf_supported(7)) return false;
        const std::uint32_t bits = cpu::cpuid(7, 0).edx & 0x8C000000u;
        return bits != 0 &&
               probe::found("CPUID leaf 0x7", "EDX " + probe::hex(bits) + ", Intel's speculation-control bits on AMD");
    }
    return false;
}

bool bochs_cpu() {
    const bool intel = cpu::is_intel();
    const bool amd = !intel && cpu::is_amd();
    if (!intel && !amd) return false;
    const std::string_view brand = cpu::get_brand();
    if (intel) {
        return brand == "Intel(R) Pentium(R) 4 CPU        " &&
               credit(brand_enum::BOCHS, brand_leaves, "brand " + quoted(std::string(brand)));
    }
    if (brand == "AMD Athlon(tm) processor")
        return credit(brand_enum::BOCHS, brand_leaves, "brand " + quoted(std::string(brand)));
    // An old AMD model that claims the extended leaves up to 0x8FFFFFFF and
    // answers that leaf with ECX zero.
    if (!cpu::is_leaf_supported(0x8FFFFFFFu)) return false;
    if (!bochs_amd_signature(cpu::cpuid(1).eax)) return false;
    return cpu::cpuid(0x8FFFFFFFu).ecx == 0 &&
           probe::found("CPUID leaves 0x1, 0x8FFFFFFF", "an old AMD signature answering leaf 0x8FFFFFFF with ECX 0");
}

bool intel_kgt_signature() {
    const cpuid_result r = cpu::cpuid(0x40000003u);
    if (r.ecx != 0x4D4D5645u || r.edx != 0x43544E49u) return false;  // "EVMM" "INTC"
    return credit(brand_enum::INTEL_KGT, "CPUID leaf 0x40000003", "ECX, EDX \"EVMMINTC\"");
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
