// The probes, one function per technique of registry/techniques.def, each in
// the file of its group (the source of evidence it reads), and the table
// that hands them to the engine.
// A probe answers true on a sign of virtualisation, may vote for brands
// (probe::credit), and throws nothing on any input: only a failed allocation
// can escape one. The table runs each probe only with the privileges its row
// asks for, and guarded, so that not even that escapes.
#pragma once

#include "engine/computation.hpp"
#include "engine/vm.hpp"

namespace VM {

#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes) bool probe();
#define OTHER_OS(number, NAME)
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS

// Whether simultaneous multithreading is active: the kernel's SMT control,
// its SMT state, cpu0's thread siblings or the first processor block of
// /proc/cpuinfo, in that order. Used by thread_mismatch.
bool smt_enabled();

namespace techniques {

// Whether the markers that runtimes leave on the root file system
// (/.dockerenv, /run/.containerenv...) are stale: the process runs in the
// machine's own PID, UTS and IPC namespaces, PID 2 is the kernel's thread
// starter, PID 1 is no runtime's init, and no runtime's cgroup path or mount
// is there. The root was then made from a container image, as microVMs are,
// and the marker says how, not where the process runs. Worked out once per
// computation (techniques/root_files.cpp).
bool root_markers_stale();

// Marks what the running probe found as a stale marker, when it is one.
void mark_if_stale();

// What a technique needs to answer at all (the privileges column).
enum class privilege { none, privileged, root, unprivileged };

// Whether this process has it.
bool allowed(privilege needed);

// Every technique's points and guarded probe, indexed by flag number, for
// core::use_techniques.
const core::technique_table_t& table();

// One technique's answer as the table runs its probe (with its row's
// privileges, guarded), for a probe that builds on another's answer. Its
// votes and evidence stay apart from the asking probe's; the answer is not
// kept, but the sources it reads are the computation's (sources.hpp).
inline bool ask(enum_flags technique) {
    const core::probe_fn probe = table()[technique].probe;
    return probe && core::observe(probe).answer;
}

}  // namespace techniques

}  // namespace VM
