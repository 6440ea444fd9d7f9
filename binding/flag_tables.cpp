/*
 * Turns the option names of one call into a row of flag slots. Two sorted name lists, built once
 * and shared by all instances, translate names to flags, while each instance keeps its own bitset
 * of active flags. The Apply and Disable methods edit that bitset in place, so a later call
 * overrides an earlier one, and their edits reach the slots only through Refill.
 */
#include "binding/flag_tables.hpp"

#include <algorithm>

namespace Corvit {

namespace {

NameMap sorted(NameMap names) {
    // Pairs compare by name first, which is the order that the binary search in find relies on.
    std::sort(names.begin(), names.end());
    return names;
}

const NameMap& setting_names() {
    // EXPERIMENTAL is known to the engine by number only.
    static const NameMap names = sorted({{"DYNAMIC", VM::DYNAMIC},
                                         {"EXPERIMENTAL", VM::EXPERIMENTAL},
                                         {"HIGH_THRESHOLD", VM::HIGH_THRESHOLD},
                                         {"MULTIPLE", VM::MULTIPLE}});
    return names;
}

const NameMap& technique_names() {
    static const NameMap names = [] {
        NameMap n;
        for (std::size_t f = 0; f < VM::technique_count; ++f) {
            const auto flag = static_cast<VM::enum_flags>(f);
            n.emplace_back(VM::flag_to_string(flag), flag);
        }
        return sorted(std::move(n));
    }();
    return names;
}

// The flag a name stands for in `names`, or NULL_ARG when it is not there.
VM::enum_flags find(const NameMap& names, std::string_view name) {
    // lower_bound stops at the first name not below the one sought, which may be a different one:
    // "DYNAM" lands on "DYNAMIC". The equality test below rejects that.
    auto it = std::lower_bound(names.begin(), names.end(), name,
                               [](const auto& entry, std::string_view n) { return entry.first < n; });
    return it != names.end() && it->first == name ? it->second : VM::NULL_ARG;
}

}  // namespace

FlagTables::FlagTables() : settingsMap(setting_names()), techniqueMap(technique_names()) {
    for (std::size_t f = 0; f < VM::technique_count; ++f) active.set(f);
    flags.fill(VM::NULL_ARG);
}

void FlagTables::ApplySetting(std::string_view name) {
    const VM::enum_flags f = find(settingsMap, name);
    if (f == VM::NULL_ARG) return;
    if (f == VM::EXPERIMENTAL)
        active.reset(VM::FIRMWARE);  // the setting itself stays inactive
    else
        active.set(f);
}

void FlagTables::DisableDefaultOff() {
    for (VM::enum_flags f : VM::disabled_techniques)
        if (f < VM::technique_count) active.reset(f);
}

void FlagTables::ApplyPreset(std::string_view preset) {
    const bool known = std::find(presets.begin(), presets.end(), preset) != presets.end();
    // "ALL" takes back what DisableDefaultOff did, so it has to come after it; "DEFAULT" changes
    // nothing, just like an unknown string.
    if (known && preset == allPreset)
        for (VM::enum_flags f : VM::disabled_techniques)
            if (f < VM::technique_count) active.set(f);
}

void FlagTables::ApplyOnly(const std::vector<std::string>& names) {
    bool first = true;
    for (const std::string& name : names) {
        const VM::enum_flags f = find(techniqueMap, name);
        if (f == VM::NULL_ARG) continue;
        // The first known name clears the techniques, not the start of the list: an empty list, or
        // one of unknown names only, leaves the selection as it was.
        if (first) {
            for (std::size_t t = 0; t < VM::technique_count; ++t) active.reset(t);
            first = false;
        }
        active.set(f);
    }
}

void FlagTables::ApplyDisable(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const VM::enum_flags f = find(techniqueMap, name);
        if (f != VM::NULL_ARG) active.reset(f);
    }
}

void FlagTables::Refill() {
    // With 4 settings and 81 techniques the loop writes slots 0 to 84; this fill keeps the last
    // three of the 88 at NULL_ARG.
    flags.fill(VM::NULL_ARG);
    std::size_t slot = 0;
    for (const NameMap* names : {&settingsMap, &techniqueMap})  // slots 0..3, then 4..84
        for (const auto& [name, f] : *names) flags[slot++] = active.test(f) ? f : VM::NULL_ARG;
}

}  // namespace Corvit
