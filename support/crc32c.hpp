// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78): the bare register
// update, neither the start value nor the result inverted. Pass 0xFFFFFFFF and
// invert the result for the standard checksum; pass 0 for a plain hash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VM::util::hash {

constexpr std::uint32_t crc32c_polynomial = 0x82F63B78u;

// One byte folded into the register by eight reflected shift steps. Usable at
// compile time, so tables can hold hashes of words written out in the source.
constexpr std::uint32_t crc32c_byte_step(std::uint32_t crc, unsigned char byte) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 1u) ? (crc >> 1) ^ crc32c_polynomial : crc >> 1;
    return crc;
}

// Whether this processor has CRC-32C instructions: SSE4.2's crc32 on x86,
// the CRC32 extension of ARMv8 on arm64 (asked once).
bool has_crc_instructions();

std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t len);
std::uint32_t crc32c_sw(std::uint32_t crc, const void* data, std::size_t len);
// The instructions' path itself; only to be called when has_crc_instructions() is true.
std::uint32_t crc32c_hw(std::uint32_t crc, const void* data, std::size_t len);
std::uint32_t crc32c_byte(std::uint32_t crc, char ch);

}  // namespace VM::util::hash
