// What a machine's processor has answered, kept with the machine so that each
// question is asked of it once: which CPUID leaves it supports, the vendor
// texts of the hypervisor leaves, its brand string, whether it is a
// translation layer's, and the machine's hardware thread count. A fresh
// (scripted) machine starts with nothing kept.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace VM::memo {

struct leaf_entry {
    std::uint32_t leaf;
    bool supported;
    bool has_value;
};

struct processor {
    // Leaf support, filled from slot 0, then overwriting the oldest entry.
    std::array<leaf_entry, 128> leaves{};
    std::size_t leaf_count = 0;
    std::size_t next_leaf = 0;

    // The vendor texts of leaves 0x40000000 and 0x40000100, each read at most
    // once: null until read, then pointing at "" or at its buffer.
    const char* vendor_40000000 = nullptr;
    const char* vendor_40000100 = nullptr;
    char vendor_buffers[2][13] = {};

    // The brand string as the extended leaves give it, and as kept: without
    // its leading white space, at most 127 bytes.
    char brand_buffer[49] = {};
    char brand[128] = {};
    bool brand_cached = false;

    // Whether an x86 process runs under a translation layer: 0 not yet
    // known, 1 false, 2 true; worked out once under the lock.
    std::atomic<int> on_arm{0};
    std::mutex on_arm_lock;

    std::uint32_t thread_count = 0;  // 0: not known yet

    // Forgets every answer, as for a machine that was just made.
    void clear() {
        leaves.fill({});
        leaf_count = next_leaf = 0;
        vendor_40000000 = vendor_40000100 = nullptr;
        for (auto& b : vendor_buffers) b[0] = '\0';
        brand_buffer[0] = brand[0] = '\0';
        brand_cached = false;
        std::lock_guard<std::mutex> hold(on_arm_lock);
        on_arm.store(0);
        thread_count = 0;
    }
};

}  // namespace VM::memo
