// The engine's memo caches: each keeps the answer for the last flag set it
// was asked about.
#pragma once

#include <string>

#include "engine/vm.hpp"

namespace VM::memo {

struct brand_list_memo {
    bool cached = false;
    flagset cached_flags;
    brands::brand_list_t cache;
};
struct single_brand_memo {
    bool cached = false;
    flagset cached_flags;
    brand_enum brand_cache = brand_enum::UNKNOWN;
};
struct multi_brand_memo {
    bool cached = false;
    flagset cached_flags;
    std::string brand_cache;
};
// Keeps the whole sentence, however long.
struct conclusion_memo {
    bool cached = false;
    flagset cached_flags;
    std::string cache;
};

extern brand_list_memo brand_list;
extern single_brand_memo single_brand;
extern multi_brand_memo multi_brand;
extern conclusion_memo conclusion;

}  // namespace VM::memo
