// The name tables behind one call's options: four settings and the 81
// technique names, each active or inactive, and the 88 flag slots that the
// active names fill. Free of Node-API so that it can be tested alone.
#pragma once

#include <array>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/vm.hpp"

namespace Corvit {

// name -> (the flag it stands for, what it puts into the slots: the flag
// while active, NULL_ARG while inactive)
using NameMap = std::map<std::string, std::pair<VM::enum_flags, VM::enum_flags>>;
using FlagSlots = std::array<VM::enum_flags, VM::flag_count>;

class FlagTables {
public:
    FlagTables();

    // A name of the "settings" list.
    void ApplySetting(const std::string& name);
    // Leaves out the engine's default-disabled techniques.
    void DisableDefaultOff();
    // "techniques" given as a string.
    void ApplyPreset(const std::string& preset);
    // "techniques.only" and "techniques.disable".
    void ApplyOnly(const std::vector<std::string>& names);
    void ApplyDisable(const std::vector<std::string>& names);

    // Writes the slots from the tables.
    void Refill();

    const NameMap& Settings() const { return settingsMap; }
    const NameMap& Techniques() const { return techniqueMap; }

protected:
    std::string allPreset;
    std::unordered_set<std::string> presets;
    NameMap settingsMap;
    NameMap techniqueMap;

public:
    FlagSlots flags;

private:
    void SetTechnique(VM::enum_flags flag, bool active);
};

}  // namespace Corvit
