// The processor model tables (their rows, keys and uniqueness), the word scan
// that looks brand texts up in them, and the classification of brand texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "support/cpu.hpp"
#include "support/cpu_models.hpp"
#include "support/crc32c.hpp"

namespace {

using corvit_test::reg;
using corvit_test::script_processor;

using corvit_test::fixture_machine;
using VM::cpu::cpu_entry;

struct table_t {
    const char* name;
    const cpu_entry* rows;
    std::size_t count;
    bool fold;
};

table_t core_table() {
    table_t t{"Core", nullptr, 0, false};
    VM::cpu::get_intel_core_db(t.rows, t.count);
    return t;
}
table_t xeon_table() {
    table_t t{"Xeon", nullptr, 0, false};
    VM::cpu::get_intel_xeon_db(t.rows, t.count);
    return t;
}
table_t ultra_table() {
    table_t t{"Ultra", nullptr, 0, false};
    VM::cpu::get_intel_ultra_db(t.rows, t.count);
    return t;
}
table_t ryzen_table() {
    table_t t{"Ryzen", nullptr, 0, true};
    VM::cpu::get_amd_ryzen_db(t.rows, t.count);
    return t;
}

// The key of a word as defined for the tables, by the runtime byte step.
std::uint32_t key_of(const std::string& word, bool fold) {
    std::uint32_t crc = 0;
    for (char c : word) {
        if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        crc = VM::util::hash::crc32c_byte(crc, c);
    }
    return crc;
}

const cpu_entry* with_hash(const table_t& t, std::uint32_t hash) {
    for (std::size_t i = 0; i < t.count; ++i)
        if (t.rows[i].hash == hash) return &t.rows[i];
    return nullptr;
}

TEST(ModelTables, TellingRowsArePresentWithTheirKeyThreadsAndSmt) {
    struct row_t {
        table_t (*table)();
        const char* word;
        std::uint32_t hash;
        std::uint32_t threads;
        bool smt;
    };
    const row_t rows[] = {
        {core_table, "i7-8700K", 0x6723ACCB, 12, true},  {core_table, "i5-8400", 0xC8F4FFBD, 6, false},
        {core_table, "i3-8100", 0x9A125E6D, 4, false},   {core_table, "i9-13900K", 0x2117DF63, 32, true},
        {core_table, "i3-N305", 0xB12EF05F, 8, false},   {xeon_table, "D-1518", 0x1AC12738, 8, true},
        {xeon_table, "E-2124", 0x70A9064B, 4, false},    {xeon_table, "W-3175X", 0x5F0FFF14, 56, true},
        {xeon_table, "w9-3495X", 0x0580EB43, 112, true}, {ultra_table, "285K", 0xED0563C3, 24, false},
        {ultra_table, "155H", 0x9FB911AF, 22, true},     {ultra_table, "258V", 0x8181DACD, 8, false},
        {ryzen_table, "3600", 0x6C990734, 12, true},     {ryzen_table, "5950x", 0x48E8C7CB, 32, true},
        {ryzen_table, "3200g", 0x393B81D3, 4, false},    {ryzen_table, "3020e", 0x280880A8, 2, false},
        {ryzen_table, "7995wx", 0x2B01A7B5, 192, true},  {ryzen_table, "370", 0x7108D49A, 24, true},
    };
    for (const auto& r : rows) {
        const table_t t = r.table();
        SCOPED_TRACE(std::string(t.name) + " " + r.word);
        EXPECT_EQ(key_of(r.word, t.fold), r.hash);  // the runtime key agrees with the listed one
        const cpu_entry* e = with_hash(t, r.hash);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->threads, r.threads);
        EXPECT_EQ(e->smt, r.smt);
    }
}

TEST(ModelTables, NoTwoRowsOfATableShareAKey) {
    for (const table_t& t : {core_table(), xeon_table(), ultra_table(), ryzen_table()}) {
        SCOPED_TRACE(t.name);
        std::set<std::uint32_t> keys;
        for (std::size_t i = 0; i < t.count; ++i) EXPECT_TRUE(keys.insert(t.rows[i].hash).second) << i;
        EXPECT_GT(t.count, 0u);
    }
}

// Every row of every table, written out as its word, found by the word scan in
// a brand text of the shape that the maker prints: the key of each row is the
// key of its word, and no other word of such a text (nor the part of a word
// before its "-") takes the match from it.
struct word_row {
    const char* word;
    std::uint32_t threads;
    bool smt;
};
#define MODEL(word, threads, smt) word_row{word, threads, smt},
const word_row core_words[] = {
#include "support/cpu_models/intel_core.inc"
};
const word_row xeon_words[] = {
#include "support/cpu_models/intel_xeon.inc"
};
const word_row ultra_words[] = {
#include "support/cpu_models/intel_ultra.inc"
};
const word_row ryzen_words[] = {
#include "support/cpu_models/amd_ryzen.inc"
};
#undef MODEL

