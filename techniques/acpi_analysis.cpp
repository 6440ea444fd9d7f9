#include "techniques/acpi_analysis.hpp"

#include <cstring>

namespace VM::acpi {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

struct pattern {
    const std::uint8_t* bytes;
    std::size_t size;
};

template <std::size_t N>
constexpr pattern bytes_of(const std::uint8_t (&b)[N]) {
    return {b, N};
}
template <std::size_t N>
constexpr pattern text_of(const char (&s)[N]) {
    return {reinterpret_cast<const std::uint8_t*>(s), N - 1};
}

// The first offset at or after `from` where the pattern starts, or npos: a
// search for the first byte, then a comparison of the rest.
std::size_t find(const std::uint8_t* t, std::size_t n, pattern p, std::size_t from = 0) {
    if (p.size == 0 || p.size > n) return npos;
    const std::size_t last = n - p.size;  // the last offset where it still fits
    std::size_t at = from;
    while (at <= last) {
        const void* hit = std::memchr(t + at, p.bytes[0], last - at + 1);
        if (!hit) return npos;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - t);
        if (std::memcmp(t + at + 1, p.bytes + 1, p.size - 1) == 0) return at;
        ++at;
    }
    return npos;
}

bool contains(const std::uint8_t* t, std::size_t n, pattern p) { return find(t, n, p) != npos; }

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// AML that QEMU's table generator emits and real firmware does not.
// OperationRegion (DBG_, SystemIO, 0x0402, One): the debug console port.
constexpr std::uint8_t debug_port_region[] = {0x5B, 0x80, 0x44, 0x42, 0x47, 0x5F, 0x01, 0x0B, 0x02, 0x04, 0x01};
// EisaId ("PNP0A06"), the generic container device.
constexpr std::uint8_t eisa_pnp0a06[] = {0x0C, 0x41, 0xD0, 0x0A, 0x06};
// Name (_UID, "SM...: the unique id of QEMU's SMI/hotplug containers.
constexpr std::uint8_t uid_sm_string[] = {0x08, 0x5F, 0x55, 0x49, 0x44, 0x0D, 0x53, 0x4D};
// LOr (LEqual (Local1, Zero), LGreater (Local1, 0x05F5E100)) from QEMU's
// HPET _STA method.
constexpr std::uint8_t qemu_hpet_signature[] = {0x91, 0x93, 0x61, 0x00, 0x94, 0x61, 0x0C, 0x00, 0xE1, 0xF5, 0x05};
// Name (_ADR, 0x001F0002): the SATA function of the Q35 ICH9 at 1f.2.
constexpr std::uint8_t adr_1f0002[] = {0x08, 0x5F, 0x41, 0x44, 0x52, 0x0C, 0x02, 0x00, 0x1F, 0x00};

// How far around the PNP0A06 identifier its _UID is looked for.
constexpr std::size_t uid_window = 64;

struct vendor_string {
    const char* text;
    brand_enum brand;  // UNKNOWN: a hit that names no brand
};

// Tried in order; the first that the table contains decides.
constexpr vendor_string vendor_strings[] = {
#define TEXT(text, brand) {text, brand_enum::brand},
#include "techniques/tables/acpi_vendor_strings.def"
#undef TEXT
};

constexpr table_verdict no_hit{false, brand_enum::UNKNOWN, ""};
constexpr table_verdict qemu(const char* sign) { return {true, brand_enum::QEMU, sign}; }
constexpr table_verdict hit_without_brand(const char* sign) { return {true, brand_enum::UNKNOWN, sign}; }

bool has_signature(const std::uint8_t* t, const char (&sig)[5]) { return std::memcmp(t, sig, 4) == 0; }

