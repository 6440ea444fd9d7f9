// Argument handling, the technique table in use, and the scoring run with
// its per-technique cache.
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

const technique_table_t no_techniques{};
const technique_table_t* handed_table = &no_techniques;  // by use_techniques
const technique_table_t* active_table = &no_techniques;  // the same, or a test's

// Techniques of other operating systems: never probed, never detected.
constexpr std::array<bool, flag_count> make_other_os() {
    std::array<bool, flag_count> other{};
#define TECHNIQUE(number, NAME, points, probe, privileges, group)
#define OTHER_OS(number, NAME) other[number] = true;
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
    return other;
}
constexpr std::array<bool, flag_count> other_os = make_other_os();

const flagset& get_techniques_mask() {
    static const flagset mask = [] {
        flagset f;
        for (enum_flags t : registry::techniques) f.set(t);
        return f;
    }();
    return mask;
}

// Every technique and DEFAULT, less the default-disabled techniques.
const flagset& generate_default() {
    static const flagset default_flags = [] {
        flagset f = get_techniques_mask();
        f.set(DEFAULT);
        for (enum_flags d : disabled_techniques)
            if (d < flag_count) f.reset(d);
        return f;
    }();
    return default_flags;
}

flagset generate_all() {
    flagset f = generate_default();
    for (enum_flags d : disabled_techniques)
        if (d < flag_count) f.set(d);
    return f;
}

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

void use_techniques(const technique_table_t& table) {
    // Every environment that loads the module hands the same table; one may
    // do it while another computes.
    std::lock_guard<std::mutex> hold(computation_lock());
    if (active_table == handed_table) active_table = &table;
    handed_table = &table;
}

const technique_table_t& techniques() { return *active_table; }

flagset arg_handler_list(const enum_flags* flags, std::size_t count) {
    flagset set;
    for (std::size_t i = 0; i < count; ++i) set.set(flags[i]);  // std::out_of_range past the last flag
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

std::uint16_t threshold(const flagset& flags) {
    return flags.test(HIGH_THRESHOLD) ? high_threshold : default_threshold;
}

std::uint16_t run_all(const flagset& flags, bool shortcut) {
    for (std::size_t b = 0; b < brand_count; ++b) brand_scoreboard[b] = {static_cast<brand_enum>(b), 0};
    const std::uint16_t limit = threshold(flags);
    std::uint16_t score = 0;
    for (const enum_flags n : registry::techniques) {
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

// The techniques of a flag set that answered true, in ascending order. Run
// after a full scoring run, it only reads the cache; a technique that ought
// to have a probe and has none is a faulty table.
std::vector<enum_flags> detected_in(const flagset& flags) {
    std::vector<enum_flags> found;
    for (const enum_flags n : registry::techniques) {
        if (!flags.test(n)) continue;
        memo::cache_entry& e = memo::cache_table[n];
        if (other_os[n]) {
            e = {false, 0, true, brand_enum::UNKNOWN};
            continue;
        }
        bool result;
        if (e.has_value) {
            result = e.result;
        } else {
            if (!(*active_table)[n].probe)
                check_failed("Flag is not known or not implemented",
                             "static std::vector<enum_flags> VM::detected_enums(const flagset &)", __FILE__,
                             __LINE__);
            result = run_fresh(n);
        }
        if (result) found.push_back(n);
    }
    return found;
}

std::mutex& computation_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace core

namespace testing {

void use_technique_table(const core::technique_table_t* table) {
    core::active_table = table ? table : core::handed_table;
}

void reset_engine() {
    memo::cache_table.fill({});
    for (std::size_t b = 0; b < brand_count; ++b) core::brand_scoreboard[b] = {static_cast<brand_enum>(b), 0};
    core::last_detected_brand = brand_enum::UNKNOWN;
    memo::last = {};
}

}  // namespace testing

}  // namespace VM
