// catalogue.json, which the command line and the type declarations read, is
// written from the registries by corvit_catalogue (npm run catalogue); the
// committed file must be what the tool writes today.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string file_text(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string tool_output() {
    std::string out;
    if (std::FILE* p = ::popen(CORVIT_CATALOGUE_TOOL, "r")) {
        std::array<char, 4096> piece;
        std::size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), p)) > 0) out.append(piece.data(), n);
        ::pclose(p);
    }
    return out;
}

}  // namespace

TEST(Catalogue, IsWhatTheRegistriesGive) {
    const std::string expected = tool_output();
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(file_text(CORVIT_SOURCE_DIR "/catalogue.json") == expected)
        << "catalogue.json is out of date: run `npm run catalogue`";
}
