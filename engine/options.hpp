// A call's options, read by name into the selection that the engine
// computes: the settings switched on and the techniques chosen.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/vm.hpp"

namespace VM {

// Names in ascending byte order with the flag each stands for.
using name_map = std::vector<std::pair<std::string, enum_flags>>;

// The four settings that options may name, and every technique.
const name_map& setting_names();
const name_map& technique_names();

class selection_builder {
public:
    selection_builder();

    // A name of the "settings" list; unknown names change nothing.
    // EXPERIMENTAL leaves FIRMWARE out of the techniques chosen so far.
    void apply_setting(std::string_view name);
    // "techniques" given as a string: "ALL" brings back the techniques that
    // the default leaves out (none on this system), anything else nothing.
    void apply_preset(std::string_view preset);
    // "techniques.only": when it names a technique, exactly the named ones.
    void apply_only(const std::vector<std::string>& names);
    // "techniques.disable": leaves the named ones out.
    void apply_disable(const std::vector<std::string>& names);

    // The selection: the chosen techniques and settings; every technique
    // (and DEFAULT) when no technique is left.
    flagset selection() const;

private:
    flagset chosen_;
};

}  // namespace VM
