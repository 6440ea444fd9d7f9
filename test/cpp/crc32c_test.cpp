// CRC-32C: known values, and every path (hardware words, software table,
// single bytes by instruction or by definition) agreeing with the others.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fixture_machine.hpp"
#include "support/crc32c.hpp"

namespace {

using namespace VM::util::hash;

// Compares the routines that advance a CRC register, using fixed check values and then random
// data. Registers pass in and out raw: the caller supplies the start value and does any final
// inversion, so the result of one call can start the next. The chained_steps helper builds the
// reference result one byte at a time, and the block functions must reproduce it. Calls to
// crc32c_hw sit behind has_crc_instructions(), because the instructions may not exist on the
// machine that runs the tests.
constexpr char digits[] = "123456789";

// The cast hands bytes from 0x80 up over as negative values where char is signed, so comparing
// this chain with chained_steps also tests sign handling.
std::uint32_t chained_bytes(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) crc = crc32c_byte(crc, static_cast<char>(p[i]));
    return crc;
}

// Keeps the bytes unsigned throughout, which makes it the reference for the random comparison
// below.
std::uint32_t chained_steps(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) crc = crc32c_byte_step(crc, p[i]);
    return crc;
}

// First in the file, so that it is the first to ask in a fresh process. The
// answer decides which instructions run, so a scripted processor must not
// sway it either way.
TEST(Crc32c, InstructionAnswerIsTheRealProcessorsNotTheScriptedOne) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_NE(__get_cpuid(1, &a, &b, &c, &d), 0);
    const bool real = (c & bit_SSE4_2) != 0;
#elif defined(__aarch64__)
    const bool real = (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#else
    const bool real = false;
#endif
    corvit_test::fixture_machine m;
    m.leaf(0, {1, 0, 0, 0});
    m.leaf(1, {0, 0, real ? 0u : 1u << 20, 0});  // SSE4.2, claimed the other way
    m.install();
    EXPECT_EQ(has_crc_instructions(), real);
    EXPECT_EQ(crc32c(0xFFFFFFFFu, "123456789", 9), 0x1CF96D7Cu);
    // An empty log shows that the answer did not come from the scripted CPUID leaves, even if both
    // happened to agree.
    EXPECT_TRUE(m.cpuid_log.empty());
    // The skip comes last so that the checks above still run on a processor without the
    // instructions.
    if (!real) GTEST_SKIP() << "this processor has no CRC-32C instructions: the hardware path is not exercised";
}

TEST(Crc32c, CheckValueOfTheNineDigits) {
    EXPECT_EQ(crc32c(0xFFFFFFFFu, digits, 9), 0x1CF96D7Cu);
    // Inverting the register gives the published form of the checksum: ~0x1CF96D7C is 0xE3069283.
    EXPECT_EQ(~crc32c(0xFFFFFFFFu, digits, 9), 0xE3069283u);
    EXPECT_EQ(crc32c_sw(0xFFFFFFFFu, digits, 9), 0x1CF96D7Cu);
    const auto* p = reinterpret_cast<const unsigned char*>(digits);
    EXPECT_EQ(chained_bytes(0xFFFFFFFFu, p, 9), 0x1CF96D7Cu);
    EXPECT_EQ(chained_steps(0xFFFFFFFFu, p, 9), 0x1CF96D7Cu);
    if (has_crc_instructions()) {
        EXPECT_EQ(crc32c_hw(0xFFFFFFFFu, digits, 9), 0x1CF96D7Cu);
    }
}

TEST(Crc32c, AbcChainedFromZero) {
    std::uint32_t c = 0;
    for (char ch : {'a', 'b', 'c'}) c = crc32c_byte(c, ch);
    EXPECT_EQ(c, 0x562F9CCDu);
    EXPECT_EQ(crc32c_byte_step(crc32c_byte_step(crc32c_byte_step(0, 'a'), 'b'), 'c'), 0x562F9CCDu);
    EXPECT_EQ(crc32c(0, "abc", 3), 0x562F9CCDu);
}

