// The detection engine's public face: flags, brands, the technique table it
// is handed, and the computation that makes an answer (the design is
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
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes) NAME = number,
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
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes) NAME,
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

// Bit n is set when flag n is in the set. A computation's selection: the
// techniques it runs and the settings it applies, and the key of the answer
// kept for it.
using flagset = std::bitset<flag_count>;

constexpr bool is_technique(std::size_t n) {
    for (enum_flags t : registry::techniques)
        if (t == n) return true;
    return false;
}

enum class brand_enum : std::uint8_t {
#define BRAND(number, ENUM, id, article, layer, name, type, refines) ENUM = number,
#include "registry/brands.def"
#undef BRAND
};

constexpr std::size_t brand_count = 0
#define BRAND(number, ENUM, id, article, layer, name, type, refines) +1
#include "registry/brands.def"
#undef BRAND
    ;
static_assert(static_cast<std::size_t>(brand_enum::UNKNOWN) == 70, "brand 70 stands for no brand");

using brand_set = std::bitset<brand_count>;

// Which layer of an answer a brand can be (the layer column of the brand
// registry), innermost first.
enum class layer_kind : std::uint8_t { container, vm, confidential, none };

// What a probe's evidence is: the kinds that engine/weighing.cpp puts in
// the order in which they decide each layer. The kind column of a
// technique's row gives its probe's kind; a probe may name another for a
// particular find.
enum class evidence_kind : std::uint8_t {
    none,               // names no layer
    process_cgroup,     // the kernel's cgroup path of the process (or of PID 1)
    process_mounts,     // the runtime's mounts in the process's mountinfo
    process_status,     // what the kernel writes of the process or shows as its kernel
    own_environment,    // a variable of the process's own environment
    first_process,      // PID 1: its variables, its name
    root_file,          // a marker file on the root file system
    stale_root_file,    // such a marker in the machine's own namespaces: how the root was made
    hypervisor_cpuid,   // the processor's CPUID leaves, which the hypervisor answers
    hypervisor_device,  // devices the hypervisor emulates, their drivers and registers
    acpi_tables,        // the ACPI tables that its firmware builds
    firmware_identity,  // identity strings of SMBIOS/DMI, which the machine's owner sets
    machine_names,      // names the machine's owner gives: the host name, a hardware address
    kernel_log,         // the kernel log, which repeats much of the above
    machine_state,      // the rest of the machine: processes, kernel texts, sensors
    other_tool,         // what systemd-detect-virt says
};

namespace registry {

// The brands that a technique's row says its probe may vote for.
const brand_set& declared_votes(enum_flags technique);

}  // namespace registry

// The names of the flags; "Unknown flag" for EXPERIMENTAL and for numbers
// that name no flag.
std::string flag_to_string(enum_flags flag);

// The techniques that the default set leaves out and the all set brings back:
// none on this system.
constexpr std::array<enum_flags, 0> disabled_techniques{};

// The technique that the EXPERIMENTAL setting leaves out.
constexpr enum_flags left_out_by_experimental = FIRMWARE;

