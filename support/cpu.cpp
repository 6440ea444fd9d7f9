#include "support/cpu.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include "support/text.hpp"

namespace VM::memo {

namespace leaf_cache {
std::array<leaf_entry, 128> table{};
std::size_t count = 0;
std::size_t next_index = 0;
}  // namespace leaf_cache

namespace cpu_brand {
char brand_cache[128] = {};
bool cached = false;

void store(const char* text) {
    if (text == nullptr) {
        brand_cache[0] = '\0';
    } else {
        // strnlen reads no further than the first NUL, so a short text is
        // never read past its end; 128 (no NUL in the window) keeps 127.
        std::size_t len = ::strnlen(text, sizeof brand_cache);
        if (len >= sizeof brand_cache) len = sizeof brand_cache - 1;
        std::memmove(brand_cache, text, len);
        brand_cache[len] = '\0';
    }
    cached = true;
}
}  // namespace cpu_brand

}  // namespace VM::memo

namespace VM::cpu {
namespace {

// The two hypervisor vendor texts, each read from the processor at most once.
const char* leaf_40000000 = nullptr;
const char* leaf_40000100 = nullptr;
char buffers[2][13] = {};

// The brand string as the extended leaves give it, plus a terminating NUL.
char brand_buffer[49] = {};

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

cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf) { return sys::cpuid(leaf, subleaf); }

// Only ECX of leaf 0, the last four characters of the vendor identification,
// is compared: "GenuineIntel" / "GenuineIotel" and "AuthenticAMD" / "AMDisbetter!".
bool is_intel() { return (cpuid(0).ecx & ~1u) == 0x6C65746Eu; }  // "ntel" or "otel"

bool is_amd() {
    const std::uint32_t ecx = cpuid(0).ecx;
    return ecx == 0x444D4163u || ecx == 0x21726574u;  // "cAMD" or "ter!"
}

bool is_leaf_supported(std::uint32_t leaf) {
    using namespace memo::leaf_cache;
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].has_value && table[i].leaf == leaf) return table[i].supported;
    }

    const bool supported = work_out_support(leaf);

    // The scan above found no entry for this leaf, so it is a new one: fill
    // the table from slot 0, then overwrite the oldest entries in turn.
    if (count < table.size()) {
        table[count++] = {leaf, supported, true};
    } else {
        table[next_index] = {leaf, supported, true};
        next_index = (next_index + 1) % table.size();
    }
    return supported;
}

const char* cpu_manufacturer(std::uint32_t leaf) {
    const char** remembered;
    char* buffer;
    if (leaf == 0x40000000u) {
        remembered = &leaf_40000000;
        buffer = buffers[0];
    } else if (leaf == 0x40000100u) {
        remembered = &leaf_40000100;
        buffer = buffers[1];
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
    if (memo::cpu_brand::cached) return memo::cpu_brand::brand_cache;
    // Not remembered: the next call asks again (from the leaf cache).
    if (!is_leaf_supported(0x80000004u)) return "Unknown";

    for (std::uint32_t i = 0; i < 3; ++i) {
        const cpuid_result r = cpuid(0x80000002u + i);
        char* out = brand_buffer + 16 * i;
        put_register(out, r.eax);
        put_register(out + 4, r.ebx);
        put_register(out + 8, r.ecx);
        put_register(out + 12, r.edx);
    }
    brand_buffer[48] = '\0';

    // Processors pad the brand string on the left; the system uses it without
    // that padding. Padding on the right and inner runs of spaces stay.
    const char* text = brand_buffer;
    while (text::is_space(*text)) ++text;
    memo::cpu_brand::store(text);
    return memo::cpu_brand::brand_cache;
}

}  // namespace VM::cpu

namespace VM::util {
namespace {

// 0: not yet known, 1: false, 2: true. Worked out once under the lock;
// afterwards a plain atomic read. The tests' reset clears it to 0.
std::atomic<int> on_arm_state{0};
std::mutex on_arm_lock;

bool work_out_on_arm() {
    if (!cpu::is_leaf_supported(0x40000000u)) return false;
    const char* vendor = cpu::cpu_manufacturer(0x40000000u);
    // Both names are exactly 12 characters, so equality also fixes the length.
    return std::strcmp(vendor, "VirtualApple") == 0 || std::strcmp(vendor, "PowerVM Lx86") == 0;
}

}  // namespace

bool is_x86_process_on_arm() {
    int state = on_arm_state.load(std::memory_order_acquire);
    if (state == 0) {
        std::lock_guard<std::mutex> guard(on_arm_lock);
        state = on_arm_state.load(std::memory_order_relaxed);
        if (state == 0) {
            state = work_out_on_arm() ? 2 : 1;
            on_arm_state.store(state, std::memory_order_release);
        }
    }
    return state == 2;
}

}  // namespace VM::util

namespace VM::memo {

void reset_processor_caches() {
    leaf_cache::table.fill(leaf_entry{0, false, false});
    leaf_cache::count = 0;
    leaf_cache::next_index = 0;

    cpu::leaf_40000000 = nullptr;
    cpu::leaf_40000100 = nullptr;
    std::memset(cpu::buffers, 0, sizeof cpu::buffers);

    std::memset(cpu::brand_buffer, 0, sizeof cpu::brand_buffer);
    std::memset(cpu_brand::brand_cache, 0, sizeof cpu_brand::brand_cache);
    cpu_brand::cached = false;

    std::lock_guard<std::mutex> guard(util::on_arm_lock);
    util::on_arm_state.store(0, std::memory_order_release);
}

}  // namespace VM::memo
