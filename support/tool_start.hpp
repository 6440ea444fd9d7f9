// How the tool runner (support/tool_runner.cpp) starts a tool: with no
// shell, its standard input and error on /dev/null, its output into the
// runner's pipe, no descriptor of ours, every signal at its default, a fixed
// environment, and killed (SIGKILL) when the thread that started it ends.
//
// Contained, where the kernel allows it: the tool is the second process of
// a PID namespace of its own (a user namespace around it, with the same
// user and group ids, for a process that is not root). The first process,
// which shares this process's memory and runs nothing but a wait on a stack
// of its own, reaps what the tool leaves
// and ends as soon as the tool ends; the kernel then kills whatever is left
// in the namespace, even what called setsid, and kills the namespace too if
// this process dies. The tool is not the namespace's first process, so
// that it sees what it would see outside: systemd-detect-virt, for one,
// reads its own environment in place of process 1's when it is process 1.
// /proc stays this machine's: the tool reads /proc/1 and /proc/self as
// before.
//
// Direct, elsewhere (seccomp filters that refuse namespaces, as container
// runtimes install; kernels without close_range; user-mode emulators): the
// tool is a child of this process in a process group of its own.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace VM::tool::start {

// What the first process of a contained tool's namespace tells about the
// tool, in memory that it shares with the runner. Read once it is reaped.
struct report {
    int exec_error;  // errno of the tool's start that failed, else 0
    int started;     // 1 once the tool runs
    int ended;       // 1 once the tool has ended, `status` its wait status
    int status;
};

struct request {
    const char* path;
    char* const* argv;
    int devnull;  // both above standard error
    int out;      // the pipe's write end
};

struct started {
    pid_t pid = -1;          // the process to watch, to kill with its group, to reap
    bool contained = false;  // pid is the first process of the tool's namespace
    int error = 0;           // a direct start whose exec failed: its errno
};

// The memory that a contained start runs in: the report, the first
// process's plan and the two stacks. The first process shares this
// process's memory rather than copying it: a copy of node's pages would
// cost the start a millisecond, and every page that node writes while the
// tool runs a copy more.
constexpr std::size_t contained_room_bytes = 4096 + 2 * 64 * 1024;

// Starts the tool contained; pid is -1 where the kernel refuses it. `room`
// (contained_room_bytes, page-aligned, the report at its start) stays
// mapped until pid is reaped: the first process runs in it.
started contained(const request& tool, void* room);

// Starts the tool as a child of this process, in a process group of its own.
started direct(const request& tool);

}  // namespace VM::tool::start
