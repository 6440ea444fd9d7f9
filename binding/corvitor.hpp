// One call's detector: reads the options object into the name tables and
// computes the result record from them.
#pragma once

#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/options.hpp"

namespace Corvit {

class Corvitor : public VM::option_tables {
public:
    // Reads the call's first argument; throws Napi::Error when a getter or a
    // proxy trap throws.
    explicit Corvitor(const Napi::CallbackInfo& info);

    // The result of one computation.
    struct VMInfo {
        std::string brand;
        std::string type;
        std::string conclusion;
        bool isVM = false;
        std::uint8_t percentage = 0;
        std::vector<std::string> detectedTechniques;
        struct Layer {
            std::string id;
            std::string brand;
            std::string type;
        };
        std::vector<Layer> layers;  // innermost first

        VMInfo() = default;
        explicit VMInfo(const VM::result& r);
    };

    // The last answer of the engine when it was for this call's options,
    // read without waiting; else null.
    std::shared_ptr<const VM::result> Cached();

    // The engine's answer for this call's options: the last answer when it
    // was for the same options (read without waiting), else a computation
    // under the engine's lock.
    VMInfo Compute();
};

}  // namespace Corvit
