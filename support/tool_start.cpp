#include "support/tool_start.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "support/files.hpp"

// The C library's clone under the name that it exports alongside `clone`
// (GLIBC_2.2.5 on x86-64). ThreadSanitizer intercepts `clone` and takes every
// call for a fork, bookkeeping that the child, sharing our memory, would
// then write into the parent's state; `__clone` is the same function unseen.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace VM::tool::start {
namespace {

// close_range(2) came with Linux 5.9; glibc 2.28 headers may not name it.
// The number is the same on every architecture that has it.
#ifndef SYS_close_range
#define SYS_close_range 436
#endif

// The stack that a child uses between clone and exec: it calls a dozen
// system calls and nothing else. The first process of a namespace, which
// waits for the tool, needs no more.
constexpr std::size_t child_stack_bytes = 64 * 1024;

// What every tool starts with, whatever the caller's environment holds (its
// locale, `container=`, LD_PRELOAD...): the system's directories to find
// programs in and the C locale, so that the output reads the same
// everywhere.
const char* const tool_environment[] = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "LC_ALL=C",
    nullptr,
};

// --- In the children: bare system calls only ----------------------------------
// Between clone and exec a child shares memory with its parent (or holds a
// copy of a process with many threads): nothing that a sanitizer instruments
// or intercepts, nothing that allocates or takes a lock.

// What the tool's start needs, all prepared before clone.
struct child_plan {
    const char* path;
    char* const* argv;
    int devnull;
    int out;       // the pipe's write end
    pid_t parent;  // the process that clones, as the child sees it
    int error;     // errno of the step that failed, written by the child
};

// The kernel's struct sigaction (not the C library's).
struct kernel_sigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

// The tool's process, on its own stack in the memory of the process that
// cloned it, which waits (CLONE_VM | CLONE_VFORK) until the exec.
__attribute__((no_sanitize("address", "thread", "undefined"))) int child_main(void* arg) {
    child_plan* plan = static_cast<child_plan*>(arg);
    // Every signal to its default action: node's handlers are not the
    // tool's, and an ignored SIGPIPE would stay ignored across exec.
    kernel_sigaction default_action;
    default_action.handler = nullptr;  // SIG_DFL
    default_action.flags = 0;
    default_action.restorer = nullptr;
    default_action.mask = 0;
    for (long sig = 1; sig < _NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::syscall(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof(unsigned long));
    }
    // A process group of its own, so that the whole group can be killed.
    if (::syscall(SYS_setpgid, 0, 0) != 0) goto failed;
    // Killed with the thread that started it; if the parent is already gone
    // (the whole process was killed meanwhile), stop here.
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) goto failed;
    if (::syscall(SYS_getppid) != plan->parent) {
        errno = ESRCH;
        goto failed;
    }
    // Every descriptor of the plan is above 2, so that these never clash;
    // dup3 clears close-on-exec on the copies.
    if (::syscall(SYS_dup3, plan->devnull, 0, 0) < 0) goto failed;
    if (::syscall(SYS_dup3, plan->out, 1, 0) < 0) goto failed;
    if (::syscall(SYS_dup3, plan->devnull, 2, 0) < 0) goto failed;
    // Nothing else: descriptors that someone opened without close-on-exec
    // stay ours too. Older kernels lack close_range; close-on-exec still
    // covers every descriptor that the runner and node open.
    ::syscall(SYS_close_range, 3, ~0U, 0);
    {
        // The parent blocked every signal around clone; the tool starts
        // with none blocked.
        const unsigned long none = 0;
        if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none) != 0) goto failed;
    }
    ::syscall(SYS_execve, plan->path, plan->argv, tool_environment);
failed:
    // errno lives in the parent thread's storage, which waits until we exit.
    plan->error = errno ? errno : EINVAL;
    ::syscall(SYS_exit, 127);
    return 127;
}

// What the first process of a tool's namespace needs.
struct keeper_plan {
    child_plan tool;
    void* tool_stack;  // the top of the tool's stack
    int go;            // the runner's go-ahead: the pipe's read end
    int go_write;      // and its write end, which the keeper does not hold
    report* shared;
};

// Closes every descriptor from 3 up but the two given (both above 2).
__attribute__((no_sanitize("address", "thread", "undefined"))) void close_all_but(int a, int b) {
    const unsigned low = static_cast<unsigned>(a < b ? a : b);
    const unsigned high = static_cast<unsigned>(a < b ? b : a);
    if (low > 3) ::syscall(SYS_close_range, 3U, low - 1, 0);
    if (high > low + 1) ::syscall(SYS_close_range, low + 1, high - 1, 0);
    ::syscall(SYS_close_range, high + 1, ~0U, 0);
}

