// How the tool runner (support/tool_runner.cpp) starts a tool: with no
// shell, its standard input and error on /dev/null, its output into the
// runner's pipe, no descriptor of ours, every signal at its default, a fixed
// environment, and killed (SIGKILL) when the thread that started it ends.
//
// Contained, where the kernel allows it: the tool is the second process of
// a PID namespace of its own (a user namespace around it, with the same
// user and group ids, for a process that is not root). The first process, a
// copy of this one that runs nothing but a wait, reaps what the tool leaves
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

// Starts the tool contained; pid is -1 where the kernel refuses it.
// `shared` stays mapped (MAP_SHARED) until pid is reaped.
started contained(const request& tool, report* shared);

// Starts the tool as a child of this process, in a process group of its own.
started direct(const request& tool);

}  // namespace VM::tool::start
