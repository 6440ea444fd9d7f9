#include "support/crc32c.hpp"

#include <cpuid.h>
#include <nmmintrin.h>

#include <array>
#include <cstring>

namespace VM::util::hash {
namespace {

using table_t = std::array<std::uint32_t, 256>;

table_t build_table() {
    table_t t{};
    for (std::uint32_t i = 0; i < 256; ++i) t[i] = crc32c_byte_step(0, static_cast<unsigned char>(i));
    return t;
}

// The crc32 instruction is compiled for SSE4.2 here alone, and only ever
// reached after has_sse42() said yes.
__attribute__((target("sse4.2"))) std::uint32_t hw_byte(std::uint32_t crc, unsigned char byte) {
    return _mm_crc32_u8(crc, byte);
}

}  // namespace

// Asks the real processor, never a scripted machine: the answer decides which
// instructions this process executes.
bool has_sse42() {
    static const bool supported = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        return (c & bit_SSE4_2) != 0;
    }();
    return supported;
}

__attribute__((target("sse4.2"))) std::uint32_t crc32c_hw(std::uint32_t crc, const void* data, std::size_t len) {
    // A null buffer leaves the register as it is, as on the software path.
    if (data == nullptr) return crc;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t reg = crc;
    for (; len >= 8; len -= 8, p += 8) {
        // Prefetching never faults, so reading ahead past the end is harmless.
        __builtin_prefetch(p + 64);
        std::uint64_t word;
        std::memcpy(&word, p, 8);  // little-endian, any alignment
        reg = _mm_crc32_u64(reg, word);
    }
    auto c = static_cast<std::uint32_t>(reg);
    for (; len > 0; --len, ++p) c = _mm_crc32_u8(c, *p);
    return c;
}

std::uint32_t crc32c_sw(std::uint32_t crc, const void* data, std::size_t len) {
    if (data == nullptr || len == 0) return crc;
    static const table_t instance = build_table();
    const auto* p = static_cast<const unsigned char*>(data);
    auto step = [&](std::uint32_t c, unsigned char b) { return instance[(c ^ b) & 0xFFu] ^ (c >> 8); };
    for (; len >= 4; len -= 4, p += 4) {
        crc = step(crc, p[0]);
        crc = step(crc, p[1]);
        crc = step(crc, p[2]);
        crc = step(crc, p[3]);
    }
    for (; len > 0; --len, ++p) crc = step(crc, *p);
    return crc;
}

std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t len) {
    return has_sse42() ? crc32c_hw(crc, data, len) : crc32c_sw(crc, data, len);
}

std::uint32_t crc32c_byte(std::uint32_t crc, char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return has_sse42() ? hw_byte(crc, byte) : crc32c_byte_step(crc, byte);
}

}  // namespace VM::util::hash
