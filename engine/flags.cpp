#include <array>

#include "engine/vm.hpp"

namespace VM {

namespace {

// Indexed by flag number; null where no flag has that number.
constexpr std::array<const char*, flag_count> make_names() {
    std::array<const char*, flag_count> names{};
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch) names[number] = #NAME;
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

}  // namespace

std::vector<enum_flags> disabled_techniques;

std::string flag_to_string(enum_flags flag) {
    const auto n = static_cast<std::size_t>(flag);
    return n < flag_names.size() && flag_names[n] ? flag_names[n] : "Unknown flag";
}

}  // namespace VM
