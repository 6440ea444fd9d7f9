// The detection engine's public face: flags, brands, the technique table it
// is handed, and the one computation that makes an answer (the design is
// described in engine/README.md). The engine knows no probe and no Node: the
// techniques and brands it knows come from registry/, and the probes that
// look at the machine are handed to it as a table.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace VM {

// Technique numbers come from registry/techniques.def; 81 to 87 are the
// settings. The enumerators bear the names that flag_to_string returns
// (EXPERIMENTAL excepted, which it calls "Unknown flag").
enum enum_flags : std::uint8_t {
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch) NAME = number,
#define OTHER_OS(number, NAME) NAME = number,
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
    DEFAULT = 81,
    ALL,
    NULL_ARG,
    HIGH_THRESHOLD,
    EXPERIMENTAL,
    DYNAMIC,
    MULTIPLE
};

namespace registry {

// Every technique's flag, in ascending number order.
constexpr enum_flags techniques[] = {
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch) NAME,
#define OTHER_OS(number, NAME) NAME,
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
};

constexpr std::size_t highest_flag() {
    std::size_t top = MULTIPLE;
    for (enum_flags t : techniques) top = std::size_t{t} > top ? std::size_t{t} : top;
    return top;
}

constexpr bool ascending_and_clear_of_settings() {
    for (std::size_t i = 0; i < std::size(techniques); ++i) {
        if (techniques[i] >= DEFAULT && techniques[i] <= MULTIPLE) return false;
        if (i > 0 && techniques[i] <= techniques[i - 1]) return false;
    }
    return true;
}
static_assert(ascending_and_clear_of_settings(),
              "registry/techniques.def: numbers ascend, and 81 to 87 belong to the settings");

}  // namespace registry

constexpr std::size_t flag_count = registry::highest_flag() + 1;
constexpr std::size_t technique_count = std::size(registry::techniques);

// Bit n is set when flag n is in the set; the key of the result memo.
using flagset = std::bitset<flag_count>;

constexpr bool is_technique(std::size_t n) {
    for (enum_flags t : registry::techniques)
        if (t == n) return true;
    return false;
}

enum class brand_enum : std::uint8_t {
#define BRAND(number, ENUM, id, article, layer, name, type) ENUM = number,
#include "registry/brands.def"
#undef BRAND
};

constexpr std::size_t brand_count = 0
#define BRAND(number, ENUM, id, article, layer, name, type) +1
#include "registry/brands.def"
#undef BRAND
    ;
static_assert(static_cast<std::size_t>(brand_enum::UNKNOWN) == 70, "brand 70 stands for no brand");

// Which layer of an answer a brand can be (the layer column of the brand
// registry), innermost first.
enum class layer_kind : std::uint8_t { container, vm, confidential, none };

// The names of the flags; "Unknown flag" for EXPERIMENTAL and for numbers
// that name no flag.
std::string flag_to_string(enum_flags flag);

// The techniques that the default set leaves out and the all set brings back.
// Empty on this system.
extern std::vector<enum_flags> disabled_techniques;

namespace core {

// A probe answers true on a sign of virtualisation, may vote for brands with
// add_brand_point and never throws.
using probe_fn = bool (*)();

struct technique_entry {
    std::uint8_t points;
    probe_fn probe;  // null for techniques without a probe here and for settings
    // The probe waits (on a tool, a device, a pause, a directory walk): a
    // full scoring run starts it on a thread of its own, beside the rest.
    bool waits = false;
    // No probe on this processor (one of x86 alone, say): like a technique
    // of another operating system, never run and never detected.
    bool not_here = false;
};
using technique_table_t = std::array<technique_entry, flag_count>;

// The techniques that computations run. Whoever owns the probes hands their
// table over once, before the first computation (the module does it when it
// loads); until then no technique has a probe.
void use_techniques(const technique_table_t& table);
const technique_table_t& techniques();

using scoreboard_t = std::array<std::pair<brand_enum, int>, brand_count>;
extern scoreboard_t brand_scoreboard;
extern brand_enum last_detected_brand;

// A vote of a technique; nothing for brand_enum::UNKNOWN. A probe that runs
// on a thread of its own votes into its own ballot, which the scoring run
// applies in table order.
void add_brand_point(brand_enum brand);

flagset arg_handler_list(const enum_flags* flags, std::size_t count);

template <typename... Flags>
flagset arg_handler(Flags... flags) {
    const enum_flags list[] = {static_cast<enum_flags>(flags)..., NULL_ARG};
    return arg_handler_list(list, sizeof...(Flags));
}

// Runs or replays every enabled technique and returns the score. With
// shortcut it stops once the threshold is reached. Without it, the fresh
// probes that wait run on a few threads at once, while the others run in
// turn; their answers and votes are applied in table order, so that the
// result is the same as one probe after the other.
std::uint16_t run_all(const flagset& flags, bool shortcut);

constexpr std::uint16_t default_threshold = 150;
constexpr std::uint16_t high_threshold = 300;
std::uint16_t threshold(const flagset& flags);

// Engine computations share process-wide caches and must never overlap; the
// host holds this lock for the whole of each computation.
std::mutex& computation_lock();

}  // namespace core

namespace memo {

struct cache_entry {
    bool result;
    std::uint8_t points;
    bool has_value;
    brand_enum brand;
};
extern std::array<cache_entry, flag_count> cache_table;

}  // namespace memo

namespace brands {

using brand_list_t = std::vector<std::pair<brand_enum, int>>;

const char* brand_enum_to_string(brand_enum brand);
const char* brand_type(brand_enum brand);
// The stable lower-case identifier of a brand ("kvm", "docker"...).
const char* brand_id(brand_enum brand);
layer_kind brand_layer(brand_enum brand);
brand_list_t brand_list(const flagset& flags);
std::string brand_multiple(const brand_list_t& list);
std::string brand_multiple(const flagset& flags);

}  // namespace brands

// Everything one call answers, from one scoring run.
struct result {
    bool is_vm = false;
    std::uint8_t percentage = 0;
    std::string brand;
    std::string type;
    std::string conclusion;
    std::vector<enum_flags> detected;  // ascending flag order
    brands::brand_list_t brand_list;   // merged and sorted by votes
    // The environments the process is inside, innermost first: at most one
    // container or sandbox, one virtual machine, one confidential-computing
    // layer. Empty when the verdict does not hold.
    std::vector<brand_enum> layers;
};

// The answer for a flag set. The last answer is kept with its flag set and
// given again, unchanged, when the same set is asked for next. Call it under
// core::computation_lock(); the answer stays valid until the next call.
const result& compute(const flagset& flags);

// Without any lock: the last answer, if it was computed for this flag set
// (what compute would give again), else null. A warm call with the options
// of the last one need not wait behind a computation that is running.
std::shared_ptr<const result> peek(const flagset& flags);

// Single questions, each a reader of compute().
bool verdict_of(const flagset& flags);
std::uint8_t likelihood_of(const flagset& flags);

template <typename... Flags>
bool verdict(Flags... flags) {
    return verdict_of(core::arg_handler(flags...));
}

template <typename... Flags>
std::uint8_t likelihood(Flags... flags) {
    return likelihood_of(core::arg_handler(flags...));
}

std::vector<enum_flags> detected_enums(const flagset& flags);

std::string brand(const flagset& flags);
std::string type(const flagset& flags);
std::string conclusion(const flagset& flags);

}  // namespace VM
