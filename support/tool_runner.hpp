// Runs the system tools that some probes ask (systemd-detect-virt, dmesg,
// dmidecode): the absolute path is started directly, with no shell, from an
// argument vector, with a fixed environment (PATH of the system's
// directories and LC_ALL=C) in place of the caller's. Its standard input
// and standard error are /dev/null; its standard output comes back through
// a pipe, read up to a bound that the caller fits to the tool.
//
// Nothing the tool starts outlives it (support/tool_start.hpp): where the
// kernel allows, it runs in a PID namespace of its own, which ends with the
// tool, at the deadline, past the bound, and with this process, however it
// dies. Elsewhere it runs in a process group of its own, killed (SIGKILL)
// if the thread that started it dies; the whole group is killed and reaped
// at the deadline, past the bound, and as soon as the tool itself has
// exited; what leaves the group (setsid) or what the tool started when
// this process is killed outright can then remain. When the process exits
// while a tool runs, end_all() kills every live tool. Probes reach the
// runner through VM::sys::machine::run_tool, which the C++ tests script.
#pragma once

#include <cstddef>
#include <string>

#include "support/util.hpp"

namespace VM::tool {

// The first of a tool's usual paths that this process may execute, or null.
template <std::size_t N>
const char* first_executable(const char* const (&paths)[N]) {
    for (const char* p : paths)
        if (util::is_executable(p)) return p;
    return nullptr;
}

// How long a tool may run, from its start to its end, in milliseconds. A
// healthy run takes milliseconds: on a Firecracker guest systemd-detect-virt
// took 5 to 7 ms and dmesg of a 26 KiB log 2 to 3 ms, namespace and all, and
// dmidecode reads a few KiB of firmware tables. Three seconds leave a
// hundredfold margin for a loaded or slow machine, yet bound how long one
// stuck tool holds a call (and a thread of node's pool) to a few seconds.
// Fixed here on purpose: nothing in the environment changes it.
constexpr int deadline_ms = 3000;

// How the run ended.
enum class ending {
    not_found,    // no such program (ENOENT, ENOTDIR)
    not_started,  // could not be started: not executable, out of resources,
                  // or the process is exiting
    exited,       // ended by itself; `status` is its exit status
    signalled,    // killed by a signal that the runner did not send; `status` is it
    timed_out,    // still running at the deadline: its group was killed
    cut,          // offered more than the bound: reading stopped, its group was killed
};

struct result {
    ending how = ending::not_started;
    int status = 0;
    // What was read from its standard output, at most the bound.
    std::string output;
    // It ran in a PID namespace of its own.
    bool contained = false;

    // The tool ran to its own end: its output is all it had to say.
    bool finished() const { return how == ending::exited || how == ending::signalled; }
};

// What a caller does with a tool's output while the tool still writes it (a
// search of the kernel log, say), so that its work overlaps the tool's.
class output_reader {
public:
    // The output so far, each time it has grown: what came before stays as
    // it was. It must not throw.
    virtual void more(const std::string& output) noexcept = 0;

protected:
    ~output_reader() = default;
};

// Runs `path` (absolute) with the arguments `args` (null-terminated, after
// the program name; null for none), keeping at most `bound` bytes of its
// output, shown to `reader` (when given) as it comes. Never throws; always
// returns with the tool and its group gone.
result run(const char* path, const char* const* args, std::size_t bound, output_reader* reader = nullptr) noexcept;

// The process is ending: kills every running tool, its namespace or group
// (their runs then end at once, as signalled), and refuses to start another. The runner
// registers it with atexit on its first run. Node waits for its thread pool
// before the exit handlers run, so the binding also calls it from the
// main thread's 'exit' event; it may run any number of times.
void end_all() noexcept;

}  // namespace VM::tool