// The step is constexpr so that model tables can hold hashes of literal words.
static_assert(crc32c_byte_step(crc32c_byte_step(crc32c_byte_step(0, 'a'), 'b'), 'c') == 0x562F9CCDu);
// 128 sets just bit 7. Seven shifts bring it down to bit 0, and the eighth shifts it out and
// leaves the polynomial alone in the register.
static_assert(crc32c_byte_step(0, 128) == crc32c_polynomial);

TEST(Crc32c, NegativeCharIsFoldedAsItsUnsignedByte) {
    const char ch = static_cast<char>(0xE9);
    // As a signed char 0xE9 is -23. Widened with its sign it would become 0xFFFFFFE9 and disturb
    // the upper 24 bits of the register.
    EXPECT_EQ(crc32c_byte(0, ch), crc32c_byte_step(0, 0xE9));
    EXPECT_EQ(crc32c_byte(0x12345678u, ch), crc32c_byte_step(0x12345678u, 0xE9));
    EXPECT_EQ(crc32c_byte(0, ch), crc32c(0, &ch, 1));
    EXPECT_EQ(crc32c_byte(0, static_cast<char>(0xFF)), crc32c_sw(0, "\xFF", 1));
}

// A null pointer counts as empty input even with length 5 in the software and hardware routines.
// The dispatching crc32c is checked with null at length 0 alone.
TEST(Crc32c, EmptyAndNullInputsLeaveTheRegister) {
    for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        EXPECT_EQ(crc32c(start, digits, 0), start);
        EXPECT_EQ(crc32c_sw(start, digits, 0), start);
        EXPECT_EQ(crc32c(start, nullptr, 0), start);
        EXPECT_EQ(crc32c_sw(start, nullptr, 5), start);
        if (has_crc_instructions()) {
            EXPECT_EQ(crc32c_hw(start, digits, 0), start);
            EXPECT_EQ(crc32c_hw(start, nullptr, 5), start);
        }
    }
}

TEST(Crc32c, AllPathsAgreeOverManyLengthsAndOffsets) {
    std::mt19937 rng(20240611u);
    // The 16 spare bytes keep the longest case inside the buffer: offset 7 plus 4096 bytes ends at
    // 4103 of 4112.
    std::vector<unsigned char> data(4096 + 16);
    for (auto& b : data) b = static_cast<unsigned char>(rng());

    std::vector<std::size_t> lengths;
    // Lengths 0 to 130 run through each remainder modulo 8 many times, so both the word loop and
    // the leftover bytes get exercised.
    for (std::size_t n = 0; n <= 130; ++n) lengths.push_back(n);
    for (std::size_t n : {255u, 256u, 257u, 1000u, 4095u, 4096u}) lengths.push_back(n);

    for (std::size_t offset : {0u, 1u, 3u, 7u}) {  // unaligned starts for the 8-byte words
        for (std::size_t n : lengths) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << n);
            const unsigned char* p = data.data() + offset;
            // The generator has a fixed seed, so these start values repeat from run to run and a
            // failing offset and length can be reproduced.
            const std::uint32_t start = static_cast<std::uint32_t>(rng());
            const std::uint32_t expected = chained_steps(start, p, n);
            EXPECT_EQ(crc32c_sw(start, p, n), expected);
            EXPECT_EQ(crc32c(start, p, n), expected);
            EXPECT_EQ(chained_bytes(start, p, n), expected);
            if (has_crc_instructions()) {
                EXPECT_EQ(crc32c_hw(start, p, n), expected);
            }
        }
    }
}

TEST(Crc32c, SplittingTheInputChainsTheRegister) {
    std::vector<unsigned char> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    const std::uint32_t whole = crc32c(0xFFFFFFFFu, data.data(), data.size());
    // Cuts at 7, 8 and 9 fall around a word boundary, and 999 leaves a single byte for the second
    // call. The register goes across without inversion.
    for (std::size_t cut : {1u, 7u, 8u, 9u, 500u, 999u}) {
        const std::uint32_t first = crc32c(0xFFFFFFFFu, data.data(), cut);
        EXPECT_EQ(crc32c(first, data.data() + cut, data.size() - cut), whole) << cut;
    }
}

}  // namespace
