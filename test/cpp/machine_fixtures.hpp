// Builders of what machines hold, shared by the probes' tests: ACPI tables,
// a file with a chosen CRC-32C, the MSR device, an AMD processor with SEV.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "support/crc32c.hpp"
#include "techniques/acpi_analysis.hpp"

namespace corvit_test {

using bytes = std::vector<std::uint8_t>;

inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

inline bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void put16(bytes& t, std::size_t at, std::uint16_t v) {
    t[at] = static_cast<std::uint8_t>(v);
    t[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(bytes& t, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) t[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// A 36-byte header with neutral identities, the body after it, and the
// length field telling the truth.
inline bytes table(const char* sig, const bytes& body, const char (&oem_id)[7] = "CORVIT",
                   const char (&oem_table_id)[9] = "TESTTABL") {
    bytes t(VM::acpi::header_size + body.size(), 0);
    std::copy(body.begin(), body.end(), t.begin() + VM::acpi::header_size);
    std::memcpy(&t[0], sig, 4);
    t[8] = 2;  // revision
    std::memcpy(&t[10], oem_id, 6);
    std::memcpy(&t[16], oem_table_id, 8);
    put32(t, 24, 1);
    std::memcpy(&t[28], "CRVT", 4);
    put32(t, 32, 1);
    put32(t, 4, static_cast<std::uint32_t>(t.size()));
    return t;
}

inline std::string as_string(const bytes& b) { return std::string(b.begin(), b.end()); }

// Appends four bytes to `prefix` so that the standard CRC-32C of the whole
// is `target`. CRC-32C is linear: running 32 zero-input register steps
// backwards from the wanted final register gives the register value that
// the four bytes must turn the prefix's register into.
inline std::string with_crc(std::string prefix, std::uint32_t target) {
    std::uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char c : prefix) reg = VM::util::hash::crc32c_byte_step(reg, c);
    std::uint32_t want = ~target;
    for (int i = 0; i < 32; ++i)
        want = (want & 0x80000000u) ? ((want ^ VM::util::hash::crc32c_polynomial) << 1) | 1u : want << 1;
    const std::uint32_t word = want ^ reg;
    for (int i = 0; i < 4; ++i) prefix.push_back(static_cast<char>(word >> (8 * i)));
    return prefix;
}

constexpr off_t sev_status = 0xC0010131;

// The MSR device as a sparse file: the SEV status register at its offset.
inline void script_msr(fixture_machine& f, std::uint64_t status, off_t at = sev_status) {
    f.file("/dev/cpu/0/msr", "");
    const int fd = ::open(f.real_path("/dev/cpu/0/msr").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    unsigned char raw[8];
    for (int i = 0; i < 8; ++i) raw[i] = static_cast<unsigned char>(status >> (8 * i));
    ASSERT_EQ(::pwrite(fd, raw, sizeof raw, at), 8);
    ::close(fd);
}

inline void script_sev_processor(fixture_machine& f, std::uint32_t sev_eax = 0x1u << 1) {
    script_processor(f, "AuthenticAMD", "AMD EPYC 7763 64-Core Processor", 0x80000021u);
    f.leaf(0x8000001Fu, {sev_eax, 0, 0, 0});
}

}  // namespace corvit_test
