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

// Whether a row's probe runs on the processor this module is built for: an
// "x86" row executes x86 instructions, so elsewhere it gets no probe at all.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool built_for_x86 = true;
#else
constexpr bool built_for_x86 = false;
#endif
constexpr bool known_arch(std::string_view arch) { return arch == "any" || arch == "x86"; }
constexpr bool runs_here(std::string_view arch) { return arch == "any" || (arch == "x86" && built_for_x86); }

constexpr core::technique_table_t make_table() {
    core::technique_table_t t{};
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes)                        \
    static_assert(known_arch(#arch), #NAME ": arch is any or x86");                                               \
    t[number] = runs_here(#arch) ? core::technique_entry{points, &run_guarded<&VM::probe, privilege::privileges>, \
                                                         waits(#runs), false, evidence_kind::kind}                \
                                 : core::technique_entry{0, nullptr, false, true};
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
