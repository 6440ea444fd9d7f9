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
#include <new>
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
// Between clone and exec a child shares memory with its parent: nothing that
// a sanitizer instruments or intercepts, nothing that allocates or takes a
// lock. The children keep the thread pointer of the runner's thread, and
// with it that thread's errno: the first process of a contained start runs
// beside the runner, so neither child makes a call that sets errno.

// Whether the first process of a contained start can share this process's
// memory: where the children have system calls of their own (below), which
// set no errno. Elsewhere it is a copy of this process.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool keeper_shares_memory = true;
#else
constexpr bool keeper_shares_memory = false;
#endif

// A system call that returns its result or -errno, and sets no errno.
__attribute__((no_sanitize("address", "thread", "undefined"))) long bare(long n, long a = 0, long b = 0, long c = 0,
                                                                         long d = 0, long e = 0) {
#if defined(__x86_64__)
    long ret;
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                     : "rcx", "r11", "memory");
    return ret;
#elif defined(__aarch64__)
    register long x8 __asm__("x8") = n;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    register long x4 __asm__("x4") = e;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
#else
    // The first process is a copy here (keeper_shares_memory), and the
    // tool's child waits in its parent's place: errno is theirs to set.
    const long got = ::syscall(n, a, b, c, d, e);
    return got < 0 ? -errno : got;
#endif
}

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
            bare(SYS_rt_sigaction, sig, reinterpret_cast<long>(&default_action), 0, sizeof(unsigned long));
    }
    long got;
    // A process group of its own, so that the whole group can be killed.
    if ((got = bare(SYS_setpgid, 0, 0)) != 0) goto failed;
    // Killed with the thread that started it; if the parent is already gone
    // (the whole process was killed meanwhile), stop here.
    if ((got = bare(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0)) != 0) goto failed;
    if (bare(SYS_getppid) != plan->parent) {
        got = -ESRCH;
        goto failed;
    }
    // Every descriptor of the plan is above 2, so that these never clash;
    // dup3 clears close-on-exec on the copies.
    if ((got = bare(SYS_dup3, plan->devnull, 0, 0)) < 0) goto failed;
    if ((got = bare(SYS_dup3, plan->out, 1, 0)) < 0) goto failed;
    if ((got = bare(SYS_dup3, plan->devnull, 2, 0)) < 0) goto failed;
    // Nothing else: descriptors that someone opened without close-on-exec
    // stay ours too. Older kernels lack close_range; close-on-exec still
    // covers every descriptor that the runner and node open.
    bare(SYS_close_range, 3, ~0U, 0);
    {
        // The parent blocked every signal around clone; the tool starts
        // with none blocked.
        const unsigned long none = 0;
        if ((got = bare(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none)) != 0)
            goto failed;
    }
    got = bare(SYS_execve, reinterpret_cast<long>(plan->path), reinterpret_cast<long>(plan->argv),
               reinterpret_cast<long>(tool_environment));
failed:
    // The parent reads it once this child has exec'd or exited.
    plan->error = got < 0 ? static_cast<int>(-got) : EINVAL;
    bare(SYS_exit, 127);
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
    if (low > 3) bare(SYS_close_range, 3, low - 1, 0);
    if (high > low + 1) bare(SYS_close_range, low + 1, high - 1, 0);
    bare(SYS_close_range, high + 1, ~0U, 0);
}

// The first process of the tool's namespace: it shares this process's memory
// (or, where keeper_shares_memory is false, is a copy of it), with all
// signals blocked, on a stack of its own. It starts the tool, reaps every
// process that the namespace hands it, and ends when the tool ends, which
// ends the namespace.
__attribute__((no_sanitize("address", "thread", "undefined"))) int keeper_main(void* arg) {
    keeper_plan* plan = static_cast<keeper_plan*>(arg);
    if (bare(SYS_setpgid, 0, 0) != 0) bare(SYS_exit_group, 127);
    if (bare(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) bare(SYS_exit_group, 127);
    // The runner writes the id maps, then gives the go-ahead; an end of file
    // means that it gave up or is gone.
    bare(SYS_close, plan->go_write);
    char go = 0;
    long got;
    do got = bare(SYS_read, plan->go, reinterpret_cast<long>(&go), 1);
    while (got == -EINTR);
    if (got != 1) bare(SYS_exit_group, 127);
    bare(SYS_close, plan->go);
    // The runner's descriptors (a copy of node's) are not held on: node's
    // standard input, output and error give way to /dev/null too.
    close_all_but(plan->tool.devnull, plan->tool.out);
    for (int fd = 0; fd <= 2; ++fd) bare(SYS_dup3, plan->tool.devnull, fd, 0);

    plan->tool.parent = static_cast<pid_t>(bare(SYS_getpid));
    // The C library's clone sets errno, the runner thread's, if the kernel
    // refuses the child: the one write of it here, which the runner could
    // misread only after a call of its own that failed at that moment.
    const int tool = ::__clone(child_main, plan->tool_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan->tool);
    if (tool < 0 || plan->tool.error != 0) {
        plan->shared->exec_error = tool < 0 ? EAGAIN : plan->tool.error;
        bare(SYS_exit_group, 127);
    }
    plan->shared->started = 1;
    for (;;) {
        int status = 0;
        const long child = bare(SYS_wait4, -1, reinterpret_cast<long>(&status), __WALL, 0);
        if (child == tool) {
            plan->shared->status = status;
            plan->shared->ended = 1;
            break;
        }
        if (child < 0 && child != -EINTR) break;
    }
    bare(SYS_exit_group, 0);
    return 0;
}

// --- In the runner ----------------------------------------------------------------

// The stack of a direct start's child, unmapped when the start is done: the
// child has exec'd by then.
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

started contained(const request& tool, void* room) {
    started out;
    if (!can_close_ranges()) return out;
    // The room: the report, then the plan, then the keeper's and the tool's
    // stacks.
    static_assert(sizeof(report) + sizeof(keeper_plan) <= 4096, "the report and the plan fit the room's first page");
    static_assert(contained_room_bytes == 4096 + 2 * child_stack_bytes, "the room holds two stacks");
    char* const bytes = static_cast<char*>(room);
    report* const shared = reinterpret_cast<report*>(bytes);
    char* const keeper_stack = bytes + 4096 + child_stack_bytes;
    char* const tool_stack = keeper_stack + child_stack_bytes;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return out;
    files::descriptor go_read{ends[0]};
    const files::descriptor go_write{ends[1]};

    // Root keeps its privileges in the PID namespace of its own (dmesg reads
    // the kernel log by them); anyone else is root of nothing anyway, and
    // needs a user namespace to make one.
    const bool as_root = ::geteuid() == 0;
    const int flags = (keeper_shares_memory ? CLONE_VM : 0) | CLONE_NEWPID | (as_root ? 0 : CLONE_NEWUSER) | SIGCHLD;
    keeper_plan* const plan = new (bytes + sizeof(report)) keeper_plan{
        {tool.path, tool.argv, tool.devnull, tool.out, 0, 0}, tool_stack, go_read.fd(), go_write.fd(), shared};
    const int pid = with_signals_blocked([&] { return ::__clone(keeper_main, keeper_stack, flags, plan); });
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
