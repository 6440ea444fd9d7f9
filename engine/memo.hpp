// The engine's pieces of one computation, shared by its sources, and the
// memo of the last answer.
#pragma once

#include <memory>
#include <string>

#include "engine/vm.hpp"

namespace VM {

namespace core {

// The detected techniques of a flag set (see detected_enums).
std::vector<enum_flags> detected_in(const flagset& flags);

// From now on this thread's votes go into `ballot` instead of the
// scoreboard; null sends them to the scoreboard again.
void collect_votes(std::vector<brand_enum>* ballot);

}  // namespace core

namespace brands {

// The brand list of the scoreboard that a scoring run with this score left.
brand_list_t list_from_scoreboard(std::uint16_t score);

// The leading brand of each layer kind in a brand list, innermost first.
std::vector<brand_enum> layers_of(const brand_list_t& list);

}  // namespace brands

// The one-sentence conclusion for a percentage and a brand list.
std::string conclusion_text(std::uint8_t percentage, const flagset& flags, const brands::brand_list_t& list);

namespace memo {

// The last answer and the flag set it was computed for. Replaced whole by
// each computation (under the computation lock), read without the lock by
// peek(), hence shared and atomic.
struct result_memo {
    flagset flags;
    result value;
};
extern std::shared_ptr<const result_memo> last;

}  // namespace memo

}  // namespace VM