template <std::size_t N>
void expect_every_row_found(const table_t& t, const word_row (&words)[N], const char* before, const char* after) {
    SCOPED_TRACE(t.name);
    ASSERT_EQ(t.count, N);
    std::size_t smt_rows = 0;
    for (const word_row& w : words) {
        const std::string text = std::string(before) + w.word + after;
        const cpu_entry* e = VM::cpu::find_model_entry(text.c_str(), t.rows, t.count, t.fold);
        ASSERT_NE(e, nullptr) << text;
        EXPECT_EQ(e->hash, key_of(w.word, t.fold)) << text;
        EXPECT_EQ(e->threads, w.threads) << text;
        EXPECT_EQ(e->smt, w.smt) << text;
        smt_rows += w.smt;
    }
    // The sizes of the tables as carried from the model lists.
    std::printf("[ figures  ] %s table: %zu rows, %zu with SMT\n", t.name, N, smt_rows);
}

TEST(ModelTables, EveryRowIsFoundInABrandTextOfItsKind) {
    expect_every_row_found(core_table(), core_words, "Intel(R) Core(TM) ", " CPU @ 3.70GHz");
    expect_every_row_found(xeon_table(), xeon_words, "Intel(R) Xeon(R) ", " CPU @ 3.10GHz");
    expect_every_row_found(ultra_table(), ultra_words, "Intel(R) Core(TM) Ultra 7 ", "");
    expect_every_row_found(ryzen_table(), ryzen_words, "AMD Ryzen 9 ", " 16-Core Processor");
}

TEST(ModelTables, AmdWordsAreLowerCaseAndFoundWhateverTheCaseOfTheText) {
    const table_t t = ryzen_table();
    for (const word_row& w : ryzen_words) {
        std::string upper = w.word;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const std::string text = "AMD Ryzen 7 " + upper + " 8-Core Processor";
        const cpu_entry* e = VM::cpu::find_model_entry(text.c_str(), t.rows, t.count, true);
        ASSERT_NE(e, nullptr) << text;
        EXPECT_EQ(e->hash, key_of(w.word, false)) << text;  // key of the word as it stands
    }
}

