// Small helpers shared by the probes' tests: scripting a processor's identity,
// reading the brand scoreboard, listing a fixture directory, running a check
// as an unprivileged user.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/computation.hpp"
#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "support/cpu.hpp"
#include "techniques/techniques.hpp"

namespace corvit_test {

// Whether a technique has a probe on this processor: the x86-only ones
// (CPUID, SIDT, MSR) have none elsewhere, so their tests and the fixture
// machines that rely on them are x86 cases.
inline bool probe_here(VM::enum_flags flag) { return VM::techniques::table()[flag].probe != nullptr; }
inline bool probes_here(const std::vector<VM::enum_flags>& flags) {
    return std::all_of(flags.begin(), flags.end(), probe_here);
}
#define SKIP_WITHOUT_PROBE(flag) \
    if (!corvit_test::probe_here(flag)) GTEST_SKIP() << #flag " has no probe on this processor"

// What probes called directly on this thread vote for and say they saw,
// recorded in `recorded` while it lives.
struct recorder {
    VM::outcome recorded;
    VM::testing::recording record{recorded};
};

// One case: a fresh scripted machine, installed, and a detector of its own
// with nothing kept, with such a record.
struct scene : recorder {
    fixture_machine m;
    VM::testing::installed_detector engine;
    scene() { m.install(); }
};

// Four bytes of text in memory order, as a register holds them.
inline std::uint32_t reg(const char* four) {
    std::uint32_t v = 0;
    std::memcpy(&v, four, 4);
    return v;
}

// A hypervisor vendor text of up to 12 bytes (NUL-padded) in EBX, ECX, EDX.
inline VM::sys::cpuid_result vendor_leaf(std::uint32_t eax, const std::string& text) {
    char b[12] = {};
    std::memcpy(b, text.data(), std::min<std::size_t>(text.size(), 12));
    return {eax, reg(b), reg(b + 4), reg(b + 8)};
}

// Leaf 0: the maximum basic leaf and the vendor identification, whose twelve
// characters leaf 0 gives in EBX, EDX, ECX.
inline VM::sys::cpuid_result vendor_id(std::uint32_t max_leaf, const char* id) {
    char b[12] = {};
    std::memcpy(b, id, std::min<std::size_t>(std::strlen(id), 12));
    return {max_leaf, reg(b), reg(b + 8), reg(b + 4)};
}

// The brand string in leaves 0x80000002..4, with 0x80000000 reporting
// `max_extended` as the highest extended leaf.
inline void script_brand(fixture_machine& m, const std::string& brand, std::uint32_t max_extended = 0x80000008u) {
    char b[48] = {};
    std::memcpy(b, brand.data(), std::min<std::size_t>(brand.size(), 48));
    m.leaf(0x80000000u, {max_extended, 0, 0, 0});
    for (std::uint32_t i = 0; i < 3; ++i) {
        const char* p = b + 16 * i;
        m.leaf(0x80000002u + i, {reg(p), reg(p + 4), reg(p + 8), reg(p + 12)});
    }
}

// A processor of the given vendor ("GenuineIntel", "AuthenticAMD") and brand.
inline void script_processor(fixture_machine& m, const char* vendor, const std::string& brand,
                             std::uint32_t max_extended = 0x80000008u) {
    m.leaf(0, vendor_id(0x16, vendor));
    script_brand(m, brand, max_extended);
}

// The votes that probes called directly on this thread have given since
// the recording began (see scene).
inline std::vector<VM::brand_enum>& recorded_votes() {
    static thread_local std::vector<VM::brand_enum> none;
    VM::outcome* o = VM::testing::recording::current();
    return o ? o->votes : none;
}
inline void clear_votes() { recorded_votes().clear(); }
inline int votes(VM::brand_enum b) {
    const auto& v = recorded_votes();
    return static_cast<int>(std::count(v.begin(), v.end(), b));
}
inline int all_votes() { return static_cast<int>(recorded_votes().size()); }
// The votes, one brand name per vote, in brand order.
inline std::vector<std::string> credits() {
    std::vector<VM::brand_enum> v = recorded_votes();
    std::stable_sort(v.begin(), v.end());
    std::vector<std::string> out;
    for (const VM::brand_enum b : v) out.emplace_back(VM::brands::brand_enum_to_string(b));
    return out;
}

// The names of a directory in the order the file system lists them.
inline std::vector<std::string> listing(const std::string& real_dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(real_dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Runs `body` (returning an exit status) in a forked child that has dropped
// to uid and gid 65534, and gives that status; 100 when dropping failed, 200
// when the child did not exit normally.
template <typename Body>
int run_unprivileged(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

}  // namespace corvit_test
