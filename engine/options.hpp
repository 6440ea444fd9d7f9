// The name tables behind one call's options: four settings and the
// techniques, each active or inactive, and the flag slots that the active
// names fill for the engine.
#pragma once

#include <array>
#include <bitset>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/vm.hpp"

namespace VM {

// Names in ascending byte order with the flag each stands for. Built once
// for the process; a call keeps only which names are active, so that reading
// the options allocates nothing.
using name_map = std::vector<std::pair<std::string, enum_flags>>;
using flag_slots = std::array<enum_flags, flag_count>;

class option_tables {
public:
    option_tables();

    // A name of the "settings" list.
    void apply_setting(std::string_view name);
    // Leaves out the engine's default-disabled techniques.
    void disable_default_off();
    // "techniques" given as a string.
    void apply_preset(std::string_view preset);
    // "techniques.only" and "techniques.disable".
    void apply_only(const std::vector<std::string>& names);
    void apply_disable(const std::vector<std::string>& names);

    // Writes the slots from the tables: the settings' slots first, then the
    // techniques', each holding its flag while active and NULL_ARG while
    // inactive; the slots left over hold NULL_ARG.
    void refill();
    // The flag set that the slots give.
    flagset flag_set() const { return core::arg_handler_list(flags.data(), flags.size()); }

    const name_map& settings() const { return setting_names_; }
    const name_map& techniques() const { return technique_names_; }
    bool is_active(enum_flags flag) const { return active.test(flag); }

protected:
    static constexpr std::string_view all_preset = "ALL";
    static constexpr std::array<std::string_view, 2> presets = {"ALL", "DEFAULT"};
    const name_map& setting_names_;    // all inactive at first
    const name_map& technique_names_;  // all active at first
    flagset active;

public:
    flag_slots flags;
};

}  // namespace VM
