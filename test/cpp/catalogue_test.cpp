// catalogue.json, which the command line and the type declarations read, must
// say what the engine's tables say.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "binding/flag_tables.hpp"
#include "engine/brand_table.hpp"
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

std::string expected_catalogue() {
    std::ostringstream o;
    o << "{\n  \"techniques\": [\n";
    for (std::size_t n = 0; n < VM::technique_count; ++n) {
        const auto& t = VM::core::technique_table[n];
        o << "    {\"number\": " << n << ", \"name\": " << quoted(VM::flag_to_string(static_cast<VM::enum_flags>(n)))
          << ", \"points\": " << int(t.points) << ", \"probe\": " << (t.probe ? "true" : "false") << "}"
          << (n + 1 < VM::technique_count ? "," : "") << "\n";
    }
    o << "  ],\n  \"settings\": [";
    Corvit::FlagTables tables;
    bool first = true;
    for (const auto& s : tables.Settings()) {
        o << (first ? "" : ", ") << quoted(s.first);
        first = false;
    }
    o << "],\n  \"brands\": [\n";
    for (std::size_t b = 0; b < VM::brand_count; ++b) {
        const auto& info = VM::brands::brand_table[b];
        o << "    {\"number\": " << b << ", \"name\": " << quoted(info.name) << ", \"type\": " << quoted(info.type)
          << "}" << (b + 1 < VM::brand_count ? "," : "") << "\n";
    }
    o << "  ]\n}\n";
    return o.str();
}

}  // namespace

TEST(Catalogue, MatchesTheEngineTables) {
    std::ifstream in(CORVIT_SOURCE_DIR "/catalogue.json");
    std::stringstream have;
    have << in.rdbuf();
    const std::string expected = expected_catalogue();
    if (have.str() != expected) {
        std::ofstream(CORVIT_BINARY_DIR "/catalogue.json.expected") << expected;
        FAIL() << "catalogue.json differs from the engine; the expected text is in " CORVIT_BINARY_DIR
                  "/catalogue.json.expected";
    }
}
