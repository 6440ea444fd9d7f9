// Argument handling, the scoring run with its per-technique cache, and the
// queries built directly on it: verdict, percentage, detected techniques.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/memo.hpp"
#include "engine/testing.hpp"
#include "engine/vm.hpp"

namespace VM {

namespace memo {
std::array<cache_entry, flag_count> cache_table{};
}

namespace core {

namespace {

const technique_table_t* active_table = &technique_table;

// Flags 0..81 less the default-disabled techniques.
const flagset& generate_default() {
    static const flagset default_flags = [] {
        flagset f;
        f.set();
        for (enum_flags d : disabled_techniques)
            if (d < flag_count) f.reset(d);
        for (std::size_t n = ALL; n < flag_count; ++n) f.reset(n);  // 82..87
        return f;
    }();
    return default_flags;
}

const flagset& get_techniques_mask() {
    static const flagset mask = [] {
        flagset f;
        for (std::size_t n = 0; n < technique_count; ++n) f.set(n);
        return f;
    }();
    return mask;
}

flagset generate_all() {
    flagset f = generate_default();
    for (enum_flags d : disabled_techniques)
        if (d < flag_count) f.set(d);
    return f;
}

bool has_no_probe_here(std::size_t n) { return n <= TPM || (n >= MAC_MEMSIZE && n <= MAC_SYS); }

// Runs probe n for the first time and caches its answer. A probe's votes
// stand only when it answers true; a false answer undoes them.
bool run_fresh(std::size_t n) {
    const technique_entry& t = (*active_table)[n];
    last_detected_brand = brand_enum::UNKNOWN;
    const scoreboard_t before = brand_scoreboard;
    bool result = false;
    try {
        result = t.probe();
    } catch (...) {
        result = false;  // probes must not throw; if one does, it found nothing
    }
    memo::cache_entry& e = memo::cache_table[n];
    if (result) {
        e = {true, t.points, true, last_detected_brand};
    } else {
        brand_scoreboard = before;
        last_detected_brand = brand_enum::UNKNOWN;
        e = {false, 0, true, brand_enum::UNKNOWN};
    }
    return result;
}

[[noreturn]] void check_failed(const char* text, const char* function, const char* file, int line) {
    throw std::invalid_argument(std::string(text) + ", error in " + function + " at " + file + ":" +
                                std::to_string(line) +
                                ". Consult the documentation's flag handler for VM::check()");
}

}  // namespace

flagset arg_handler_list(const enum_flags* flags, std::size_t count) {
    flagset set;
    for (std::size_t i = 0; i < count; ++i) set.set(flags[i]);  // std::out_of_range past 87
    if (set.test(DEFAULT)) {
        set |= generate_default();
        set.reset(DEFAULT);
    }
    if ((set & get_techniques_mask()).none()) set |= generate_default();
    if (set.test(ALL)) {
        set |= generate_all();
        set.reset(ALL);
    }
    if (set.test(EXPERIMENTAL)) set.reset(FIRMWARE);
    set.reset(EXPERIMENTAL);
    return set;
}

std::uint16_t threshold(const flagset& flags) { return flags.test(HIGH_THRESHOLD) ? 300 : 150; }

std::uint16_t run_all(const flagset& flags, bool shortcut) {
    for (std::size_t b = 0; b < brand_count; ++b) brand_scoreboard[b] = {static_cast<brand_enum>(b), 0};
    const std::uint16_t limit = threshold(flags);
    std::uint16_t score = 0;
    for (std::size_t n = 0; n < technique_count; ++n) {
        if (!(*active_table)[n].probe || !flags.test(n)) continue;
        const memo::cache_entry& e = memo::cache_table[n];
        if (e.has_value) {
            if (e.result) {
                score = static_cast<std::uint16_t>(score + e.points);
                add_brand_point(e.brand);
            }
        } else if (run_fresh(n)) {
            score = static_cast<std::uint16_t>(score + (*active_table)[n].points);
        }
        if (shortcut && score >= limit) return score;
    }
    return score;
}

std::mutex& computation_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace core

bool verdict_of(const flagset& flags) { return core::run_all(flags, true) >= core::threshold(flags); }

std::uint8_t likelihood_of(const flagset& flags) {
    const std::uint16_t score = core::run_all(flags, true);
    if (score >= core::threshold(flags)) return 100;
    return static_cast<std::uint8_t>(std::min<std::uint16_t>(score, 99));
}

std::vector<enum_flags> detected_enums(const flagset& flags) {
    std::vector<enum_flags> found;
    for (std::size_t n = 0; n < technique_count; ++n) {
        if (!flags.test(n)) continue;
        memo::cache_entry& e = memo::cache_table[n];
        if (core::has_no_probe_here(n)) {
            e = {false, 0, true, brand_enum::UNKNOWN};
            continue;
        }
        bool result;
        if (e.has_value) {
            result = e.result;
        } else {
            if (!(*core::active_table)[n].probe)
                core::check_failed("Flag is not known or not implemented",
                                   "static std::vector<enum_flags> VM::detected_enums(const flagset &)",
                                   __FILE__, __LINE__);
            result = core::run_fresh(n);
        }
        if (result) found.push_back(static_cast<enum_flags>(n));
    }
    return found;
}

namespace testing {

void use_technique_table(const core::technique_table_t* table) {
    core::active_table = table ? table : &core::technique_table;
}

void reset_engine() {
    memo::cache_table.fill({});
    for (std::size_t b = 0; b < brand_count; ++b) core::brand_scoreboard[b] = {static_cast<brand_enum>(b), 0};
    core::last_detected_brand = brand_enum::UNKNOWN;
    memo::brand_list = {};
    memo::single_brand = {};
    memo::multi_brand = {};
    memo::conclusion = {};
}

}  // namespace testing

}  // namespace VM