// The first process of the tool's namespace: a copy of this process (not
// sharing its memory) with all signals blocked, on a stack of its own. It
// starts the tool, reaps every process that the namespace hands it, and
// ends when the tool ends, which ends the namespace.
__attribute__((no_sanitize("address", "thread", "undefined"))) int keeper_main(void* arg) {
    keeper_plan* plan = static_cast<keeper_plan*>(arg);
    if (::syscall(SYS_setpgid, 0, 0) != 0) ::syscall(SYS_exit_group, 127);
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) ::syscall(SYS_exit_group, 127);
    // The runner writes the id maps, then gives the go-ahead; an end of file
    // means that it gave up or is gone.
    ::syscall(SYS_close, plan->go_write);
    char go = 0;
    long got;
    do got = ::syscall(SYS_read, plan->go, &go, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1) ::syscall(SYS_exit_group, 127);
    ::syscall(SYS_close, plan->go);
    // The runner's descriptors (a copy of node's) are not held on: node's
    // standard input, output and error give way to /dev/null too.
    close_all_but(plan->tool.devnull, plan->tool.out);
    for (int fd = 0; fd <= 2; ++fd) ::syscall(SYS_dup3, plan->tool.devnull, fd, 0);

    plan->tool.parent = static_cast<pid_t>(::syscall(SYS_getpid));
    const int tool = ::__clone(child_main, plan->tool_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan->tool);
    if (tool < 0 || plan->tool.error != 0) {
        plan->shared->exec_error = tool < 0 ? (errno ? errno : EAGAIN) : plan->tool.error;
        ::syscall(SYS_exit_group, 127);
    }
    plan->shared->started = 1;
    for (;;) {
        int status = 0;
        const long child = ::syscall(SYS_wait4, -1, &status, __WALL, nullptr);
        if (child == tool) {
            plan->shared->status = status;
            plan->shared->ended = 1;
            break;
        }
        if (child < 0 && errno != EINTR) break;
    }
    ::syscall(SYS_exit_group, 0);
    return 0;
}

// --- In the runner ----------------------------------------------------------------

// Stacks for the children, unmapped when the start is done: a contained
// start's first process has its own copies by then, and a direct start's
// child has exec'd.
struct stacks {
    explicit stacks(std::size_t count)
        : bytes(count * child_stack_bytes),
          base(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~stacks() {
        if (ok()) ::munmap(base, bytes);
    }
    stacks(const stacks&) = delete;
    stacks& operator=(const stacks&) = delete;
    bool ok() const { return base != MAP_FAILED; }
    void* top(std::size_t i) const { return static_cast<char*>(base) + (i + 1) * child_stack_bytes; }

    std::size_t bytes;
    void* base;
};

// Every signal blocked in this thread while it clones, so that no handler
// of ours runs in a child before it resets them (the bare system call:
// pthread_sigmask is a newer symbol than the oldest C library that the
// module loads on).
template <typename Clone>
int with_signals_blocked(Clone clone) {
    const unsigned long all = ~0UL;
    unsigned long old = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, sizeof all);
    const int pid = clone();
    const int error = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, sizeof old);
    errno = error;
    return pid;
}

// The keeper closes descriptors with close_range; without it (kernels
// before 5.9, or a filter that refuses it) a copy of every descriptor of
// node would stay open while the tool runs, so no namespace is made.
bool can_close_ranges() {
    static const bool can = ::syscall(SYS_close_range, ~0U, ~0U, 0) == 0;
    return can;
}

bool write_proc(pid_t pid, const char* name, const std::string& text) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const files::descriptor file{fd};
    ssize_t n;
    do n = ::write(file.fd(), text.data(), text.size());
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(text.size());
}

// Inside the user namespace the tool has this process's own user and group
// (and no others: an unprivileged process may map nothing more).
bool map_own_ids(pid_t pid) {
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    return write_proc(pid, "setgroups", "deny") && write_proc(pid, "gid_map", gid + " " + gid + " 1\n") &&
           write_proc(pid, "uid_map", uid + " " + uid + " 1\n");
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

}  // namespace

started contained(const request& tool, report* shared) {
    started out;
    if (!can_close_ranges()) return out;
    const stacks room(2);
    if (!room.ok()) return out;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return out;
    files::descriptor go_read{ends[0]};
    const files::descriptor go_write{ends[1]};

    // Root keeps its privileges in the PID namespace of its own (dmesg reads
    // the kernel log by them); anyone else is root of nothing anyway, and
    // needs a user namespace to make one.
    const bool as_root = ::geteuid() == 0;
    const int flags = CLONE_NEWPID | (as_root ? 0 : CLONE_NEWUSER) | SIGCHLD;
    keeper_plan plan{
        {tool.path, tool.argv, tool.devnull, tool.out, 0, 0}, room.top(1), go_read.fd(), go_write.fd(), shared};
    const int pid = with_signals_blocked([&] { return ::__clone(keeper_main, room.top(0), flags, &plan); });
    if (pid < 0) return out;  // EPERM, EINVAL, ENOSPC, EUSERS, ENOMEM: not here
    go_read = files::descriptor{};
    if (!as_root && !map_own_ids(pid)) {
        kill_and_reap(pid);
        return out;
    }
    ssize_t n;
    do n = ::write(go_write.fd(), "g", 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) {
        kill_and_reap(pid);
        return out;
    }
    out.pid = pid;
    out.contained = true;
    return out;
}

started direct(const request& tool) {
    started out;
    const stacks room(1);
    if (!room.ok()) return out;
    child_plan plan{tool.path, tool.argv, tool.devnull, tool.out, ::getpid(), 0};
    out.pid = with_signals_blocked(
        [&] { return ::__clone(child_main, room.top(0), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan); });
    out.error = plan.error;
    return out;
}

}  // namespace VM::tool::start
