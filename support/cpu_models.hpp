// Processor models and their hardware thread counts, and the machine's own
// count to compare them with. The tables hold CRC-32C hashes of the model
// words of brand strings (start 0, no inversion; AMD words lower-cased), so a
// lookup hashes the words of a brand text and compares numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VM::cpu {

struct cpu_entry {
    std::uint32_t hash;
    std::uint32_t threads;
    bool smt;  // some cores run two hardware threads
};

// Each gives its table and the number of rows.
void get_intel_core_db(const cpu_entry*& table, std::size_t& count);
void get_intel_xeon_db(const cpu_entry*& table, std::size_t& count);
void get_intel_ultra_db(const cpu_entry*& table, std::size_t& count);
void get_amd_ryzen_db(const cpu_entry*& table, std::size_t& count);

struct model_info {
    bool found;
    bool is_xeon;
    bool is_i_series;
    bool is_ryzen;
    const char* text;  // the classified brand text; null when not found
};

// Classifies the brand string of this processor (Core Ultra, Core i-series,
// Xeon or Ryzen).
model_info get_model();

// The row whose key is the hash of a word of `brand`; the last word that
// matches wins. Words are runs of letters, digits and "-" that begin with a
// letter or digit; each is looked up at its end and before every "-" in it,
// over at most its first 32 bytes. `fold` lower-cases ASCII capitals first.
const cpu_entry* find_model_entry(const char* brand, const cpu_entry* table, std::size_t count, bool fold);

// The machine's hardware thread count, asked of the system until it gives a
// non-zero answer and then remembered; 0 when it cannot be determined.
std::uint32_t machine_thread_count();

}  // namespace VM::cpu
