// Writes catalogue.json from the registries: every technique with its
// number, points, privileges, group and the processors its probe runs on, the settings, the thresholds, and
// every brand with its identifier, name and type. The command line and the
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
};

// The processors a row's probe runs on (registry: arch).
constexpr const char* architectures_of(std::string_view arch) {
    return arch == "x86" ? "[\"x64\"]" : "[\"x64\", \"arm64\"]";
}

constexpr technique_row techniques[] = {
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch) \
    {number, #NAME, points, true, #privileges, #group, architectures_of(#arch)},
#define OTHER_OS(number, NAME) {number, #NAME, 0, false, "none", "other-os", "[]"},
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
};

constexpr brand_row brands[] = {
#define BRAND(number, ENUM, id, article, layer, name, type) {number, id, #layer, name, type},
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
             ", \"architectures\": " + t.architectures + "}";
        o += &t == &techniques[std::size(techniques) - 1] ? "\n" : ",\n";
    }
    o += "  ],\n  \"settings\": [";
    const VM::option_tables tables;
    for (const auto& [name, flag] : tables.settings())
        o += (&name == &tables.settings().front().first ? "" : ", ") + quoted(name);
    o += "],\n  \"thresholds\": {\"default\": " + std::to_string(VM::core::default_threshold) +
         ", \"high\": " + std::to_string(VM::core::high_threshold) + "},\n  \"brands\": [\n";
    for (const brand_row& b : brands) {
        o += "    {\"number\": " + std::to_string(b.number) + ", \"id\": " + quoted(b.id) +
             ", \"name\": " + quoted(b.name) + ", \"type\": " + quoted(b.type) + ", \"layer\": " + quoted(b.layer) +
             "}";
        o += &b == &brands[std::size(brands) - 1] ? "\n" : ",\n";
    }
    o += "  ]\n}\n";
    std::fwrite(o.data(), 1, o.size(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}
