// The answer as JavaScript receives it: a fresh object for one result
// record, with its fields in the documented order.
#pragma once

#include <napi.h>

#include "binding/corvitor.hpp"

namespace Corvit {

// { isVM, brand, type, conclusion, percentage, detectedTechniques, layers },
// each layer { id, brand, type, chain } and its containerId where one is
// known; with `explain`, each layer also has
// its supporting `techniques`, and the answer `evidence`, `score` and
// `threshold` after the layers.
Napi::Object ToObject(Napi::Env env, const Corvitor::VMInfo& r, bool explain);

}  // namespace Corvit
