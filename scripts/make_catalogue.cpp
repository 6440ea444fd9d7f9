// Writes catalogue.json from the registries: every technique with its
// number, points, privileges, group, the processors its probe runs on and the
// brands it may vote for, the settings, the thresholds, and every brand with
// its identifier, name, type, layer and the brand it refines. The command line and the
// TypeScript names read the file; a test keeps it equal to this output.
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
    o += "  ]\n}\n";
    std::fwrite(o.data(), 1, o.size(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}
