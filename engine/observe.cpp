// What a probe reports while it runs: its votes and what it saw, recorded
// into the outcome of the probe that runs on this thread.
#include <cstdio>
#include <string>

#include "engine/computation.hpp"
#include "engine/testing.hpp"

namespace VM {

namespace {

// The outcome being recorded on this thread; null outside a probe's run.
thread_local outcome* current_outcome = nullptr;

// The store of the computation that runs probes on this thread.
thread_local core::computation_store* current_computation_store = nullptr;

constexpr std::size_t seen_limit = 160;

// Printable ASCII as it is, tabs and line ends as spaces, every other byte
// as \xNN, so that what a probe read (firmware strings, tool output) is
// plain text wherever it is shown.
// A text longer than `limit` characters is cut, whole characters and escapes
// kept, to end in "..." at `limit`.
std::string plain_text(const std::string& bytes, std::size_t limit) {
    std::string out;
    std::size_t fits = 0;  // how much of `out` stays if it has to be cut
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else if (b == '\t' || b == '\n' || b == '\r') {
            out += ' ';
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        }
        if (out.size() <= limit - 3) fits = out.size();
        if (out.size() > limit) {
            out.resize(fits);
            return out + "...";
        }
    }
    return out;
}

// Bound for a source, which is a path or a command: it is never cut in
// practice, but what the machine names (a directory entry) is its part.
constexpr std::size_t source_limit = 512;

}  // namespace

namespace core {

computation_store::slot& computation_store::slot_of(const void* key) {
    std::lock_guard<std::mutex> hold(lock_);
    std::unique_ptr<slot>& s = slots_[key];
    if (!s) s = std::make_unique<slot>();
    return *s;
}

computation_store* current_store() { return current_computation_store; }

store_on_this_thread::store_on_this_thread(computation_store* store) : previous_(current_computation_store) {
    current_computation_store = store;
}

store_on_this_thread::~store_on_this_thread() { current_computation_store = previous_; }

outcome observe(probe_fn probe) {
    outcome found;
    outcome* const outer = current_outcome;
    current_outcome = &found;
    try {
        found.answer = probe();
    } catch (...) {
        found.answer = false;
    }
    current_outcome = outer;
    if (!found.answer) found = outcome{};
    return found;
}

void add_brand_point(brand_enum brand) {
    if (brand != brand_enum::UNKNOWN && current_outcome) current_outcome->votes.push_back(brand);
}

void record_evidence(const std::string& source, const std::string& seen) {
    if (!current_outcome) return;
    current_outcome->source = plain_text(source, source_limit);
    current_outcome->seen = plain_text(seen, seen_limit);
}

void record_container_id(const std::string& id) {
    if (current_outcome) current_outcome->container_id = plain_text(id, seen_limit);
}

void record_kind(evidence_kind kind) {
    if (current_outcome) current_outcome->kind = kind;
}

void record_outer_container(brand_enum brand) {
    if (current_outcome && brand != brand_enum::UNKNOWN) current_outcome->outer.push_back(brand);
}

}  // namespace core

namespace testing {

recording::recording(outcome& into) : previous_(current_outcome) { current_outcome = &into; }

recording::~recording() { current_outcome = previous_; }

outcome* recording::current() { return current_outcome; }

}  // namespace testing

}  // namespace VM
