// The hypervisor vendor check behind the "VMID" technique.
#pragma once

#include <cstdint>

namespace VM::cpu {

// Matches the vendor text of hypervisor leaf 0x40000000 or 0x40000100 against
// the known hypervisors and credits the one it names.
bool vmid_template(std::uint32_t leaf);

}  // namespace VM::cpu