TEST(FindModelEntry, BrandTexts) {
    struct case_t {
        table_t (*table)();
        const char* text;
        bool fold;
        int threads;  // -1: no row
    };
    const case_t cases[] = {
        {core_table, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", false, 12},
        {ryzen_table, "AMD Ryzen 9 5950X 16-Core Processor", true, 32},
        {ryzen_table, "AMD Ryzen 9 5950X 16-Core Processor", false, -1},  // the key is that of 5950x
        {ryzen_table, "AMD Ryzen 7 5800X 8-Core Processor", true, 16},
        {ultra_table, "Intel(R) Core(TM) Ultra 7 155H", false, 22},
        {xeon_table, "Intel(R) Xeon(R) W-3175X CPU @ 3.10GHz", false, 56},
        {xeon_table, "Intel(R) Xeon(R) w9-3495X", false, 112},
        {core_table, "Intel(R) Core(TM) i7-8700K", false, 12},  // a word that ends the text
        {core_table, "i5-8400 i7-8700K", false, 12},            // the last match wins
        {core_table, "i7-8700K i5-8400", false, 6},
        {core_table, "Intel(R) Core(TM) I7-8700K CPU", false, -1},  // Intel words keep their case
        {core_table, "", false, -1},
        {core_table, "Unknown", false, -1},
        {core_table, "--- (((", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const table_t t = c.table();
        const cpu_entry* e = VM::cpu::find_model_entry(c.text, t.rows, t.count, c.fold);
        if (c.threads < 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->threads, static_cast<std::uint32_t>(c.threads));
        }
    }
    const table_t t = core_table();
    EXPECT_EQ(VM::cpu::find_model_entry(nullptr, t.rows, t.count, false), nullptr);
}

// The word scan against a small table of chosen keys: which prefixes of a
// word are looked up, and what happens past 32 bytes of one word.
TEST(FindModelEntry, LooksUpEachWordAtItsEndAndBeforeEachDash) {
    const std::string w32 = "abcdefghijklmnopqrstuvwxyz012345";  // 32 bytes
    ASSERT_EQ(w32.size(), 32u);
    const cpu_entry rows[] = {
        {key_of("i7", false), 1, false},
        {key_of(w32, false), 2, false},
        {key_of(w32.substr(0, 10), false), 3, false},
        {key_of("next", false), 4, false},
        {key_of("8700K", false), 5, false},
        {key_of("a-", false), 6, false},
    };
    auto threads = [&](const std::string& text) -> int {
        const cpu_entry* e = VM::cpu::find_model_entry(text.c_str(), rows, std::size(rows), false);
        return e ? static_cast<int>(e->threads) : -1;
    };
    EXPECT_EQ(threads("i7-9999"), 1);   // the part before the dash
    EXPECT_EQ(threads("x-8700K"), -1);  // the part after a dash is never a word of its own
    EXPECT_EQ(threads("a--"), 6);       // a dash that the next byte does not continue ends a lookup
    EXPECT_EQ(threads(w32), 2);         // exactly 32 bytes: looked up at its end
    EXPECT_EQ(threads(w32 + " "), 2);
    // 33 bytes and more: the first 32 are looked up only when a "-" follows
    // them, and the rest of the word up to the next space is skipped.
    EXPECT_EQ(threads(w32 + "6"), -1);
    EXPECT_EQ(threads(w32 + "-"), 2);
    EXPECT_EQ(threads(w32 + "-next"), 2);     // "next" belongs to the skipped rest
    EXPECT_EQ(threads(w32 + "6(next)"), -1);  // skipped up to the space, not to the "("
    EXPECT_EQ(threads(w32 + "6(next) next"), 4);
    // A dash within the first 32 bytes is looked up as usual.
    EXPECT_EQ(threads(w32.substr(0, 10) + "-" + w32 + "xyz"), 3);
}

// --- classification, against a scripted processor ----------------------------

class GetModel : public ::testing::Test {
protected:
    void SetUp() override { m.install(); }
    fixture_machine m;
};

TEST_F(GetModel, ClassifiesBrandTexts) {
    struct case_t {
        const char* vendor;
        const char* brand;
        bool found, is_xeon, is_i_series, is_ryzen;
    };
    const case_t cases[] = {
        {"GenuineIntel", "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", true, false, true, false},
        {"GenuineIntel", "Intel(R) Core(TM) Ultra 7 155H", true, false, false, false},
        {"GenuineIntel", "Intel(R) Xeon(R) W-3175X CPU @ 3.10GHz", true, true, false, false},
        // "Ultra" without a digit falls through to the i-series and Xeon
        // rules, which need a digit too; "Ultra" is matched case-sensitively.
        {"GenuineIntel", "Intel Ultra i-series", false, false, false, false},
        {"GenuineIntel", "Intel Ultra i-series 7", true, false, false, false},
        {"GenuineIntel", "Intel(R) Core(TM) ultra i7-8700K", true, false, true, false},
        {"GenuineIntel", "Intel(R) Xeon(R) CPU W-ULTRA 9", true, true, false, false},
        {"GenuineIntel", "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz", false, false, false, false},
        {"GenuineIntel", "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", true, true, false, false},
        {"AuthenticAMD", "AMD Ryzen 7 5800X 8-Core Processor", true, false, false, true},
        {"AuthenticAMD", "AMD EPYC 7763 64-Core Processor", false, false, false, false},
        {"AuthenticAMD", "Intel(R) Core(TM) i7-8700K CPU", false, false, false, false},
        {"HygonGenuine", "Hygon C86 7185 32-core Processor", false, false, false, false},
        {"CentaurHauls", "AMD Ryzen 7 5800X i7-8700K", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.brand);
        m.forget();
        script_processor(m, c.vendor, c.brand);
        const VM::cpu::model_info info = VM::cpu::get_model();
        EXPECT_EQ(info.found, c.found);
        EXPECT_EQ(info.is_xeon, c.is_xeon);
        EXPECT_EQ(info.is_i_series, c.is_i_series);
        EXPECT_EQ(info.is_ryzen, c.is_ryzen);
        if (c.found) {
            ASSERT_NE(info.text, nullptr);
            EXPECT_STREQ(info.text, c.brand);
        } else {
            EXPECT_EQ(info.text, nullptr);
        }
    }
}

TEST_F(GetModel, UltraTextFindsItsRow) {
    script_processor(m, "GenuineIntel", "Intel(R) Core(TM) Ultra 7 155H");
    const VM::cpu::model_info info = VM::cpu::get_model();
    ASSERT_TRUE(info.found);
    const table_t t = ultra_table();
    const cpu_entry* e = VM::cpu::find_model_entry(info.text, t.rows, t.count, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->threads, 22u);
    EXPECT_TRUE(e->smt);
}

TEST_F(GetModel, BrandLeavesNotSupportedGiveUnknownAndNothingFound) {
    m.leaf(0, {0x16, reg("Genu"), reg("ntel"), reg("ineI")});
    m.leaf(0x80000000u, {0x80000001u, 0, 0, 0});
    const VM::cpu::model_info info = VM::cpu::get_model();
    EXPECT_FALSE(info.found);
    EXPECT_EQ(info.text, nullptr);
}

}  // namespace
