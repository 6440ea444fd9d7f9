// One computation as a value: the selection it was asked for and each
// technique's outcome, from which the answer is built and nothing else.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/vm.hpp"

namespace VM {

// What one probe found. A false answer keeps no votes and no evidence.
struct outcome {
    bool answer = false;
    std::vector<brand_enum> votes;  // in the order given, UNKNOWN never among them
    std::string source;
    std::string seen;
    // The container's identifier, where the probe read one (64 hexadecimal
    // digits from a cgroup path, a runtime's mount, its marker file).
    std::string container_id;
    // What the evidence is, when the probe named it; else its row's kind.
    std::optional<evidence_kind> kind;
    // Containers around the one found, innermost first.
    std::vector<brand_enum> outer;
};

// One technique's part in a computation.
struct technique_run {
    enum_flags technique;
    std::shared_ptr<const outcome> found;
    // The probe ran in this computation, and every vote of it counts. An
    // outcome kept from an earlier computation is replayed: it counts its
    // points and one vote, for the last brand it voted for.
    bool fresh;
};

struct computation {
    flagset selection;
    // The techniques of the selection that have a probe here, in table order.
    std::vector<technique_run> techniques;
};

// The votes that a technique's outcome counts in a computation.
std::vector<brand_enum> counted_votes(const technique_run& t);

// The answer of a computation: a function of its selection, its outcomes and
// the points of the table, and of nothing else.
result answer_of(const computation& c, const core::technique_table_t& table);

namespace core {

// What the probes of one computation share: values that the first probe to
// ask for one makes, each under a key of its own, and that every probe of
// the same computation then gets, on whatever thread it runs. The engine
// makes one store for each computation and drops it when the computation
// ends; it knows nothing of what the values are (the techniques keep the
// sources they read there).
class computation_store {
public:
    computation_store() = default;
    computation_store(const computation_store&) = delete;
    computation_store& operator=(const computation_store&) = delete;

    // The value under `key`: a T made empty and filled in place by
    // `fill(T&)` for the first to ask; one that asks meanwhile waits for it.
    // Should `fill` throw, nothing is kept and the next to ask makes it
    // again. The value is never moved once filled.
    template <typename T, typename Fill>
    std::shared_ptr<const T> once(const void* key, Fill&& fill) {
        slot& s = slot_of(key);
        std::call_once(s.made, [&] {
            auto value = std::make_shared<T>();
            fill(*value);
            s.value = std::move(value);
        });
        return std::static_pointer_cast<const T>(s.value);
    }

private:
    struct slot {
        std::once_flag made;
        std::shared_ptr<const void> value;
    };
    slot& slot_of(const void* key);

    std::mutex lock_;
    std::map<const void*, std::unique_ptr<slot>> slots_;
};

// The store of the computation whose probe runs on this thread; null
// outside a computation (a probe called on its own).
computation_store* current_store();

// Runs a probe, recording what it votes for and what it says it saw into an
// outcome of its own; anything it throws makes the answer false. A probe
// that asks another probe (techniques::ask) gets that probe's outcome apart
// from its own.
outcome observe(probe_fn probe);

}  // namespace core

}  // namespace VM
