/*
 * Turns option names into the flag slots that the engine reads. The sorted name tables are shared
 * by the whole process, while each object keeps its own set of active flags, which the apply and
 * disable methods change in call order, a later call overriding an earlier one. Unknown names are
 * ignored. Changes reach flag_set() only through refill(), so that must run after the last of
 * them.
 */
#include "engine/options.hpp"

#include <algorithm>

namespace VM {

namespace {

// Pairs compare by name first, which gives the order that the binary search in find() depends on.
name_map sorted(name_map names) {
    std::sort(names.begin(), names.end());
    return names;
}

const name_map& setting_names() {
    // EXPERIMENTAL is known to the engine by number only.
    static const name_map names = sorted({{"DYNAMIC", DYNAMIC},
                                          {"EXPERIMENTAL", EXPERIMENTAL},
                                          {"HIGH_THRESHOLD", HIGH_THRESHOLD},
                                          {"MULTIPLE", MULTIPLE}});
    return names;
}

const name_map& technique_names() {
    static const name_map names = [] {
        name_map n;
        for (enum_flags flag : registry::techniques) n.emplace_back(flag_to_string(flag), flag);
        return sorted(std::move(n));
    }();
    return names;
}

// The flag a name stands for in `names`, or NULL_ARG when it is not there.
enum_flags find(const name_map& names, std::string_view name) {
    auto it = std::lower_bound(names.begin(), names.end(), name,
                               [](const auto& entry, std::string_view n) { return entry.first < n; });
    // lower_bound stops at the first name not below the one sought, so "DYN" lands on "DYNAMIC"
    // and must be turned away here.
    return it != names.end() && it->first == name ? it->second : NULL_ARG;
}

void set_all_techniques(flagset& active, bool on) {
    for (enum_flags t : registry::techniques) active.set(t, on);
}

}  // namespace

option_tables::option_tables() : setting_names_(setting_names()), technique_names_(technique_names()) {
    set_all_techniques(active, true);
    flags.fill(NULL_ARG);
}

void option_tables::apply_setting(std::string_view name) {
    const enum_flags f = find(setting_names_, name);
    if (f == NULL_ARG) return;
    // FIRMWARE is only cleared once here, so a later apply_only that names it makes it active
    // again.
    if (f == EXPERIMENTAL)
        active.reset(FIRMWARE);  // the setting itself stays inactive
    else
        active.set(f);
}

void option_tables::disable_default_off() {
    for (enum_flags f : disabled_techniques)
        if (is_technique(f)) active.reset(f);
}

void option_tables::apply_preset(std::string_view preset) {
    const bool known = std::find(presets.begin(), presets.end(), preset) != presets.end();
    // "DEFAULT" is known but changes nothing; "ALL" brings back what disable_default_off took out,
    // so it has to come after that call.
    if (known && preset == all_preset)
        for (enum_flags f : disabled_techniques)
            if (is_technique(f)) active.set(f);
}

void option_tables::apply_only(const std::vector<std::string>& names) {
    bool first = true;
    for (const std::string& name : names) {
        const enum_flags f = find(technique_names_, name);
        if (f == NULL_ARG) continue;
        // Clearing waits for the first known name: a list with none leaves the techniques as they
        // were. Settings keep their state either way.
        if (first) {
            set_all_techniques(active, false);
            first = false;
        }
        active.set(f);
    }
}

void option_tables::apply_disable(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const enum_flags f = find(technique_names_, name);
        // If this leaves no technique active, arg_handler_list falls back to the default set.
        if (f != NULL_ARG) active.reset(f);
    }
}

void option_tables::refill() {
    static_assert(4 + technique_count <= std::tuple_size<flag_slots>::value, "a slot for every name");
    flags.fill(NULL_ARG);
    std::size_t slot = 0;
    // Every name keeps its slot whether active or not: DYNAMIC is slot 0, and the first technique
    // is slot 4.
    for (const name_map* names : {&setting_names_, &technique_names_})  // settings first, then techniques
        for (const auto& [name, f] : *names) flags[slot++] = active.test(f) ? f : NULL_ARG;
}

}  // namespace VM
