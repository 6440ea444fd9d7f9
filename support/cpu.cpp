#include "support/cpu.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include "support/text.hpp"

namespace VM::cpu {
namespace {

memo::processor& kept() { return sys::current().processor(); }

// Writes a register's four bytes in memory (little-endian) order.
void put_register(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

bool work_out_support(std::uint32_t leaf) {
    std::uint32_t range_leaf;
    if (leaf <= 0x3FFFFFFFu) {
        range_leaf = 0x00000000u;
    } else if (leaf <= 0x7FFFFFFFu) {
        range_leaf = 0x40000000u;
    } else if (leaf <= 0xBFFFFFFFu) {
        range_leaf = 0x80000000u;
    } else {
        return false;  // no range of leaves is defined up there
    }
    return cpuid(range_leaf).eax >= leaf;
}

}  // namespace

// Keeps the brand text: a null text as "", at most 127 bytes of a longer one.
void store_brand(memo::processor& m, const char* text) {
    if (text == nullptr) {
        m.brand[0] = '\0';
    } else {
        // strnlen reads no further than the first NUL, so a short text is
        // never read past its end; 128 (no NUL in the window) keeps 127.
        std::size_t len = ::strnlen(text, sizeof m.brand);
        if (len >= sizeof m.brand) len = sizeof m.brand - 1;
        std::memmove(m.brand, text, len);
        m.brand[len] = '\0';
    }
    m.brand_cached = true;
}

cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf) { return sys::cpuid(leaf, subleaf); }

// Only ECX of leaf 0, the last four characters of the vendor identification,
// is compared: "GenuineIntel" / "GenuineIotel" and "AuthenticAMD" / "AMDisbetter!".
bool is_intel() { return (cpuid(0).ecx & ~1u) == 0x6C65746Eu; }  // "ntel" or "otel"

bool is_amd() {
    const std::uint32_t ecx = cpuid(0).ecx;
    return ecx == 0x444D4163u || ecx == 0x21726574u;  // "cAMD" or "ter!"
}

bool is_leaf_supported(std::uint32_t leaf) {
    memo::processor& m = kept();
    for (std::size_t i = 0; i < m.leaf_count; ++i) {
        if (m.leaves[i].has_value && m.leaves[i].leaf == leaf) return m.leaves[i].supported;
    }

    const bool supported = work_out_support(leaf);

    // The scan above found no entry for this leaf, so it is a new one: fill
    // the table from slot 0, then overwrite the oldest entries in turn.
    if (m.leaf_count < m.leaves.size()) {
        m.leaves[m.leaf_count++] = {leaf, supported, true};
    } else {
        m.leaves[m.next_leaf] = {leaf, supported, true};
        m.next_leaf = (m.next_leaf + 1) % m.leaves.size();
    }
    return supported;
}

const char* cpu_manufacturer(std::uint32_t leaf) {
    memo::processor& m = kept();
    const char** remembered;
    char* buffer;
    if (leaf == 0x40000000u) {
        remembered = &m.vendor_40000000;
        buffer = m.vendor_buffers[0];
    } else if (leaf == 0x40000100u) {
        remembered = &m.vendor_40000100;
        buffer = m.vendor_buffers[1];
    } else {
        return "";
    }
    if (*remembered != nullptr) return *remembered;

    const cpuid_result r = cpuid(leaf);
    if (r.ebx == 0 && r.ecx == 0 && r.edx == 0) {
        *remembered = "";
    } else {
        put_register(buffer, r.ebx);
        put_register(buffer + 4, r.ecx);
        put_register(buffer + 8, r.edx);
        buffer[12] = '\0';
        *remembered = buffer;
    }
    return *remembered;
}

const char* get_brand() {
    memo::processor& m = kept();
    if (m.brand_cached) return m.brand;
    // Not remembered: the next call asks again (from the leaf cache).
    if (!is_leaf_supported(0x80000004u)) return "Unknown";

    for (std::uint32_t i = 0; i < 3; ++i) {
        const cpuid_result r = cpuid(0x80000002u + i);
        char* out = m.brand_buffer + 16 * i;
        put_register(out, r.eax);
        put_register(out + 4, r.ebx);
        put_register(out + 8, r.ecx);
        put_register(out + 12, r.edx);
    }
    m.brand_buffer[48] = '\0';

    // Processors pad the brand string on the left; the system uses it without
    // that padding. Padding on the right and inner runs of spaces stay.
    const char* text = m.brand_buffer;
    while (text::is_space(*text)) ++text;
    store_brand(m, text);
    return m.brand;
}

}  // namespace VM::cpu

namespace VM::util {
namespace {

bool work_out_on_arm() {
    if (!cpu::is_leaf_supported(0x40000000u)) return false;
    const char* vendor = cpu::cpu_manufacturer(0x40000000u);
    // Both names are exactly 12 characters, so equality also fixes the length.
    return std::strcmp(vendor, "VirtualApple") == 0 || std::strcmp(vendor, "PowerVM Lx86") == 0;
}

}  // namespace

// Worked out once under the lock; afterwards a plain atomic read.
bool is_x86_process_on_arm() {
    memo::processor& m = sys::current().processor();
    int state = m.on_arm.load(std::memory_order_acquire);
    if (state == 0) {
        std::lock_guard<std::mutex> guard(m.on_arm_lock);
        state = m.on_arm.load(std::memory_order_relaxed);
        if (state == 0) {
            state = work_out_on_arm() ? 2 : 1;
            m.on_arm.store(state, std::memory_order_release);
        }
    }
    return state == 2;
}

}  // namespace VM::util
