// For the engine's own tests and the probes' tests: a detector of their own,
// with empty caches, that the free functions of vm.hpp use while it is
// installed, and a record of what probes called directly report. Nothing in
// the module uses them.
#pragma once

#include "engine/detector.hpp"

namespace VM::testing {

class installed_detector {
public:
    // Over `table`, or over the table that the process was handed.
    explicit installed_detector(const core::technique_table_t* table = nullptr);
    ~installed_detector();
    installed_detector(const installed_detector&) = delete;
    installed_detector& operator=(const installed_detector&) = delete;

    detector& get() { return own_; }

private:
    detector own_;
    detector* previous_;
};

// While it lives, the votes and evidence of probes called directly on this
// thread (outside a computation, which records each probe apart) go into
// `into`.
class recording {
public:
    explicit recording(outcome& into);
    ~recording();
    // The outcome that this thread records into, or null.
    static outcome* current();
    recording(const recording&) = delete;
    recording& operator=(const recording&) = delete;

private:
    outcome* previous_;
};

}  // namespace VM::testing
