#include "binding/flag_tables.hpp"

namespace Corvit {

namespace {

void set_active(NameMap::value_type& entry, bool active) {
    entry.second.second = active ? entry.second.first : VM::NULL_ARG;
}

}  // namespace

FlagTables::FlagTables() : allPreset("ALL"), presets{"ALL", "DEFAULT"} {
    for (VM::enum_flags s : {VM::DYNAMIC, VM::EXPERIMENTAL, VM::HIGH_THRESHOLD, VM::MULTIPLE}) {
        // EXPERIMENTAL is known to the engine by number only.
        const std::string name = s == VM::EXPERIMENTAL ? "EXPERIMENTAL" : VM::flag_to_string(s);
        settingsMap.emplace(name, std::make_pair(s, VM::NULL_ARG));
    }
    for (std::size_t n = 0; n < VM::technique_count; ++n) {
        const auto f = static_cast<VM::enum_flags>(n);
        techniqueMap.emplace(VM::flag_to_string(f), std::make_pair(f, f));
    }
    flags.fill(VM::NULL_ARG);
}

void FlagTables::SetTechnique(VM::enum_flags flag, bool active) {
    auto it = techniqueMap.find(VM::flag_to_string(flag));
    if (it != techniqueMap.end()) set_active(*it, active);
}

void FlagTables::ApplySetting(const std::string& name) {
    auto it = settingsMap.find(name);
    if (it == settingsMap.end()) return;
    if (it->second.first == VM::EXPERIMENTAL)
        SetTechnique(VM::FIRMWARE, false);  // the setting itself stays inactive
    else
        set_active(*it, true);
}

void FlagTables::DisableDefaultOff() {
    for (VM::enum_flags f : VM::disabled_techniques) SetTechnique(f, false);
}

void FlagTables::ApplyPreset(const std::string& preset) {
    if (presets.count(preset) && preset == allPreset)
        for (VM::enum_flags f : VM::disabled_techniques) SetTechnique(f, true);
}

void FlagTables::ApplyOnly(const std::vector<std::string>& names) {
    bool first = true;
    for (const std::string& name : names) {
        auto it = techniqueMap.find(name);
        if (it == techniqueMap.end()) continue;
        if (first) {
            for (auto& entry : techniqueMap) set_active(entry, false);
            first = false;
        }
        set_active(*it, true);
    }
}

void FlagTables::ApplyDisable(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        auto it = techniqueMap.find(name);
        if (it != techniqueMap.end()) set_active(*it, false);
    }
}

void FlagTables::Refill() {
    flags.fill(VM::NULL_ARG);
    std::size_t slot = 0;
    for (const auto& entry : settingsMap) flags[slot++] = entry.second.second;   // 0..3
    for (const auto& entry : techniqueMap) flags[slot++] = entry.second.second;  // 4..84
}

}  // namespace Corvit