// The SMI or hotplug container: EisaId ("PNP0A06") with a _UID string
// starting "SM" close by. Only the first identifier is looked at.
bool container_with_sm_uid(const std::uint8_t* t, std::size_t n) {
    const std::size_t h = find(t, n, bytes_of(eisa_pnp0a06));
    if (h == npos) return false;
    const std::size_t begin = h > uid_window ? h - uid_window : 0;
    const std::size_t limit = (h + uid_window < n ? h + uid_window : n) - sizeof uid_sm_string;
    for (std::size_t s = begin; s < limit; ++s)
        if (std::memcmp(t + s, uid_sm_string, sizeof uid_sm_string) == 0) return true;
    return false;
}

// The OEM ID (bytes 10..15) or OEM table ID (16..23), each up to its first
// NUL, containing six sevens: the placeholder that a hardening loader for
// VMware writes over the vendor's identity.
bool oem_sevens(const std::uint8_t* t) {
    const auto field_has_sevens = [](const std::uint8_t* f, std::size_t width) {
        std::size_t run = 0;
        for (std::size_t i = 0; i < width && f[i] != 0; ++i) {
            run = (f[i] == '7') ? run + 1 : 0;
            if (run >= 6) return true;
        }
        return false;
    };
    return field_has_sevens(t + 10, 6) || field_has_sevens(t + 16, 8);
}

// The FADT: a truncated table, or C2/C3 latencies of 0x0FFF (emulated boards
// fill both in with this "not supported" marker).
bool placeholder_fadt(const std::uint8_t* t, std::size_t n) {
    constexpr std::size_t p_lvl2_lat = 96, p_lvl3_lat = 98, minimum = 100;
    if (n < minimum || n < u32(t + 4)) return true;
    return u16(t + p_lvl2_lat) == 0x0FFF || u16(t + p_lvl3_lat) == 0x0FFF;
}

// DMAR remapping structures from offset 48: QEMU's intel-iommu model puts
// its IOAPIC scope on bus 0xFF, or a sub-hierarchy scope at 00:02.0.
bool qemu_dmar(const std::uint8_t* t, std::size_t n) {
    constexpr std::size_t first = 48;
    constexpr std::uint16_t drhd = 0;
    constexpr std::size_t drhd_fixed = 16, scope_min = 6;
    constexpr std::uint8_t scope_pci_sub_hierarchy = 2, scope_ioapic = 3;
    if (n < 52) return false;
    for (std::size_t off = first; n - off >= 4;) {
        const std::uint16_t type = u16(t + off);
        const std::size_t len = u16(t + off + 2);
        if (len < 4 || len > n - off) break;
        if (type == drhd && len >= drhd_fixed + scope_min) {
            const std::size_t end = off + len;
            for (std::size_t s = off + drhd_fixed; end - s >= scope_min;) {
                const std::uint8_t scope_type = t[s];
                const std::size_t scope_len = t[s + 1];
                if (scope_len < scope_min || scope_len > end - s) break;
                const std::uint8_t start_bus = t[s + 5];
                if (scope_type == scope_ioapic && start_bus == 0xFF) return true;
                if (scope_type == scope_pci_sub_hierarchy && scope_len >= 8 && start_bus == 0 && t[s + 6] == 2 &&
                    t[s + 7] == 0)
                    return true;
                s += scope_len;
            }
        }
        off += len;
    }
    return false;
}

// MADT interrupt source overrides from offset 44: QEMU routes ISA IRQs 5, 9,
// 10 and 11 identity-mapped, active high and level triggered (its PCI link
// interrupts); real boards override IRQ 0 and 9 and little else.
bool qemu_madt(const std::uint8_t* t, std::size_t n) {
    constexpr std::size_t first = 44;
    constexpr std::uint8_t interrupt_source_override = 2;
    constexpr std::uint8_t pci_irqs[] = {5, 9, 10, 11};
    if (n < 46) return false;
    unsigned mask = 0;
    for (std::size_t off = first; n - off >= 2;) {
        const std::uint8_t type = t[off];
        const std::size_t len = t[off + 1];
        if (len < 2 || len > n - off) break;
        if (type == interrupt_source_override && len == 10) {
            const std::uint8_t bus = t[off + 2], source = t[off + 3];
            const std::uint32_t gsi = u32(t + off + 4);
            const std::uint16_t flags = u16(t + off + 8);
            const bool level_triggered = flags <= 15 && !(flags & 0x2) && (flags & 0xC) == 0xC;
            if (bus == 0 && source == gsi && level_triggered)
                for (unsigned i = 0; i < sizeof pci_irqs; ++i)
                    if (source == pci_irqs[i]) mask |= 1u << i;
        }
        off += len;
    }
    return mask == 0xF;
}

}  // namespace

