#include "engine/options.hpp"

#include <algorithm>

namespace VM {

namespace {

// Pairs compare by name first, which gives the order that the binary search in find() depends on.
name_map sorted(name_map names) {
    std::sort(names.begin(), names.end());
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

void set_all_techniques(flagset& chosen, bool on) {
    for (enum_flags t : registry::techniques) chosen.set(t, on);
}

}  // namespace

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

selection_builder::selection_builder() {
    set_all_techniques(chosen_, true);
    for (enum_flags d : disabled_techniques) chosen_.reset(d);
}

void selection_builder::apply_setting(std::string_view name) {
    const enum_flags f = find(setting_names(), name);
    if (f == NULL_ARG) return;
    if (f == EXPERIMENTAL)
        chosen_.reset(left_out_by_experimental);  // the setting itself is not kept
    else
        chosen_.set(f);
}

void selection_builder::apply_preset(std::string_view preset) {
    if (preset == "ALL")
        for (enum_flags d : disabled_techniques) chosen_.set(d);
}

void selection_builder::apply_only(const std::vector<std::string>& names) {
    bool first = true;
    for (const std::string& name : names) {
        const enum_flags f = find(technique_names(), name);
        if (f == NULL_ARG) continue;
        if (first) {
            set_all_techniques(chosen_, false);
            first = false;
        }
        chosen_.set(f);
    }
}

void selection_builder::apply_disable(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const enum_flags f = find(technique_names(), name);
        if (f != NULL_ARG) chosen_.reset(f);
    }
}

flagset selection_builder::selection() const {
    flagset s = chosen_;
    bool any = false;
    for (enum_flags t : registry::techniques) any = any || s.test(t);
    if (!any) {
        set_all_techniques(s, true);
        for (enum_flags d : disabled_techniques) s.reset(d);
        s.set(DEFAULT);
    }
    return s;
}

}  // namespace VM
