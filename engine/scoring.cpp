// Argument handling, the technique table in use, and the scoring run with
// its per-technique cache.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/memo.hpp"
#include "engine/testing.hpp"
#include "engine/vm.hpp"

namespace VM {

namespace memo {
std::array<cache_entry, flag_count> cache_table{};
}

namespace core {

namespace {

const technique_table_t no_techniques{};
const technique_table_t* handed_table = &no_techniques;  // by use_techniques
const technique_table_t* active_table = &no_techniques;  // the same, or a test's

// Techniques of other operating systems: never probed, never detected.
constexpr std::array<bool, flag_count> make_other_os() {
    std::array<bool, flag_count> other{};
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch)
#define OTHER_OS(number, NAME) other[number] = true;
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
    return other;
}
constexpr std::array<bool, flag_count> other_os = make_other_os();

const flagset& get_techniques_mask() {
    static const flagset mask = [] {
        flagset f;
        for (enum_flags t : registry::techniques) f.set(t);
        return f;
    }();
    return mask;
}

// Every technique and DEFAULT, less the default-disabled techniques.
const flagset& generate_default() {
    static const flagset default_flags = [] {
        flagset f = get_techniques_mask();
        f.set(DEFAULT);
        for (enum_flags d : disabled_techniques)
            if (d < flag_count) f.reset(d);
        return f;
    }();
    return default_flags;
}

flagset generate_all() {
    flagset f = generate_default();
    for (enum_flags d : disabled_techniques)
        if (d < flag_count) f.set(d);
    return f;
}

bool sequential_for_tests = false;

// Calls a probe that must not throw; if one does, it found nothing.
bool call(probe_fn probe) {
    try {
        return probe();
    } catch (...) {
        return false;
    }
}

// Runs probe n for the first time and caches its answer. A probe's votes
// stand only when it answers true; a false answer undoes them.
bool run_fresh(std::size_t n) {
    const technique_entry& t = (*active_table)[n];
    last_detected_brand = brand_enum::UNKNOWN;
    const scoreboard_t before = brand_scoreboard;
    const bool result = call(t.probe);
    memo::cache_entry& e = memo::cache_table[n];
    if (result) {
        e = {true, t.points, true, last_detected_brand};
    } else {
        brand_scoreboard = before;
        last_detected_brand = brand_enum::UNKNOWN;
        e = {false, 0, true, brand_enum::UNKNOWN};
    }
    return result;
}

// The fresh probes of a full run that wait, started on a few threads at
// once while the run goes on. Each votes into a ballot of its own; the run
// takes each answer, in table order, when it comes to that technique.
class waiting_probes {
public:
    static constexpr std::size_t max_threads = 4;

    explicit waiting_probes(const flagset& flags) {
        for (const enum_flags n : registry::techniques) {
            const technique_entry& t = (*active_table)[n];
            if (flags.test(n) && t.probe && t.waits && !memo::cache_table[n].has_value)
                slots_.push_back(std::make_unique<slot>(n, t.probe));
        }
        const std::size_t threads = std::min(slots_.size(), max_threads);
        try {
            for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            // No more threads to be had: the run calls the rest itself.
        }
    }
    waiting_probes(const waiting_probes&) = delete;
    waiting_probes& operator=(const waiting_probes&) = delete;
    ~waiting_probes() {
        for (std::thread& w : workers_) w.join();
    }

    // Whether technique n is one of them; if so, its answer and votes once
    // its probe has run (here, if no thread has taken it yet).
    bool take(enum_flags n, bool& answer, std::vector<brand_enum>& votes) {
        const auto it = std::find_if(slots_.begin(), slots_.end(), [n](const auto& s) { return s->technique == n; });
        if (it == slots_.end()) return false;
        slot& s = **it;
        if (!s.claimed.exchange(true)) {
            run(s);
        } else {
            std::unique_lock<std::mutex> wait(lock_);
            done_.wait(wait, [&s] { return s.done; });
        }
        answer = s.answer;
        votes = std::move(s.votes);
        return true;
    }

private:
    struct slot {
        slot(enum_flags n, probe_fn p) : technique(n), probe(p) {}
        const enum_flags technique;
        const probe_fn probe;
        std::atomic<bool> claimed{false};
        bool done = false;  // under lock_
        bool answer = false;
        std::vector<brand_enum> votes;
    };

    void run(slot& s) {
        std::vector<brand_enum> votes;
        collect_votes(&votes);
        const bool answer = call(s.probe);
        collect_votes(nullptr);
        {
            std::lock_guard<std::mutex> hold(lock_);
            s.answer = answer;
            s.votes = std::move(votes);
            s.done = true;
        }
        done_.notify_all();
    }

    void work() {
        for (const auto& s : slots_)
            if (!s->claimed.exchange(true)) run(*s);
    }

