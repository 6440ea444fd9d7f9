// The answer as JavaScript receives it: a fresh object for one result
// record, with its fields in the documented order.
#pragma once

#include <napi.h>

#include "binding/corvitor.hpp"

namespace Corvit {

// { isVM, brand, type, conclusion, percentage, detectedTechniques, layers },
// each layer { id, brand, type }.
Napi::Object ToObject(Napi::Env env, const Corvitor::VMInfo& r);

}  // namespace Corvit
