#include "support/cpu_models.hpp"

#include <cstring>
#include <iterator>

#include "support/cpu.hpp"
#include "support/crc32c.hpp"
#include "support/machine.hpp"

namespace VM::cpu {
namespace {

constexpr bool is_letter_or_digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr char fold_case(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The key of a model word, worked out by the compiler: the words themselves
// never reach the built module.
constexpr std::uint32_t model_key(const char* word, bool fold) {
    std::uint32_t crc = 0;
    for (; *word != '\0'; ++word) {
        crc = util::hash::crc32c_byte_step(crc, static_cast<unsigned char>(fold ? fold_case(*word) : *word));
    }
    return crc;
}

static_assert(model_key("i7-8700K", false) == 0x6723ACCBu, "CRC-32C byte step");
static_assert(model_key("5950X", true) == 0x48E8C7CBu, "AMD words are lower-cased");

// A word longer than this is looked up over its first bytes only.
constexpr std::size_t max_word_bytes = 32;

const cpu_entry* lookup(std::uint32_t key, const cpu_entry* table, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].hash == key) return &table[i];
    }
    return nullptr;
}

}  // namespace

// The rows: support/cpu_models/*.inc, one MODEL(word, threads, smt) a line.
#define MODEL(word, threads, smt) cpu_entry{model_key(word, false), threads, smt},

void get_intel_core_db(const cpu_entry*& table, std::size_t& count) {
    static constexpr cpu_entry db[] = {
#include "support/cpu_models/intel_core.inc"
    };
    table = db;
    count = std::size(db);
}

void get_intel_xeon_db(const cpu_entry*& table, std::size_t& count) {
    static constexpr cpu_entry db[] = {
#include "support/cpu_models/intel_xeon.inc"
    };
    table = db;
    count = std::size(db);
}

void get_intel_ultra_db(const cpu_entry*& table, std::size_t& count) {
    static constexpr cpu_entry db[] = {
#include "support/cpu_models/intel_ultra.inc"
    };
    table = db;
    count = std::size(db);
}

#undef MODEL
#define MODEL(word, threads, smt) cpu_entry{model_key(word, true), threads, smt},

void get_amd_ryzen_db(const cpu_entry*& table, std::size_t& count) {
    static constexpr cpu_entry db[] = {
#include "support/cpu_models/amd_ryzen.inc"
    };
    table = db;
    count = std::size(db);
}

#undef MODEL

model_info get_model() {
    const char* b = get_brand();
    const bool has_digit = std::strpbrk(b, "0123456789") != nullptr;
    const bool has_dash = std::strchr(b, '-') != nullptr;

    // The character tests look anywhere in the text, not at one word.
    if (is_intel()) {
        if (std::strstr(b, "Ultra") != nullptr && has_digit) return {true, false, false, false, b};
        if (std::strchr(b, 'i') != nullptr && has_dash && has_digit) return {true, false, true, false, b};
        if (std::strpbrk(b, "DEW") != nullptr && has_dash && has_digit) return {true, true, false, false, b};
        return {false, false, false, false, nullptr};
    }
    if (is_amd() && std::strstr(b, "AMD Ryzen") != nullptr) return {true, false, false, true, b};
    return {false, false, false, false, nullptr};
}

const cpu_entry* find_model_entry(const char* brand, const cpu_entry* table, std::size_t count, bool fold) {
    if (brand == nullptr || table == nullptr) return nullptr;

    const cpu_entry* best = nullptr;
    const char* p = brand;
    while (*p != '\0') {
        if (!is_letter_or_digit(*p)) {
            ++p;
            continue;
        }
        // A word begins; it is hashed as it is scanned, without a copy.
        std::uint32_t key = 0;
        std::size_t folded = 0;
        for (;;) {
            key = util::hash::crc32c_byte(key, fold ? fold_case(*p) : *p);
            ++folded;
            ++p;
            const char next = *p;
            if (!is_letter_or_digit(next)) {
                // The word ends here, or a "-" follows: look up what we have.
                if (const cpu_entry* e = lookup(key, table, count)) best = e;
            }
            if (!is_letter_or_digit(next) && next != '-') break;
            if (folded == max_word_bytes) {
                // Too long for a model word: pass over the rest of it.
                while (*p != '\0' && *p != ' ') ++p;
                break;
            }
        }
    }
    return best;
}

std::uint32_t machine_thread_count() {
    std::uint32_t& kept = sys::current().processor().thread_count;
    if (kept == 0) kept = sys::current().hardware_threads();
    return kept;
}

}  // namespace VM::cpu