    std::vector<std::unique_ptr<slot>> slots_;
    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable done_;
};

// Applies the answer of a probe that ran on its own ballot, as run_fresh
// would have had it run here: its votes stand only for a true answer.
bool apply(std::size_t n, bool answer, const std::vector<brand_enum>& votes) {
    last_detected_brand = brand_enum::UNKNOWN;
    memo::cache_entry& e = memo::cache_table[n];
    if (!answer) {
        e = {false, 0, true, brand_enum::UNKNOWN};
        return false;
    }
    for (const brand_enum b : votes) add_brand_point(b);
    e = {true, (*active_table)[n].points, true, last_detected_brand};
    return true;
}

[[noreturn]] void check_failed(const char* text, const char* function, const char* file, int line) {
    throw std::invalid_argument(std::string(text) + ", error in " + function + " at " + file + ":" +
                                std::to_string(line) + ". Consult the documentation's flag handler for VM::check()");
}

}  // namespace

void use_techniques(const technique_table_t& table) {
    // Every environment that loads the module hands the same table; one may
    // do it while another computes.
    std::lock_guard<std::mutex> hold(computation_lock());
    if (active_table == handed_table) active_table = &table;
    handed_table = &table;
}

const technique_table_t& techniques() { return *active_table; }

flagset arg_handler_list(const enum_flags* flags, std::size_t count) {
    flagset set;
    for (std::size_t i = 0; i < count; ++i) set.set(flags[i]);  // std::out_of_range past the last flag
    if (set.test(DEFAULT)) {
        set |= generate_default();
        set.reset(DEFAULT);
    }
    if ((set & get_techniques_mask()).none()) set |= generate_default();
    if (set.test(ALL)) {
        set |= generate_all();
        set.reset(ALL);
    }
    if (set.test(EXPERIMENTAL)) set.reset(FIRMWARE);
    set.reset(EXPERIMENTAL);
    return set;
}

std::uint16_t threshold(const flagset& flags) {
    return flags.test(HIGH_THRESHOLD) ? high_threshold : default_threshold;
}

std::uint16_t run_all(const flagset& flags, bool shortcut) {
    for (std::size_t b = 0; b < brand_count; ++b) brand_scoreboard[b] = {static_cast<brand_enum>(b), 0};
    const std::uint16_t limit = threshold(flags);
    std::unique_ptr<waiting_probes> waiting;
    if (!shortcut && !sequential_for_tests) waiting = std::make_unique<waiting_probes>(flags);
    std::uint16_t score = 0;
    for (const enum_flags n : registry::techniques) {
        if (!(*active_table)[n].probe || !flags.test(n)) continue;
        const memo::cache_entry& e = memo::cache_table[n];
        bool answer = false;
        std::vector<brand_enum> votes;
        if (e.has_value) {
            if (e.result) {
                score = static_cast<std::uint16_t>(score + e.points);
                add_brand_point(e.brand);
            }
        } else if (waiting && waiting->take(n, answer, votes) ? apply(n, answer, votes) : run_fresh(n)) {
            score = static_cast<std::uint16_t>(score + (*active_table)[n].points);
        }
        if (shortcut && score >= limit) return score;
    }
    return score;
}

// The techniques of a flag set that answered true, in ascending order. Run
// after a full scoring run, it only reads the cache; a technique that ought
// to have a probe and has none (neither another system's nor marked as not
// on this processor) is a faulty table.
std::vector<enum_flags> detected_in(const flagset& flags) {
    std::vector<enum_flags> found;
    for (const enum_flags n : registry::techniques) {
        if (!flags.test(n)) continue;
        memo::cache_entry& e = memo::cache_table[n];
        if (other_os[n] || (*active_table)[n].not_here) {
            e = {false, 0, true, brand_enum::UNKNOWN};
            continue;
        }
        bool result;
        if (e.has_value) {
            result = e.result;
        } else {
            if (!(*active_table)[n].probe)
                check_failed("Flag is not known or not implemented",
                             "static std::vector<enum_flags> VM::detected_enums(const flagset &)", __FILE__, __LINE__);
            result = run_fresh(n);
        }
        if (result) found.push_back(n);
    }
    return found;
}

std::mutex& computation_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace core

namespace testing {

void use_technique_table(const core::technique_table_t* table) {
    core::active_table = table ? table : core::handed_table;
}

void run_sequentially(bool sequential) { core::sequential_for_tests = sequential; }

void reset_engine() {
    memo::cache_table.fill({});
    for (std::size_t b = 0; b < brand_count; ++b) core::brand_scoreboard[b] = {static_cast<brand_enum>(b), 0};
    core::last_detected_brand = brand_enum::UNKNOWN;
    std::atomic_store(&memo::last, std::shared_ptr<const memo::result_memo>());
}

}  // namespace testing

}  // namespace VM
