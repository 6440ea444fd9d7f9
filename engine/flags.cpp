// The flags' names, the brands each technique's row declares, and the
// engine's list of flags turned into a selection.
#include <array>

#include "engine/vm.hpp"

namespace {

// The brand names of registry/brands.def as plain constants, so that the
// technique rows can list them; outside namespace VM, where technique names
// such as KUBERNETES do not hide them.
namespace brand_names {
#define BRAND(number, ENUM, id, article, layer, name, type, refines) \
    constexpr VM::brand_enum ENUM = VM::brand_enum::ENUM;
#include "registry/brands.def"
#undef BRAND
}  // namespace brand_names

std::array<VM::brand_set, VM::flag_count> make_declared_votes() {
    using namespace brand_names;
    std::array<VM::brand_set, VM::flag_count> declared{};
    const auto declare = [&declared](VM::enum_flags technique, std::initializer_list<VM::brand_enum> brands) {
        for (const VM::brand_enum b : brands) declared[technique].set(static_cast<std::size_t>(b));
    };
#define LIST(...) \
    { __VA_ARGS__ }
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes) \
    declare(VM::NAME, LIST votes);
#define OTHER_OS(number, NAME)
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
#undef LIST
    return declared;
}

}  // namespace

namespace VM {

namespace {

// Indexed by flag number; null where no flag has that number.
constexpr std::array<const char*, flag_count> make_names() {
    std::array<const char*, flag_count> names{};
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes) names[number] = #NAME;
#define OTHER_OS(number, NAME) names[number] = #NAME;
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
    names[DEFAULT] = "DEFAULT";
    names[ALL] = "ALL";
    names[NULL_ARG] = "NULL_ARG";
    names[HIGH_THRESHOLD] = "HIGH_THRESHOLD";
    names[DYNAMIC] = "DYNAMIC";
    names[MULTIPLE] = "MULTIPLE";
    // EXPERIMENTAL is known by that name only to the options.
    return names;
}
constexpr std::array<const char*, flag_count> flag_names = make_names();

const flagset& techniques_mask() {
    static const flagset mask = [] {
        flagset f;
        for (enum_flags t : registry::techniques) f.set(t);
        return f;
    }();
    return mask;
}

// Every technique and DEFAULT, less the default-disabled techniques.
const flagset& default_set() {
    static const flagset default_flags = [] {
        flagset f = techniques_mask();
        f.set(DEFAULT);
        for (enum_flags d : disabled_techniques) f.reset(d);
        return f;
    }();
    return default_flags;
}

flagset all_set() {
    flagset f = default_set();
    for (enum_flags d : disabled_techniques) f.set(d);
    return f;
}

}  // namespace

std::string flag_to_string(enum_flags flag) {
    const auto n = static_cast<std::size_t>(flag);
    return n < flag_names.size() && flag_names[n] ? flag_names[n] : "Unknown flag";
}

namespace registry {

const brand_set& declared_votes(enum_flags technique) {
    static const std::array<brand_set, flag_count> declared = make_declared_votes();
    return declared[technique];
}

}  // namespace registry

namespace core {

flagset arg_handler_list(const enum_flags* flags, std::size_t count) {
    flagset set;
    for (std::size_t i = 0; i < count; ++i) set.set(flags[i]);  // std::out_of_range past the last flag
    if (set.test(DEFAULT)) {
        set |= default_set();
        set.reset(DEFAULT);
    }
    if ((set & techniques_mask()).none()) set |= default_set();
    if (set.test(ALL)) {
        set |= all_set();
        set.reset(ALL);
    }
    if (set.test(EXPERIMENTAL)) set.reset(left_out_by_experimental);
    set.reset(EXPERIMENTAL);
    return set;
}

std::uint16_t threshold(const flagset& flags) {
    return flags.test(HIGH_THRESHOLD) ? high_threshold : default_threshold;
}

}  // namespace core

}  // namespace VM
