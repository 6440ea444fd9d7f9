// Gathering a computation's outcomes (kept ones replayed, fresh ones run,
// those that wait on threads of their own) and keeping the last answer.
#include "engine/detector.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/testing.hpp"

namespace VM {

namespace {

const core::technique_table_t no_techniques{};

// Techniques of other operating systems: never probed, never detected.
constexpr std::array<bool, flag_count> make_other_os() {
    std::array<bool, flag_count> other{};
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes)
#define OTHER_OS(number, NAME) other[number] = true;
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
    return other;
}
constexpr std::array<bool, flag_count> other_os = make_other_os();

[[noreturn]] void check_failed(const char* text, const char* function, const char* file, int line) {
    throw std::invalid_argument(std::string(text) + ", error in " + function + " at " + file + ":" +
                                std::to_string(line) + ". Consult the documentation's flag handler for VM::check()");
}

// A probe that voted for a brand its registry row does not declare.
void check_declared(enum_flags technique, const outcome& found) {
    for (const brand_enum b : found.votes)
        if (!registry::declared_votes(technique).test(static_cast<std::size_t>(b)))
            throw std::logic_error(flag_to_string(technique) + " voted for " + brands::brand_enum_to_string(b) +
                                   ", which its row of registry/techniques.def does not declare");
}

// The fresh probes of a full computation that wait, started on a few threads
// at once, in the computation's store, while the computation runs the
// others; it then takes each outcome in table order.
class waiting_probes {
public:
    static constexpr std::size_t max_threads = 4;

    waiting_probes(const flagset& selection, const core::technique_table_t& table,
                   const std::array<std::shared_ptr<const outcome>, flag_count>& kept, core::computation_store* store)
        : store_(store) {
        for (const enum_flags n : registry::techniques) {
            const core::technique_entry& t = table[n];
            if (selection.test(n) && t.probe && t.waits && !kept[n])
                slots_.push_back(std::make_unique<slot>(n, t.probe));
        }
        const std::size_t threads = std::min(slots_.size(), max_threads);
        try {
            for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            // No more threads to be had: the computation runs the rest itself.
        }
    }
    waiting_probes(const waiting_probes&) = delete;
    waiting_probes& operator=(const waiting_probes&) = delete;
    ~waiting_probes() {
        for (std::thread& w : workers_) w.join();
    }

    // Whether technique n is one of them; if so, its outcome once its probe
    // has run (here, if no thread has taken it yet).
    bool take(enum_flags n, outcome& found) {
        const auto it = std::find_if(slots_.begin(), slots_.end(), [n](const auto& s) { return s->technique == n; });
        if (it == slots_.end()) return false;
        slot& s = **it;
        if (!s.claimed.exchange(true)) {
            run(s);
        } else {
            std::unique_lock<std::mutex> wait(lock_);
            done_.wait(wait, [&s] { return s.done; });
        }
        found = std::move(s.found);
        return true;
    }

private:
    struct slot {
        slot(enum_flags n, core::probe_fn p) : technique(n), probe(p) {}
        const enum_flags technique;
        const core::probe_fn probe;
        std::atomic<bool> claimed{false};
        bool done = false;  // under lock_
        outcome found;
    };

    void run(slot& s) {
        outcome found = core::observe(s.probe);
        {
            std::lock_guard<std::mutex> hold(lock_);
            s.found = std::move(found);
            s.done = true;
        }
        done_.notify_all();
    }

    void work() {
        const core::store_on_this_thread in_the_computation(store_);
        for (const auto& s : slots_)
            if (!s->claimed.exchange(true)) run(*s);
    }

    core::computation_store* const store_;
    std::vector<std::unique_ptr<slot>> slots_;
    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable done_;
};

detector* installed = nullptr;  // a test's, by testing::installed_detector

}  // namespace

detector::detector(const core::technique_table_t* table) : table_(table ? table : &no_techniques) {}

void detector::use_techniques(const core::technique_table_t& table) {
    // Every environment that loads the module hands the same table; one may
    // do it while another computes.
    std::lock_guard<std::mutex> hold(lock_);
    table_ = &table;
}

std::shared_ptr<const outcome> detector::fresh_outcome(enum_flags technique, outcome found) {
    if (check_votes_) check_declared(technique, found);
    if (found.answer && !found.kind) found.kind = (*table_)[technique].kind;
    auto kept = std::make_shared<const outcome>(std::move(found));
    outcomes_[technique] = kept;
    return kept;
}

