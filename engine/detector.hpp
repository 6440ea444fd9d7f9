// The cache that a process keeps between its computations: each probe's
// outcome (a probe runs at most once per process) and the last answer with
// its selection. The process has one detector; a test makes its own and
// installs it for a while (engine/testing.hpp).
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "engine/computation.hpp"
#include "engine/vm.hpp"

namespace VM {

class detector {
public:
    // Without a table no technique has a probe until one is handed over.
    explicit detector(const core::technique_table_t* table = nullptr);
    detector(const detector&) = delete;
    detector& operator=(const detector&) = delete;

    // Takes the table of probes (see core::use_techniques).
    void use_techniques(const core::technique_table_t& table);
    const core::technique_table_t& techniques() const { return *table_; }

    // The outcome of every technique of the selection that has a probe, in
    // table order: kept ones replayed, the others run now and kept. With
    // shortcut it stops once the points reach the threshold. Without it,
    // the fresh probes that wait run on a few threads at once, while the
    // others run in turn on the calling thread, none of them held up by a
    // probe that waits. Call it under lock().
    computation gather(const flagset& selection, bool shortcut);

    // The answer for a selection (see VM::compute). Call it under lock().
    const result& compute(const flagset& selection);

    // The last answer if it was for this selection, else null; no lock.
    std::shared_ptr<const result> peek(const flagset& selection) const;

    // The kept outcome of a technique, or null before its probe has run.
    std::shared_ptr<const outcome> kept(enum_flags technique) const { return outcomes_[technique]; }

    std::mutex& lock() { return lock_; }

    // True: every fresh probe runs in turn on the calling thread, as in a
    // shortcut run; false (as at start) runs the probes that wait on
    // threads of their own.
    void run_sequentially(bool sequential) { sequential_ = sequential; }

    // True (as at start in a test build): a computation in which a probe
    // votes for a brand that its registry row does not declare fails with
    // std::logic_error, so that the registry stays the truth about the
    // probes. A table of scripted probes, which vote as a test tells them,
    // turns it off.
    void check_declared_votes(bool check) { check_votes_ = check; }

private:
    struct last_answer {
        flagset selection;
        result answer;
    };

    std::shared_ptr<const outcome> fresh_outcome(enum_flags technique, outcome found);

    const core::technique_table_t* table_;
    std::array<std::shared_ptr<const outcome>, flag_count> outcomes_{};
    // Replaced whole by each computation (under the lock), read without the
    // lock by peek(), hence shared and atomic.
    std::shared_ptr<const last_answer> last_;
    std::mutex lock_;
    bool sequential_ = false;
#ifdef CORVIT_STRICT_REGISTRY
    bool check_votes_ = true;
#else
    bool check_votes_ = false;
#endif
};

// The process's detector.
detector& process_detector();

namespace core {

// While it lives, the probes that run on this thread belong to the
// computation of `store` (see current_store).
class store_on_this_thread {
public:
    explicit store_on_this_thread(computation_store* store);
    ~store_on_this_thread();
    store_on_this_thread(const store_on_this_thread&) = delete;
    store_on_this_thread& operator=(const store_on_this_thread&) = delete;

private:
    computation_store* previous_;
};

}  // namespace core

// The detector that the free functions of vm.hpp use: the process's, unless
// a test has installed one of its own.
detector& current_detector();

}  // namespace VM