namespace core {

// A probe answers true on a sign of virtualisation, may vote for brands with
// add_brand_point, may say what it saw with record_evidence, and never
// throws.
using probe_fn = bool (*)();

struct technique_entry {
    std::uint8_t points;
    probe_fn probe;  // null for techniques without a probe here and for settings
    // The probe waits (on a tool, a device, a pause, a directory walk): a
    // full computation starts it on a thread of its own, beside the rest.
    bool waits = false;
    // No probe on this processor (one of x86 alone, say): like a technique
    // of another operating system, never run and never detected.
    bool not_here = false;
    // What its probe's evidence is, unless the probe names another.
    evidence_kind kind = evidence_kind::none;
};
using technique_table_t = std::array<technique_entry, flag_count>;

// The techniques that the process's computations run. Whoever owns the
// probes hands their table over once, before the first computation (the
// module does it when it loads); until then no technique has a probe.
void use_techniques(const technique_table_t& table);

// A vote of the probe that runs on this thread; nothing for
// brand_enum::UNKNOWN, and nothing outside a probe's run.
void add_brand_point(brand_enum brand);

// What the probe that runs on this thread read or ran (`source`: a path, a
// tool with its arguments, an instruction with its leaf, a variable's name)
// and the part of it that counted (`seen`), for the answer's evidence. A
// later call replaces an earlier one. Both are kept as plain text: bytes
// outside printable ASCII are written as \xNN, and `seen` is cut to 160
// characters.
void record_evidence(const std::string& source, const std::string& seen);

// The identifier of the container that the probe running on this thread
// found (see outcome::container_id).
void record_container_id(const std::string& id);

// The kind of what the probe running on this thread found, when it is not
// its row's.
void record_kind(evidence_kind kind);

// A container around the one that the probe running on this thread found,
// seen in the same evidence (a runtime's cgroup inside another's); the
// innermost first.
void record_outer_container(brand_enum brand);

flagset arg_handler_list(const enum_flags* flags, std::size_t count);

template <typename... Flags>
flagset arg_handler(Flags... flags) {
    const enum_flags list[] = {static_cast<enum_flags>(flags)..., NULL_ARG};
    return arg_handler_list(list, sizeof...(Flags));
}

// Runs or replays every technique of the selection and returns the score.
// With shortcut it stops once the threshold is reached.
std::uint16_t run_all(const flagset& flags, bool shortcut);

constexpr std::uint16_t default_threshold = 150;
constexpr std::uint16_t high_threshold = 300;
std::uint16_t threshold(const flagset& flags);

// The process's computations share its cache of probe outcomes and must
// never overlap; the host holds this lock for the whole of each computation.
std::mutex& computation_lock();

}  // namespace core

namespace brands {

using brand_list_t = std::vector<std::pair<brand_enum, int>>;

const char* brand_enum_to_string(brand_enum brand);
const char* brand_type(brand_enum brand);
// The stable lower-case identifier of a brand ("kvm", "docker"...).
const char* brand_id(brand_enum brand);
layer_kind brand_layer(brand_enum brand);
// The brand that this one refines (a cloud on KVM refines KVM); UNKNOWN for none.
brand_enum brand_refines(brand_enum brand);
// The brand and, in turn, each brand it refines: firecracker, kvm.
std::vector<brand_enum> brand_chain(brand_enum brand);
brand_list_t brand_list(const flagset& flags);
std::string brand_multiple(const brand_list_t& list);
std::string brand_multiple(const flagset& flags);

}  // namespace brands

// The name of a kind of evidence, as its enumerator reads ("process_cgroup").
const char* evidence_kind_name(evidence_kind kind);

// How a detected technique's evidence counted for the layers.
enum class evidence_weight : std::uint8_t {
    decides,    // of the kind that decided its brand's layer, and for that brand
    agrees,     // for the brand of a layer that evidence of a higher rank decided
    outranked,  // for a brand that the stated order did not choose
    stale,      // a marker of how the root file system was made: no points, no votes
    counts,     // names no brand: its points count, and that is all
};

// "decides", "agrees", "outranked", "stale" or "counts".
const char* evidence_weight_name(evidence_weight weight);

// One detected technique's part in an answer.
struct evidence_record {
    enum_flags technique;
    std::uint8_t points;
    // The brands its votes counted for in this answer, in the order of their
    // first vote, with how many votes each.
    brands::brand_list_t brands;
    std::string source;  // what it read or ran
    std::string seen;    // what of it counted
    evidence_weight weight = evidence_weight::counts;

    bool operator==(const evidence_record& o) const {
        return technique == o.technique && points == o.points && brands == o.brands && source == o.source &&
               seen == o.seen && weight == o.weight;
    }
};

// One environment of an answer.
struct layer {
    brand_enum brand;
    // The detected techniques whose votes support it (its brand, or one of
    // those that merged into it), in flag order.
    std::vector<enum_flags> techniques;
    // A container layer's identifier, from the first of those techniques
    // that read one; empty when none did.
    std::string container_id;

    bool operator==(const layer& o) const {
        return brand == o.brand && techniques == o.techniques && container_id == o.container_id;
    }
};

// Everything one call answers, from one computation.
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
    std::vector<layer> layers;
    // One record per detected technique, in the order of `detected`.
    std::vector<evidence_record> evidence;
    std::uint16_t score = 0;
    std::uint16_t threshold = core::default_threshold;
};

// The answer for a selection. The last answer is kept with its selection and
// given again, unchanged, when the same selection is asked for next. Call it
// under core::computation_lock(); the answer stays valid until the next call.
const result& compute(const flagset& flags);

// Without any lock: the last answer, if it was computed for this selection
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