std::uint8_t package_signature(const std::uint8_t* t, std::size_t n, const char (&name)[5]) {
    constexpr std::uint8_t name_op = 0x08, package_op = 0x12;
    constexpr std::size_t needed = 10;  // name, PackageOp and some of the package
    const pattern p = text_of(name);
    for (std::size_t at = find(t, n, p); at != npos; at = find(t, n, p, at + 1)) {
        if (at == 0 || t[at - 1] != name_op || n - at < needed || t[at + 4] != package_op) continue;
        for (std::size_t i = at + 5; i <= at + 11 && i < n; ++i)
            if (t[i] >= 0x20) return t[i];
    }
    return 0;
}

table_verdict analyse_table(const std::uint8_t* t, std::size_t n) {
    if (t == nullptr || n < header_size) return no_hit;

    if (contains(t, n, bytes_of(debug_port_region))) return qemu("QEMU's debug port region");
    if (contains(t, n, text_of("DRAC")) && contains(t, n, text_of("PNP0C01"))) return qemu("DRAC beside PNP0C01");
    if (contains(t, n, text_of("SMI resources"))) return qemu("\"SMI resources\"");
    if (contains(t, n, text_of("SMI interface"))) return qemu("\"SMI interface\"");
    if (container_with_sm_uid(t, n)) return qemu("PNP0A06 with an SM _UID");
    if (contains(t, n, text_of("CPU Hotplug resources"))) return qemu("\"CPU Hotplug resources\"");
    if (contains(t, n, text_of("PCI Hotplug resources"))) return qemu("\"PCI Hotplug resources\"");
    const std::uint8_t prtp = package_signature(t, n, "PRTP");
    if (prtp != 0 && prtp == package_signature(t, n, "PRTA")) return qemu("PRTP and PRTA packages alike");
    if (contains(t, n, text_of("HPET")) && contains(t, n, bytes_of(qemu_hpet_signature))) return qemu("QEMU's HPET");
    if (contains(t, n, text_of("LNKE")) && contains(t, n, text_of("LNKH")) && contains(t, n, text_of("GSIE")) &&
        contains(t, n, text_of("GSIH")))
        return qemu("LNKE, LNKH, GSIE and GSIH");
    if ((contains(t, n, text_of("GPER")) || contains(t, n, text_of("PHPR"))) && contains(t, n, text_of("PNP0A06")))
        return qemu("GPER or PHPR beside PNP0A06");
    if (contains(t, n, text_of("D0FA")) && contains(t, n, bytes_of(adr_1f0002)))
        return hit_without_brand("D0FA at 1F0002");

    for (const vendor_string& v : vendor_strings) {
        const pattern p{reinterpret_cast<const std::uint8_t*>(v.text), std::strlen(v.text)};
        if (contains(t, n, p)) return {true, v.brand, v.text};
    }

    if (oem_sevens(t)) return {true, brand_enum::VMWARE_HARD, "an OEM id of sevens"};
    if (has_signature(t, "FACP"))
        return placeholder_fadt(t, n) ? hit_without_brand("placeholder C2/C3 latencies") : no_hit;
    if (has_signature(t, "DMAR")) return qemu_dmar(t, n) ? qemu("QEMU's IOMMU scopes") : no_hit;
    if (has_signature(t, "APIC")) return qemu_madt(t, n) ? qemu("QEMU's interrupt overrides") : no_hit;
    return no_hit;
}

}  // namespace VM::acpi
