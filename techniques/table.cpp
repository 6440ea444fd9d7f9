// The technique table the engine runs, made from registry/techniques.def:
// each row's points, and its probe wrapped so that it runs only with the
// privileges the row asks for and lets nothing escape.
#include <string_view>

#include "support/machine.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM::techniques {

namespace {

template <core::probe_fn Probe, privilege Needed>
bool run_guarded() noexcept {
    return probe::guarded([] { return allowed(Needed) && Probe(); });
}

constexpr bool waits(std::string_view runs) { return runs == "waits"; }

constexpr core::technique_table_t make_table() {
    core::technique_table_t t{};
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs) \
    t[number] = {points, &run_guarded<&VM::probe, privilege::privileges>, waits(#runs)};
#define OTHER_OS(number, NAME)
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
    return t;
}

constexpr core::technique_table_t production_table = make_table();

}  // namespace

bool allowed(privilege needed) {
    switch (needed) {
        case privilege::none:
            return true;
        case privilege::privileged:
            return util::is_privileged();
        case privilege::root:
            return sys::current().effective_uid() == 0;
        case privilege::unprivileged:
            return !util::is_privileged();
    }
    return false;
}

const core::technique_table_t& table() { return production_table; }

}  // namespace VM::techniques
