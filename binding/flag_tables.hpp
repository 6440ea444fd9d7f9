// The name tables behind one call's options: four settings and the 81
// technique names, each active or inactive, and the 88 flag slots that the
// active names fill. Free of Node-API so that it can be tested alone.
#pragma once

#include <array>
#include <bitset>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/vm.hpp"

namespace Corvit {

// Names in ascending byte order with the flag each stands for. Built once
// for the process; a call keeps only which names are active, so that reading
// the options allocates nothing.
using NameMap = std::vector<std::pair<std::string, VM::enum_flags>>;
using FlagSlots = std::array<VM::enum_flags, VM::flag_count>;

class FlagTables {
public:
    FlagTables();

    // A name of the "settings" list.
    void ApplySetting(std::string_view name);
    // Leaves out the engine's default-disabled techniques.
    void DisableDefaultOff();
    // "techniques" given as a string.
    void ApplyPreset(std::string_view preset);
    // "techniques.only" and "techniques.disable".
    void ApplyOnly(const std::vector<std::string>& names);
    void ApplyDisable(const std::vector<std::string>& names);

    // Writes the slots from the tables: each name puts its flag while
    // active and NULL_ARG while inactive.
    void Refill();

    const NameMap& Settings() const { return settingsMap; }
    const NameMap& Techniques() const { return techniqueMap; }
    bool IsActive(VM::enum_flags flag) const { return active.test(flag); }

protected:
    static constexpr std::string_view allPreset = "ALL";
    static constexpr std::array<std::string_view, 2> presets = {"ALL", "DEFAULT"};
    const NameMap& settingsMap;   // all inactive at first
    const NameMap& techniqueMap;  // all active at first
    std::bitset<VM::flag_count> active;

public:
    FlagSlots flags;
};

}  // namespace Corvit
