// Writes catalogue.json from the registries: every technique with its
// number, points, privileges, group, the processors its probe runs on and the
// brands it may vote for, the settings, the thresholds, and every brand with
// its identifier, name, type, layer and the brand it refines, and the brand
// of each identifier that systemd-detect-virt prints. The command line, the
// README's tests and the TypeScript names read the file; a test keeps it
// equal to this output.
//
//   corvit_catalogue > catalogue.json
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/options.hpp"
#include "engine/vm.hpp"

namespace {

std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

struct technique_row {
    int number;
    const char* name;
    int points;
    bool probe;
    const char* privileges;
    const char* group;
    const char* architectures;  // as Node's process.arch names them
    VM::evidence_kind kind;
};

// The processors a row's probe runs on (registry: arch).
constexpr const char* architectures_of(std::string_view arch) {
    return arch == "x86" ? "[\"x64\"]" : "[\"x64\", \"arm64\"]";
}

constexpr technique_row techniques[] = {
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes) \
    {number, #NAME, points, true, #privileges, #group, architectures_of(#arch), VM::evidence_kind::kind},
#define OTHER_OS(number, NAME) {number, #NAME, 0, false, "none", "other-os", "[]", VM::evidence_kind::none},
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
};

struct brand_row {
    int number;
    const char* id;
    const char* layer;
    const char* name;
    const char* type;
    VM::brand_enum refines;
};

constexpr brand_row brands[] = {
#define BRAND(number, ENUM, id, article, layer, name, type, refines) \
    {number, id, #layer, name, type, VM::brand_enum::refines},
#include "registry/brands.def"
#undef BRAND
};

// What systemd-detect-virt prints, and the brand of each (null for none):
// its --list, then its --list-cvm.
struct systemd_row {
    bool confidential;
    const char* id;
    bool has_brand;
    VM::brand_enum brand;
};

constexpr systemd_row systemd_ids[] = {
#define VIRT(text, brand) {false, text, true, VM::brand_enum::brand},
#define VIRT_NO_BRAND(text) {false, text, false, VM::brand_enum::UNKNOWN},
#define CVM(text, brand) {true, text, true, VM::brand_enum::brand},
#define CVM_NO_BRAND(text) {true, text, false, VM::brand_enum::UNKNOWN},
#include "techniques/tables/systemd_names.def"
#undef VIRT
#undef VIRT_NO_BRAND
#undef CVM
#undef CVM_NO_BRAND
};

std::string systemd_list(bool confidential) {
    std::string o;
    for (const systemd_row& r : systemd_ids) {
        if (r.confidential != confidential) continue;
        o += std::string(o.empty() ? "" : ",\n") + "      {\"id\": " + quoted(r.id) +
             ", \"brand\": " + (r.has_brand ? quoted(VM::brands::brand_id(r.brand)) : std::string("null")) + "}";
    }
    return o + "\n";
}

}  // namespace

int main() {
    std::string o = "{\n  \"techniques\": [\n";
    for (const technique_row& t : techniques) {
        o += "    {\"number\": " + std::to_string(t.number) + ", \"name\": " + quoted(t.name) +
             ", \"points\": " + std::to_string(t.points) + ", \"probe\": " + (t.probe ? "true" : "false") +
             ", \"privileges\": " + quoted(t.privileges) + ", \"group\": " + quoted(t.group) +
             ", \"architectures\": " + t.architectures + ", \"evidence\": " + quoted(VM::evidence_kind_name(t.kind)) +
             ", \"votes\": [";
        const VM::brand_set& votes = VM::registry::declared_votes(static_cast<VM::enum_flags>(t.number));
        bool first = true;
        for (std::size_t b = 0; b < VM::brand_count; ++b) {
            if (!votes.test(b)) continue;
            o += (first ? "" : ", ") + quoted(VM::brands::brand_id(static_cast<VM::brand_enum>(b)));
            first = false;
        }
        o += "]}";
        o += &t == &techniques[std::size(techniques) - 1] ? "\n" : ",\n";
    }
    o += "  ],\n  \"settings\": [";
    for (const auto& [name, flag] : VM::setting_names())
        o += (&name == &VM::setting_names().front().first ? "" : ", ") + quoted(name);
    o += "],\n  \"thresholds\": {\"default\": " + std::to_string(VM::core::default_threshold) +
         ", \"high\": " + std::to_string(VM::core::high_threshold) + "},\n  \"brands\": [\n";
    for (const brand_row& b : brands) {
        o += "    {\"number\": " + std::to_string(b.number) + ", \"id\": " + quoted(b.id) +
             ", \"name\": " + quoted(b.name) + ", \"type\": " + quoted(b.type) + ", \"layer\": " + quoted(b.layer) +
             ", \"refines\": " +
             (b.refines == VM::brand_enum::UNKNOWN ? std::string("null") : quoted(VM::brands::brand_id(b.refines))) +
             "}";
        o += &b == &brands[std::size(brands) - 1] ? "\n" : ",\n";
    }
    o += "  ],\n  \"systemdDetectVirt\": {\n    \"list\": [\n" + systemd_list(false) + "    ],\n    \"listCvm\": [\n" +
         systemd_list(true) + "    ]\n  }\n}\n";
    std::fwrite(o.data(), 1, o.size(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}
