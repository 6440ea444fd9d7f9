// One call's detector: reads the options object into a selection and
// computes the result record for it.
#pragma once

#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/vm.hpp"

namespace Corvit {

class Corvitor {
public:
    // Reads the call's first argument; throws Napi::Error when a getter or a
    // proxy trap throws.
    explicit Corvitor(const Napi::CallbackInfo& info);

    // The result of one computation, as JavaScript receives it.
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
            std::vector<std::string> chain;       // its id, then those it refines
            std::string containerId;              // empty when not known
            std::vector<std::string> techniques;  // that support it
        };
        std::vector<Layer> layers;  // innermost first
        struct Vote {
            std::string id;
            int votes;
        };
        struct Evidence {
            std::string technique;
            int points;
            std::vector<Vote> brands;
            std::string source;
            std::string seen;
            std::string weight;
        };
        std::vector<Evidence> evidence;
        int score = 0;
        int threshold = 0;

        VMInfo() = default;
        explicit VMInfo(const VM::result& r);
    };

    // Whether the call asked for the evidence (`explain`).
    bool Explain() const { return explain_; }

    // The last answer of the engine when it was for this call's options,
    // read without waiting; else null.
    std::shared_ptr<const VM::result> Cached() const;

    // The engine's answer for this call's options: the last answer when it
    // was for the same options (read without waiting), else a computation
    // under the engine's lock.
    VMInfo Compute() const;

private:
    VM::flagset selection_;
    bool explain_ = false;
};

}  // namespace Corvit
