#include "support/crc32c.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <nmmintrin.h>
#define CORVIT_CRC_X86 1
#elif defined(__aarch64__)
#include <arm_acle.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define CORVIT_CRC_ARM64 1
#endif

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

// The instructions are compiled for their extension in these functions
// alone, and only ever reached after has_crc_instructions() said yes.
#if defined(CORVIT_CRC_X86)
#define CRC_TARGET __attribute__((target("sse4.2")))
CRC_TARGET inline std::uint32_t step_byte(std::uint32_t crc, unsigned char byte) { return _mm_crc32_u8(crc, byte); }
CRC_TARGET inline std::uint32_t step_word(std::uint32_t crc, std::uint64_t word) {
    return static_cast<std::uint32_t>(_mm_crc32_u64(crc, word));
}
#elif defined(CORVIT_CRC_ARM64)
#define CRC_TARGET __attribute__((target("+crc")))
CRC_TARGET inline std::uint32_t step_byte(std::uint32_t crc, unsigned char byte) { return __crc32cb(crc, byte); }
CRC_TARGET inline std::uint32_t step_word(std::uint32_t crc, std::uint64_t word) { return __crc32cd(crc, word); }
#else
// No instructions: has_crc_instructions() is false, so these never run.
#define CRC_TARGET
inline std::uint32_t step_byte(std::uint32_t crc, unsigned char byte) { return crc32c_byte_step(crc, byte); }
inline std::uint32_t step_word(std::uint32_t crc, std::uint64_t word) {
    for (int i = 0; i < 8; ++i) crc = crc32c_byte_step(crc, static_cast<unsigned char>(word >> (8 * i)));
    return crc;
}
#endif

}  // namespace

// Asks the real processor (CPUID on x86, the kernel's hardware capabilities
// on arm64), never a scripted machine: the answer decides which instructions
// this process executes.
bool has_crc_instructions() {
    static const bool supported = [] {
#if defined(CORVIT_CRC_X86)
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        return (c & bit_SSE4_2) != 0;
#elif defined(CORVIT_CRC_ARM64)
        return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#else
        return false;
#endif
    }();
    return supported;
}

CRC_TARGET std::uint32_t crc32c_hw(std::uint32_t crc, const void* data, std::size_t len) {
    // A null buffer leaves the register as it is, as on the software path.
    if (data == nullptr) return crc;
    const auto* p = static_cast<const unsigned char*>(data);
    for (; len >= 8; len -= 8, p += 8) {
        // Prefetching never faults, so reading ahead past the end is harmless.
        __builtin_prefetch(p + 64);
        std::uint64_t word;
        std::memcpy(&word, p, 8);  // little-endian, any alignment
        crc = step_word(crc, word);
    }
    for (; len > 0; --len, ++p) crc = step_byte(crc, *p);
    return crc;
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
    return has_crc_instructions() ? crc32c_hw(crc, data, len) : crc32c_sw(crc, data, len);
}

std::uint32_t crc32c_byte(std::uint32_t crc, char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return has_crc_instructions() ? step_byte(crc, byte) : crc32c_byte_step(crc, byte);
}

}  // namespace VM::util::hash
