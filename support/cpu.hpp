// CPUID access and the processor's identity: which leaves it supports, the
// vendor class, the hypervisor vendor texts and the brand string. The
// instruction itself is reached only through VM::sys::cpuid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/machine.hpp"

namespace VM::cpu {

using sys::cpuid_result;

// Leaves that are not indexed by subleaf get 0xFF, as the processor ignores it.
cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0xFF);

bool is_intel();
bool is_amd();
bool is_leaf_supported(std::uint32_t leaf);
// The vendor text of hypervisor leaf 0x40000000 or 0x40000100; "" otherwise.
const char* cpu_manufacturer(std::uint32_t leaf);
// The brand string without leading white space, or "Unknown".
const char* get_brand();

// Keeps a brand text in the machine's memo: a null text as "", at most 127
// bytes of a longer one.
void store_brand(memo::processor& m, const char* text);

}  // namespace VM::cpu

namespace VM::util {

// True when this x86 process runs under a translation layer on another
// architecture (hypervisor vendor "VirtualApple" or "PowerVM Lx86").
bool is_x86_process_on_arm();

}  // namespace VM::util
