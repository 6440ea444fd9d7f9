// The one-sentence conclusion: an opening from the percentage, then the
// leading brand.
#include "engine/answer_parts.hpp"
#include "engine/brand_table.hpp"

namespace VM {

namespace {

constexpr const char* bare_metal = "Running on bare metal";

// Null means bare metal.
const char* opening(std::uint8_t percentage, bool dynamic) {
    // A full 100 needs no DYNAMIC flag; without that flag anything lower, such as 99, reads as
    // bare metal.
    if (percentage == 100) return "Running inside";
    if (!dynamic || percentage == 0) return nullptr;
    struct band {
        std::uint8_t up_to;
        const char* text;
    };
    static constexpr band bands[] = {
        {20, "Very unlikely"}, {35, "Unlikely"}, {49, "Potentially"},
        {62, "Might be"},      {75, "Likely"},   {99, "Very likely"},
    };
    // Bounds are inclusive and ascending, so the first match wins: 20 gives "Very unlikely", 21
    // "Unlikely", 50 "Might be".
    for (const band& b : bands)
        if (percentage <= b.up_to) return b.text;
    return nullptr;
}

}  // namespace

std::string conclusion_text(std::uint8_t percentage, const flagset& flags, const brands::brand_list_t& list) {
    const char* open = opening(percentage, flags.test(DYNAMIC));
    if (!open) return bare_metal;

    const brand_enum lead = list.front().first;
    std::string sentence = open;
    sentence += brands::brand_table[static_cast<std::size_t>(lead)].article_an ? " an " : " a ";
    if (lead == brand_enum::UNKNOWN || lead == brand_enum::VM_OTHER)
        sentence += "unknown";
    else if (lead == brand_enum::CONTAINER_OTHER)
        sentence += "unknown container";
    else if (flags.test(MULTIPLE))
        sentence += brands::brand_multiple(list);
    else
        sentence += brands::brand_enum_to_string(lead);
    if (lead != brand_enum::HYPERV_ROOT) sentence += " VM";
    return sentence;
}

}  // namespace VM