computation detector::gather(const flagset& selection, bool shortcut) {
    computation c{selection, {}};
    const std::uint16_t limit = core::threshold(selection);
    core::computation_store store;
    const core::store_on_this_thread in_the_computation(&store);
    // The fresh outcomes of this computation; the others are replayed.
    std::array<bool, flag_count> fresh{};
    std::unique_ptr<waiting_probes> waiting;
    if (!shortcut && !sequential_) {
        waiting = std::make_unique<waiting_probes>(selection, *table_, outcomes_, &store);
        // The probes that do not wait run now, while the others wait on
        // their threads; the votes are still counted in table order below.
        for (const enum_flags n : registry::techniques) {
            const core::technique_entry& t = (*table_)[n];
            if (!t.probe || !selection.test(n) || t.waits || outcomes_[n]) continue;
            fresh_outcome(n, core::observe(t.probe));
            fresh[n] = true;
        }
    }
    std::uint16_t points = 0;
    for (const enum_flags n : registry::techniques) {
        const core::technique_entry& t = (*table_)[n];
        if (!t.probe || !selection.test(n)) continue;
        technique_run r{n, outcomes_[n], fresh[n]};
        if (!r.found) {
            outcome found;
            if (!(waiting && waiting->take(n, found))) found = core::observe(t.probe);
            r.found = fresh_outcome(n, std::move(found));
            r.fresh = true;
        }
        if (r.found->answer) points = static_cast<std::uint16_t>(points + t.points);
        c.techniques.push_back(std::move(r));
        if (shortcut && points >= limit) break;
    }
    return c;
}

const result& detector::compute(const flagset& selection) {
    // Under the lock the memo changes only here, so the answer it holds
    // stays while the memo holds it.
    const std::shared_ptr<const last_answer> current = std::atomic_load(&last_);
    if (current && current->selection == selection) return current->answer;

    const computation c = gather(selection, false);
    // A technique of the selection that ought to have a probe and has none
    // (neither another system's nor marked as not on this processor) is a
    // faulty table.
    for (const enum_flags n : registry::techniques) {
        if (selection.test(n) && !other_os[n] && !(*table_)[n].not_here && !(*table_)[n].probe)
            check_failed("Flag is not known or not implemented",
                         "static std::vector<enum_flags> VM::detected_enums(const flagset &)", __FILE__, __LINE__);
    }
    auto fresh = std::make_shared<const last_answer>(last_answer{selection, answer_of(c, *table_)});
    std::atomic_store(&last_, fresh);
    return fresh->answer;
}

std::shared_ptr<const result> detector::peek(const flagset& selection) const {
    const std::shared_ptr<const last_answer> m = std::atomic_load(&last_);
    if (!m || m->selection != selection) return nullptr;
    return std::shared_ptr<const result>(m, &m->answer);
}

detector& process_detector() {
    static detector the_detector;
    return the_detector;
}

detector& current_detector() { return installed ? *installed : process_detector(); }

namespace testing {

installed_detector::installed_detector(const core::technique_table_t* table)
    : own_(table ? table : &process_detector().techniques()), previous_(installed) {
    installed = &own_;
}

installed_detector::~installed_detector() { installed = previous_; }

}  // namespace testing

namespace core {

void use_techniques(const technique_table_t& table) { process_detector().use_techniques(table); }

std::uint16_t run_all(const flagset& flags, bool shortcut) {
    const computation c = current_detector().gather(flags, shortcut);
    std::uint16_t score = 0;
    for (const technique_run& t : c.techniques)
        if (t.found->answer)
            score = static_cast<std::uint16_t>(score + current_detector().techniques()[t.technique].points);
    return score;
}

std::mutex& computation_lock() { return current_detector().lock(); }

}  // namespace core

const result& compute(const flagset& flags) { return current_detector().compute(flags); }

std::shared_ptr<const result> peek(const flagset& flags) { return current_detector().peek(flags); }

bool verdict_of(const flagset& flags) { return compute(flags).is_vm; }

std::uint8_t likelihood_of(const flagset& flags) { return compute(flags).percentage; }

std::vector<enum_flags> detected_enums(const flagset& flags) { return compute(flags).detected; }

std::string brand(const flagset& flags) { return compute(flags).brand; }

std::string type(const flagset& flags) { return compute(flags).type; }

std::string conclusion(const flagset& flags) { return compute(flags).conclusion; }

namespace brands {

brand_list_t brand_list(const flagset& flags) { return compute(flags).brand_list; }

std::string brand_multiple(const flagset& flags) { return brand_multiple(compute(flags).brand_list); }

}  // namespace brands

}  // namespace VM
